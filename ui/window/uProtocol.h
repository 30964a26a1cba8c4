// The report window: a read-only log, one time-stamped line per report.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>

#include <functional>

// Owned by the main window: no task-bar entry of its own, minimised with it,
// and no way to close it but the program's end.
class TfrmProtocol : public QWidget
{
    Q_OBJECT
public:
    TfrmProtocol(QWidget& mainWindow, int iAccessLevel);
    void Add(const QString& sLine);
    void Clear();
    QStringList Lines() const;
    // Where the window goes, frame included: its size is fixed to it (a
    // tool window the user neither resizes nor maximises).
    void SetPlace(const QRect& frame);
    // Puts the window at its place again (after a window manager moved it).
    void Dock();
    // Height of the frame around the client area, the title bar included;
    // before the window is framed, the main window's as the best guess.
    int FrameExtraHeight() const;
    int FrameExtraWidth() const;
    bool Framed() const { return isVisible() && frameGeometry() != geometry(); }
    // Called whenever the window manager changes this window's frame: the
    // main window places the pair again.
    void OnFrameChange(std::function<void()> onChange) { FOnFrameChange = std::move(onChange); }
    // The program ends: the window may close now.
    void AllowClose() { FMayClose = true; }

    QPlainTextEdit* Memo1;

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void FormCreate(const QWidget& mainWindow, int iAccessLevel);
    QWidget& FMain;
    bool FMayClose = false;
    QRect FPlace;  // empty until the main window has placed it
    std::function<void()> FOnFrameChange;
};
