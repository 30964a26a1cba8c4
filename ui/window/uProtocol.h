// The report window: a read-only log, one time-stamped line per report.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>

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
    // Puts the window's top-left corner on the main window's bottom-left,
    // frames included.
    void Dock();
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
};
