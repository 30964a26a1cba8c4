// The main window: port selection, Update, File, Cancel and Close, progress,
// status line and the Info menu. It is a face of the run object, so a run
// looks the same here as on the command line.
#pragma once

#include "run/session/uSession.h"
#include "ui/window/uDialogs.h"
#include "ui/window/uQtSink.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TfrmHistory;
class TfrmInfo;
class TfrmProtocol;
class TDeviceWatch;

// What the window is connected to; tests replace the clock, the port, the
// worker and the dialogs.
struct TMainWindowEnv {
    std::vector<std::string> Args;
    bool InternalMode = false;
    TClock* Clock = &SystemClock();
    TPortOpener OpenPort;                      // empty: the one the port's name asks for
    TCommThreadClass Worker = nullptr;         // null: the logger's own update
    TDialogs* Dialogs = nullptr;               // null: the real message boxes
    std::optional<std::string> HistoryFolder;  // none: no history kept
    std::string ProgramDir;                    // where Help finds the installed guide
};

class TfrmMain : public QMainWindow, public TRunFace
{
    Q_OBJECT
public:
    explicit TfrmMain(TMainWindowEnv env);
    ~TfrmMain() override;

    void SetWindows(TfrmInfo* pInfo, TfrmProtocol* pProtocol);
    // Centres the window on its screen, frame included once the window
    // manager has framed it.
    void CentreOnScreen();
    bool Busy() const { return FSession.Busy(); }
    // At program end: the run is told to stop and given iTimeoutMs to leave;
    // false when its worker is still there.
    bool StopRun(int iTimeoutMs) { return FSession.Stop(iTimeoutMs); }
    // The last run, for whoever looks at its outcome.
    const TUpdateRun* LastRun() const { return FSession.LastRun(); }
    TSession& Session() { return FSession; }

    // TRunFace
    bool Ask(const std::vector<std::string>& question) override;
    void RunBegins() override;
    void RunStarted() override;
    void AddToReport(const std::string& sText) override;
    void SetStatus(const std::string& sText) override;
    void SetProgress(int iPercent) override;
    void SetTitle(const std::string& sTitle) override;
    void Alert() override;
    void ShowNotice(const TNotice& notice) override;
    void UpdateFinished() override;
    void RunEnded(const TRunOutcome&) override {}

    std::string PortText() const;

    void WMDeviceChange(const TDeviceEvent& message);
    // After a device change the port list drops down while the application,
    // not only this window, is active and the list can be used.
    bool DropsDownOnDeviceChange() const;

    // Controls, named as on the form.
    QWidget* Panel1;
    QFrame* Bevel1;
    QLabel* Label1;
    QComboBox* cbxPort;
    QProgressBar* ProgressBar1;
    QPushButton* btnProg;
    QPushButton* btnFile;
    QPushButton* btnClose;
    QPushButton* btnCancel;
    QCheckBox* chkReadInfoOnly;
    QStatusBar* StatusBar1;
    QLabel* StatusText;
    QMenu* menInfo;
    QAction* menInfoFirmware;
    QAction* menInfoFile;
    QAction* menInfoHistory;
    QAction* menInfoAbout;
    QMenu* menHelp;
    QAction* menHelpGuide;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* pWatched, QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void FormCreate();
    void CreateControls();
    void CreateStatusAndMenu();
    void btnProgClick();
    void btnFileClick();
    void btnCancelClick();
    void menInfoFirmwareClick();
    void menInfoFileClick();
    void menInfoHistoryClick();
    void menInfoAboutClick();
    void menHelpGuideClick();
    QString ChooseFile();
    bool ReportFileErrors(const std::function<void()>& operation);
    void SetBusy(bool bBusy);
    TRunOrder Order();
    // The system's ports, or the one line that says there is none: whether
    // there is a port.
    bool FillPorts();
    void DockReport();
    bool FCentreFrame = false;
    bool FPlacing = false;
    // The report's client height as designed, and the least it shrinks to
    // on a short screen before it goes beside the main window.
    static constexpr int ReportClientHeight = 186;
    static constexpr int MinReportClientHeight = 96;

    TMainWindowEnv FEnv;
    TSession FSession;
    TQtDialogs FQtDialogs;
    TDialogs& FDialogs;
    TQtSink FSink;
    TfrmInfo* FInfo = nullptr;
    TfrmHistory* FHistory = nullptr;
    TfrmProtocol* FProtocol = nullptr;
    TDeviceWatch* FDeviceWatch = nullptr;
    bool FWaitCursor = false;
};
