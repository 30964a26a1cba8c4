#include "ui/window/uMain.h"

#include <QScreen>

#include "run/layout/uPairLayout.h"
#include "run/session/uAbout.h"
#include "ui/window/uDeviceWatch.h"
#include "ui/window/uHistoryWindow.h"
#include "ui/window/uInfo.h"
#include "ui/window/uProtocol.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenuBar>
#include <QShortcut>
#include <QStandardItemModel>
#include <QTimer>
#include <filesystem>

namespace
{

// Width and height are copied instead of the right and bottom edges, because QRect's right() is
// left + width - 1.
TBox BoxOf(const QRect& r)
{
    return {r.left(), r.top(), r.width(), r.height()};
}

QRect RectOf(const TBox& b)
{
    return {b.Left, b.Top, b.Width, b.Height};
}

}  // namespace

TfrmMain::TfrmMain(TMainWindowEnv env)
    : QMainWindow(nullptr, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                               Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                               Qt::WindowCloseButtonHint),
      FEnv(std::move(env)),
      FSession({FEnv.Args, FEnv.InternalMode, FEnv.Clock, FEnv.Worker, FEnv.OpenPort, FEnv.HistoryFolder, "", {}}),
      FDialogs(FEnv.Dialogs ? *FEnv.Dialogs : FQtDialogs)
{
    setObjectName("frmMain");
    CreateControls();
    FSink.Attach(this);
    FormCreate();
    FDeviceWatch = new TDeviceWatch(this, [this](const TDeviceEvent& e) { WMDeviceChange(e); });
}

TfrmMain::~TfrmMain()
{
    FSink.Detach();
    // The override cursor belongs to the whole application, so a window destroyed while busy has
    // to take its own back.
    if (FWaitCursor)
        QApplication::restoreOverrideCursor();
}

// Either pointer may be null. The report's frame changes are reported back here, since its frame
// may become known later than the main window's.
void TfrmMain::SetWindows(TfrmInfo* pInfo, TfrmProtocol* pProtocol)
{
    FInfo = pInfo;
    FProtocol = pProtocol;
    if (FProtocol)
        FProtocol->OnFrameChange([this] { DockReport(); });
    DockReport();
}

void TfrmMain::CreateControls()
{
    Panel1 = new QWidget(this);
    Panel1->setFixedSize(MainPanelWidth, MainPanelHeight);
    setCentralWidget(Panel1);
    Bevel1 = new QFrame(Panel1);
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(0, 0, MainPanelWidth, 10);  // a sunken line drawn in its middle
    Label1 = new QLabel(MainControlCaption(TMainControl::Label), Panel1);
    Label1->move(RectOf(MainControlBox(TMainControl::Label, false)).topLeft());
    cbxPort = new QComboBox(Panel1);
    cbxPort->setEditable(true);
    cbxPort->setGeometry(RectOf(MainControlBox(TMainControl::Port, false)));
    Label1->setBuddy(cbxPort);
    cbxPort->setAccessibleName("Comport");
    cbxPort->setAccessibleDescription("The logger's serial port: choose it from the list or type it");
    ProgressBar1 = new QProgressBar(Panel1);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setGeometry(RectOf(MainControlBox(TMainControl::Progress, false)));
    ProgressBar1->setAccessibleName("Progress");
    btnProg = new QPushButton(MainControlCaption(TMainControl::Update), Panel1);
    btnProg->setAccessibleDescription("Bring the logger's firmware up to date");
    btnFile = new QPushButton(MainControlCaption(TMainControl::File), Panel1);
    btnFile->setAccessibleDescription("Update from a firmware file");
    btnClose = new QPushButton(MainControlCaption(TMainControl::Close), Panel1);
    btnClose->setGeometry(RectOf(MainControlBox(TMainControl::Close, false)));
    btnCancel = new QPushButton(MainControlCaption(TMainControl::Cancel), Panel1);
    btnCancel->setGeometry(RectOf(MainControlBox(TMainControl::Cancel, false)));
    btnCancel->setAccessibleDescription("Stop the update");
    btnCancel->hide();
    // eventFilter sees the buttons' keys first and makes Return and Enter press them.
    for (QPushButton* button : {btnProg, btnFile, btnClose, btnCancel})
        button->installEventFilter(this);
    CreateStatusAndMenu();
}

void TfrmMain::CreateStatusAndMenu()
{
    chkReadInfoOnly = new QCheckBox(MainControlCaption(TMainControl::InfoOnly), Panel1);
    chkReadInfoOnly->setGeometry(RectOf(MainControlBox(TMainControl::InfoOnly, false)));
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setFixedHeight(19);
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setAccessibleName("Status");
    StatusText = new QLabel(StatusBar1);
    StatusText->setIndent(4);  // the text does not touch the window's edge
    StatusText->setAccessibleName("Status");
    StatusBar1->addWidget(StatusText, 1);
    setStatusBar(StatusBar1);
    menInfo = menuBar()->addMenu("&Info");
    menInfoFirmware = menInfo->addAction("&Firmware");
    menInfoFile = menInfo->addAction("File &version");
    menInfoHistory = menInfo->addAction("&History");
    menInfoAbout = menInfo->addAction("&About");
    menHelp = menuBar()->addMenu("&Help");
    menHelpGuide = menHelp->addAction("&User guide");
    menHelpGuide->setShortcut(QKeySequence(Qt::Key_F1));
    // F10 opens the menu, as in the window managers' own programs.
    auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menuKey, &QShortcut::activated, this, [this] {
        menuBar()->setFocus(Qt::ShortcutFocusReason);
        menuBar()->setActiveAction(menInfo->menuAction());
    });

    // Escape presses the visible Cancel while a run is busy; idle it does
    // nothing (closing stays a click).
    auto* escapeKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escapeKey, &QShortcut::activated, this, [this] {
        if (btnCancel->isVisible())
            btnCancel->click();
    });

    connect(btnProg, &QPushButton::clicked, this, [this] { btnProgClick(); });
    connect(btnFile, &QPushButton::clicked, this, [this] { btnFileClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { close(); });
    connect(menInfoFirmware, &QAction::triggered, this, [this] { menInfoFirmwareClick(); });
    connect(menInfoFile, &QAction::triggered, this, [this] { menInfoFileClick(); });
    connect(menInfoHistory, &QAction::triggered, this, [this] { menInfoHistoryClick(); });
    connect(menInfoAbout, &QAction::triggered, this, [this] { menInfoAboutClick(); });
    connect(menHelpGuide, &QAction::triggered, this, [this] { menHelpGuideClick(); });
}

void TfrmMain::FormCreate()
{
    setWindowTitle(ApplicationTitle);
    const bool internal = FEnv.InternalMode;
    chkReadInfoOnly->setChecked(false);
    chkReadInfoOnly->setVisible(internal);
    const bool files = FSession.FilesAllowed();
    menInfoFile->setVisible(files);
    btnFile->setVisible(files);
    btnProg->setGeometry(RectOf(MainControlBox(TMainControl::Update, files)));
    btnFile->setGeometry(RectOf(MainControlBox(TMainControl::File, files)));
    setFixedSize(Panel1->width(), menuBar()->sizeHint().height() + Panel1->height() + StatusBar1->height());
    if (FillPorts())
        cbxPort->setCurrentIndex(0);
    // For service benches and the demo: a port given as "port:PATH".
    const std::string port = ParamValue(FEnv.Args, "port:");
    if (!port.empty())
        cbxPort->setEditText(QString::fromStdString(port));
    SetStatus(FSession.IdleStatus());
    UpdateFinished();
    SetTitle(ApplicationTitle);
    // A trace asked for with trace:FILE that cannot be written is said once
    // the window shows; the updates go on without it.
    for (const std::string& why : {FSession.TraceError(), FSession.TlsFault()})
        if (!why.empty())
            QTimer::singleShot(0, this, [this, why] { FDialogs.Error(this, QString::fromStdString(why)); });
}

bool TfrmMain::FillPorts()
{
    std::vector<std::string> ports;
    ListComPorts(ports);
    const QString text = cbxPort->currentText();
    cbxPort->clear();
    for (const auto& p : ports)
        cbxPort->addItem(QString::fromStdString(p));
    if (ports.empty()) {
        cbxPort->addItem(NoPortListed);
        if (auto* model = qobject_cast<QStandardItemModel*>(cbxPort->model()))
            model->item(0)->setEnabled(false);
    }
    cbxPort->setEditText(text);
    return !ports.empty();
}

// ---------------------------------------------------------------- view

void TfrmMain::AddToReport(const std::string& sText)
{
    if (FProtocol)
        FProtocol->Add(QString::fromStdString(sText));
}

void TfrmMain::SetStatus(const std::string& sText)
{
    StatusText->setText(QString::fromStdString(sText));
    StatusBar1->setToolTip(QString::fromStdString(sText));
}

void TfrmMain::ShowNotice(const TNotice& notice)
{
    // The failed call's name is for the report; the box says it in words.
    if (notice.Hint != notice.PlainHint)
        AddToReport(notice.Hint);
    const std::string text = NoticeText(notice);
    FDialogs.Notice(this, windowTitle(), QString::fromStdString(text), notice.Kind);
}

// Close and Cancel take turns: one is visible while the other is hidden.
void TfrmMain::SetBusy(bool bBusy)
{
    btnProg->setEnabled(!bBusy);
    btnFile->setEnabled(!bBusy);
    btnClose->setVisible(!bBusy);
    btnCancel->setVisible(bBusy);
    cbxPort->setEnabled(!bBusy);
    // Qt stacks override cursors, so each set needs one restore. FWaitCursor remembers whether
    // ours is on the stack: two calls with true push it once, and a call with false while idle
    // pops nothing.
    if (bBusy && !FWaitCursor)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (!bBusy && FWaitCursor)
        QApplication::restoreOverrideCursor();
    FWaitCursor = bBusy;
}

void TfrmMain::UpdateFinished()
{
    SetBusy(false);
}

// Empties the report for the new run; the bar and the controls change only in RunStarted.
void TfrmMain::RunBegins()
{
    if (FProtocol)
        FProtocol->Clear();
}

void TfrmMain::RunStarted()
{
    ProgressBar1->setValue(0);
    SetBusy(true);
}

bool TfrmMain::Ask(const std::vector<std::string>& question)
{
    QStringList lines;
    for (const auto& l : question)
        lines << QString::fromStdString(l);
    return FDialogs.Confirm(this, lines);
}

void TfrmMain::SetProgress(int iPercent)
{
    ProgressBar1->setValue(iPercent);
}

// The title is what the task bar shows: the percentage while busy.
void TfrmMain::SetTitle(const std::string& sTitle)
{
    setWindowTitle(QString::fromStdString(sTitle));
}

void TfrmMain::Alert()
{
    QApplication::beep();
}

std::string TfrmMain::PortText() const
{
    return cbxPort->currentText().toStdString();
}

// ---------------------------------------------------------------- actions

// A run of its own for each click; the port is the box's text at the click.
TRunOrder TfrmMain::Order()
{
    return {PortText(), chkReadInfoOnly->isChecked(), 0, &FSink};
}

void TfrmMain::btnProgClick()
{
    FSession.Update(*this, Order());
}

QString TfrmMain::ChooseFile()
{
    // The dialog starts in the program's own folder, wherever it was started from.
    return FDialogs.OpenFile(this, QCoreApplication::applicationDirPath());
}

// The result tells the caller whether the operation ran to its end, so that a follow-up step can
// be left out after an error.
bool TfrmMain::ReportFileErrors(const std::function<void()>& operation)
{
    // What the store raises is shown as the platform's error report would;
    // nothing escapes the event handler.
    try {
        operation();
        return true;
    } catch (const std::exception& e) {
        FDialogs.Error(this, QString::fromStdString(e.what()));
        return false;
    }
}

void TfrmMain::btnFileClick()
{
    const QString file = ChooseFile();
    // An empty name means the dialog was cancelled, and no run starts.
    if (!file.isEmpty())
        ReportFileErrors([&] { FSession.UpdateFromFile(*this, Order(), file.toStdString()); });
}

void TfrmMain::btnCancelClick()
{
    FSession.Cancel();
}

// The overview gets this window's outer position and height, so it opens exactly over it.
void TfrmMain::menInfoFirmwareClick()
{
    if (FInfo)
        FInfo->Execute(FSession.Overview(), frameGeometry().left(), frameGeometry().top(), frameGeometry().height());
}

// A run keeps the image it writes as its own, so a header is read in
// during a run as well.
void TfrmMain::menInfoFileClick()
{
    const QString file = ChooseFile();
    // Tested from left to right: a cancelled dialog or a missing file ends it silently, an error
    // from the store has been shown by ReportFileErrors, and only a header that was read brings up
    // the overview.
    if (!file.isEmpty() && QFileInfo::exists(file) &&
        ReportFileErrors([&] { FSession.ShowFileHeader(file.toStdString()); }))
        menInfoFirmwareClick();
}

// Every run's record, newest first, in a list like the overview's.
void TfrmMain::menInfoHistoryClick()
{
    if (!FHistory)
        FHistory = new TfrmHistory(FDialogs, this);
    THistoryTable table;
    std::string file;
    if (const THistory* history = FSession.History()) {
        table = history->Read();
        file = history->FilePath();
    }
    FHistory->Execute(table, file, frameGeometry());
}

void TfrmMain::menInfoAboutClick()
{
    const THistory* history = FSession.History();
    FDialogs.Notice(this, AboutTitle, QString::fromStdString(AboutText(history ? history->FilePath() : "")),
                    TNoticeKind::Information);
}

void TfrmMain::menHelpGuideClick()
{
    const std::string guide = UserGuidePath(FEnv.ProgramDir);
    if (!std::filesystem::is_regular_file(guide))
        FDialogs.Notice(this, UserGuideTitle, QString::fromStdString(UserGuideMissingText(guide)),
                        TNoticeKind::Warning);
    else if (!FDialogs.OpenDocument(this, QString::fromStdString(guide)))
        FDialogs.Notice(this, UserGuideTitle, QString::fromStdString(UserGuideUnopenedText(guide)),
                        TNoticeKind::Warning);
}

// ---------------------------------------------------------------- events

bool TfrmMain::event(QEvent* e)
{
    // Qt delivers events on the thread the window lives in, so the session may change the controls
    // from here. True marks the event as handled.
    if (e->type() == TNotifyEvent::EventType()) {
        auto* n = static_cast<TNotifyEvent*>(e);
        FSession.Notify(n->Code, n->Value);
        return true;
    }
    return QMainWindow::event(e);
}

// Return and Enter press the focused button, as Space does: a main window
// has no default button to take them.
bool TfrmMain::eventFilter(QObject* pWatched, QEvent* e)
{
    if (e->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(e);
        auto* button = qobject_cast<QPushButton*>(pWatched);
        // The keypad's Enter arrives with KeypadModifier set, so that bit is masked out before the
        // test for no modifiers. Shift+Return, for example, is left to Qt.
        if (button && button->isEnabled() && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // Shows the button going down and clicks it a moment later; the key itself is consumed
            // here.
            button->animateClick();
            return true;
        }
    }
    return QMainWindow::eventFilter(pWatched, e);
}

void TfrmMain::closeEvent(QCloseEvent* e)
{
    const std::vector<std::string> question = FSession.CloseQuestion();
    // An empty question means that closing needs no consent. On No the event is ignored and both
    // windows stay open.
    if (!question.empty() && !Ask(question)) {
        e->ignore();
        return;
    }
    e->accept();
    if (FProtocol) {
        // The report is told that it may close before it is asked to.
        FProtocol->AllowClose();
        FProtocol->close();
    }
}

void TfrmMain::moveEvent(QMoveEvent* e)
{
    QMainWindow::moveEvent(e);
    DockReport();
}

void TfrmMain::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    DockReport();
}

void TfrmMain::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    DockReport();
}

// A first placing without the frame, whose size is not known yet; FCentreFrame has DockReport
// centre the window again with it.
void TfrmMain::CentreOnScreen()
{
    // On a 1920 x 1080 area at the origin, a window of 400 x 200 goes to 959 - 199 = 760 and 539 -
    // 99 = 440.
    move(screen()->availableGeometry().center() - rect().center());
    FCentreFrame = true;
}

// The main window and the report below it stay inside the screen's available
// area together; where the screen is too short, the report shrinks or moves
// beside the main window, and never covers its controls. The frames are known
// only once the window manager has framed the windows: then the pair is
// centred once, and placed again on every change of either frame.
void TfrmMain::DockReport()
{
    // Moving the windows below raises move events that lead back here; FPlacing stops that
    // recursion. A hidden window is left alone and placed by showEvent.
    if (FPlacing || !isVisible())
        return;
    FPlacing = true;
    // Until the window manager has added a frame, both rectangles are the same.
    const bool framed = frameGeometry() != geometry();
    const bool withReport = FProtocol && FProtocol->isVisible();
    const TBox work = BoxOf(screen()->availableGeometry());
    const TBox mainAt = BoxOf(frameGeometry());
    TBox main = mainAt;
    if (withReport) {
        // PlacePair works with outer sizes, so the report's frame is added to both its wanted and
        // its smallest client height.
        const int extra = FProtocol->FrameExtraHeight();
        const TPairPlace place =
            PlacePair(work, mainAt, ReportClientHeight + extra, MinReportClientHeight + extra, FCentreFrame && framed);
        main = place.Main;
        FProtocol->SetPlace(RectOf(place.Report));
    } else if (FCentreFrame && framed) {
        // Centres the outer box: in a work area 1920 wide starting at 0, a frame 400 wide gets
        // Left = 760.
        main.Left = work.Left + (work.Width - main.Width) / 2;
        main.Top = work.Top + (work.Height - main.Height) / 2;
    }
    // Applies to the paired and the single placing alike, so the target lies within the work area
    // before the move.
    main = KeepInside(work, main);
    // The window moves by the difference between the wanted and the present frame, and not at all
    // when there is none, so a settled position raises no new events. From Left 1800 to 1520 is a
    // step of -280.
    if (framed && (main.Left != mainAt.Left || main.Top != mainAt.Top))
        move(pos() + QPoint(main.Left - mainAt.Left, main.Top - mainAt.Top));
    // Centred once both frames are known.
    if (framed && (!withReport || FProtocol->Framed()))
        FCentreFrame = false;
    // Must be reached on every path after the flag is set, or no later call would place anything.
    FPlacing = false;
}

// Asks PortListAfter about a made-up port arrival, so the answer depends only on whether the
// application is active and the port box enabled. The actual message plays no part: a removal
// opens the list under the same conditions as an arrival.
bool TfrmMain::DropsDownOnDeviceChange() const
{
    const TDevBroadcastHdr port{sizeof(TDevBroadcastHdr), DBT_DEVTYP_PORT_, 0};
    return PortListAfter({DBT_DEVICEARRIVAL_, &port}, QGuiApplication::applicationState() == Qt::ApplicationActive,
                         cbxPort->isEnabled())
        .DropDown;
}

void TfrmMain::WMDeviceChange(const TDeviceEvent& message)
{
    // Other device changes leave the list and an open popup untouched.
    if (!IsPortArrivalOrRemoval(message))
        return;
    FillPorts();
    if (DropsDownOnDeviceChange()) {
        // A popup that is already open is closed first, so that it opens again with the refilled
        // list.
        cbxPort->hidePopup();
        cbxPort->repaint();
        cbxPort->showPopup();
    }
}
