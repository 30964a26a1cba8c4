// The window on Qt's offscreen platform: start-up per mode and switches, the
// idle and busy states, docking, the overview, and one whole update against
// the in-process simulator.
#include "catalogue/uFWVersions.h"
#include "run/layout/uPairLayout.h"
#include "run/session/uAbout.h"
#include "sim/uSimPort.h"
#include "tests/IniCases.h"
#include "tests/TestSupport.h"
#include "ui/window/uHistoryWindow.h"
#include "ui/window/uInfo.h"
#include "ui/window/uMain.h"
#include "ui/window/uProtocol.h"
#include "update/uKVT500CommThread.h"
#include "worker/uNotify.h"
#include "worker/uSettings.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <optional>

namespace
{

// Gives width, height, left and top in one string, so QRect(10, 20, 300, 200) reads
// "300x200+10+20". Only a failure message of the history test uses it.
std::string Describe(const QRect& r)
{
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.left()) + "+" +
           std::to_string(r.top());
}

// Stands in for the message boxes and file choosers: nothing blocks, the calls that matter are
// kept as std::string, which gtest can compare and print, and the answers come from fields set by
// the test. The window holds a pointer to it, so it has to outlive the window.
class TRecordingDialogs : public TDialogs
{
public:
    bool Confirm(QWidget*, const QStringList& lines) override
    {
        // The " / " between the lines is put in here, so an expected question in a test contains
        // it although the window passes separate lines.
        Questions.push_back(lines.join(" / ").toStdString());
        return Answer;
    }
    void Notice(QWidget*, const QString& sTitle, const QString& sText, TNoticeKind kind) override
    {
        // The three vectors grow together: the same index in Notices, NoticeTitles and NoticeKinds
        // belongs to one box.
        Notices.push_back(sText.toStdString());
        NoticeTitles.push_back(sTitle.toStdString());
        NoticeKinds.push_back(kind);
    }
    void Error(QWidget*, const QString& sText) override { Errors.push_back(sText.toStdString()); }
    // Calls are not recorded here; a test sees the effect of the chosen file in Errors or in what
    // the logger received.
    QString OpenFile(QWidget*, const QString&) override { return File; }
    QString SaveFile(QWidget*, const QString& sName) override
    {
        // Keeps the name the window suggests; the path returned is SaveAs and does not depend on
        // it.
        Saved.push_back(sName.toStdString());
        return SaveAs;
    }
    bool OpenFolder(QWidget*, const QString& sFolder) override
    {
        Folders.push_back(sFolder.toStdString());
        return true;
    }
    bool OpenDocument(QWidget*, const QString& sFile) override
    {
        Documents.push_back(sFile.toStdString());
        return Opens;
    }

    // Yes by default, so a run in normal mode gets past its question. A test that needs No sets
    // this before the click, as Confirm reads it at the moment of the call.
    bool Answer = true;
    QString File;
    std::vector<std::string> Questions;
    std::vector<std::string> Notices;
    std::vector<std::string> NoticeTitles;
    std::vector<TNoticeKind> NoticeKinds;
    std::vector<std::string> Errors;
    QString SaveAs;  // what the save dialog answers
    std::vector<std::string> Saved;
    std::vector<std::string> Folders;
    std::vector<std::string> Documents;
    bool Opens = true;  // whether the desktop has a program for a document
};

// A test sets HistoryFolder and ProgramDir first and then calls Create, which hands them to the
// window. Model is different: it is looked up at each opening of the port, so it can be set or
// dropped between two runs.
class Window : public ::testing::Test
{
protected:
    void SetUp() override { ResetProcessState(); }
    void TearDown() override
    {
        // A run may still use the windows, the clock and the model, so it is stopped before any of
        // them goes. Main is null in a test that never called Create.
        if (Main)
            Main->StopRun(5000);
        // Info has Main as its parent, and a Qt parent deletes its children: with Main gone first,
        // the unique_ptr would delete Info a second time. Protocol was built on a reference to
        // Main and goes before it too.
        Protocol.reset();
        Info.reset();
        Main.reset();
        ResetProcessState();
    }
    // Can be called again within one test, as the start-up table does: the old windows go first,
    // in the same order as in TearDown. The run has to be idle by then.
    void Create(std::vector<std::string> args, bool bInternal)
    {
        Protocol.reset();
        Info.reset();  // a child of the main window: goes first
        Main.reset();
        // The first argument is the program's own path, as in argv, so tests list the switches
        // alone: {"mf:+"} becomes the path followed by "mf:+".
        args.insert(args.begin(), "/opt/kvt/kvt500_up_date");
        TMainWindowEnv env;
        env.Args = args;
        env.InternalMode = bInternal;
        env.Clock = &Clock;
        // Captures the fixture and not the model, so the choice between simulator and system port
        // is made anew at each opening.
        env.OpenPort = [this](const std::string& sName, int iBaud, const TCancelToken& cancel) -> TPortOpen {
            // Without a simulated logger, the system's own port and its failures.
            return Model ? SimPortOpener(*Model, Clock, "SIM")(sName, iBaud, cancel)
                         : OpenComPort(sName, iBaud, cancel);
        };
        env.Dialogs = &Dialogs;
        env.HistoryFolder = HistoryFolder;
        env.ProgramDir = ProgramDir;
        // Main comes first: Info needs it as parent, and Protocol needs it together with the
        // access level from its session. SetWindows comes last, when both exist.
        Main = std::make_unique<TfrmMain>(env);
        Info = std::make_unique<TfrmInfo>(Main.get());
        Main->show();
        Protocol = std::make_unique<TfrmProtocol>(*Main, Main->Session().Settings().AccessLevel);
        Main->SetWindows(Info.get(), Protocol.get());
    }
    bool WaitIdle()
    {
        // qWaitFor keeps the event loop turning, which lets queued notifications of the run reach
        // the window; a plain sleep would hold them back. It returns at once when idle, and false
        // if the run is still busy after 20 seconds.
        return QTest::qWaitFor([this] { return !Main->Busy(); }, 20000);
    }

    // Members are destroyed in reverse order, so the clock, the dialogs and the model outlive the
    // windows that point to them, and Main outlives Info and Protocol. Keep this order when adding
    // one.
    TRecordingClock Clock;
    TRecordingDialogs Dialogs;
    // Left unset by most tests; those that read records back give a folder of their own, so that
    // only their own runs are counted.
    std::optional<std::string> HistoryFolder;
    std::string ProgramDir = "/opt/kvt/bin";
    std::unique_ptr<TLoggerModel> Model;
    std::unique_ptr<TfrmMain> Main;
    std::unique_ptr<TfrmInfo> Info;
    std::unique_ptr<TfrmProtocol> Protocol;
};

TEST_F(Window, StartUpPerModeAndSwitches)
{
    struct TCase {
        const char* Name;
        std::vector<std::string> Args;
        bool Internal;
        // 139 while Update stands alone, 69 in the one row where the File button is shown beside
        // it.
        int ProgWidth;
        bool File;
        bool Check;
        bool Report;
        const char* Status;
        const char* Question;  // asked by Update; "" none
    };
    const TCase cases[] = {
        {"normal",
         {},
         false,
         139,
         false,
         false,
         false,
         "",
         "Do you save your measurements ? / Do you really continue without saving ?"},
        {"normal, mf:+",
         {"mf:+"},
         false,
         139,
         false,
         false,
         false,
         "F",
         "This update clears all measurements! / Do you really continue ?"},
        {"normal, internal switches ignored",
         {"cc:-", "f:+"},
         false,
         139,
         false,
         false,
         false,
         "",
         "Do you save your measurements ? / Do you really continue without saving ?"},
        {"internal", {}, true, 139, false, true, true, "", ""},
        {"internal, f:+", {"f:+"}, true, 69, true, true, true, "", ""},
        {"internal, f:x", {"f:x"}, true, 139, false, true, true, "", ""},
        {"internal, MF:+",
         {"MF:+"},
         true,
         139,
         false,
         true,
         true,
         "F",
         "This update clears all measurements! / Do you really continue ?"},
    };
    for (const auto& c : cases) {
        // Assigning keeps the object's address, which the window of the previous case still holds,
        // and drops that case's questions. It also puts Answer back to true, so No is set after
        // it.
        Dialogs = TRecordingDialogs{};
        Dialogs.Answer = false;
        Create(c.Args, c.Internal);
        EXPECT_EQ(Main->windowTitle().toStdString(), "KVT500 Firmware Update v2018-05-09") << c.Name;
        EXPECT_EQ(Main->btnProg->width(), c.ProgWidth) << c.Name;
        EXPECT_EQ(!Main->btnFile->isHidden(), c.File) << c.Name;
        EXPECT_EQ(Main->menInfoFile->isVisible(), c.File) << c.Name;
        if (c.File) {
            EXPECT_EQ(Main->btnFile->width(), 69);
            // The File button follows after a gap of 8: with Update 69 wide it starts 77 to the
            // right of Update's left edge.
            EXPECT_EQ(Main->btnFile->x(), Main->btnProg->x() + Main->btnProg->width() + 8);
        }
        EXPECT_EQ(!Main->chkReadInfoOnly->isHidden(), c.Check) << c.Name;
        EXPECT_EQ(Protocol->isVisible(), c.Report) << c.Name;
        EXPECT_EQ(Main->StatusText->text().toStdString(), c.Status) << c.Name;
        // With No as the answer, the cases with a question stop at it. The others start a run at
        // once, and as no model is set it goes to the system's own port.
        QTest::mouseClick(Main->btnProg, Qt::LeftButton);
        // Looks at the first character: for "" that is the terminating zero, which means that no
        // question is expected.
        if (*c.Question) {
            EXPECT_EQ(Dialogs.Questions, std::vector<std::string>{c.Question}) << c.Name;
            EXPECT_FALSE(Main->Busy()) << c.Name << ": No must not start a run";
        } else {
            EXPECT_TRUE(Dialogs.Questions.empty()) << c.Name;
            // The wait is also needed for the next case, whose Create replaces the windows this
            // run reports to.
            EXPECT_TRUE(WaitIdle());  // no logger on the port: erPortNotReady
        }
    }
}

TEST_F(Window, PortSwitchFillsTheComportBox)
{
    Create({"port:/dev/ttyUSB7"}, false);
    // Only the text is compared and no run is started, so the device need not exist.
    EXPECT_EQ(Main->cbxPort->currentText().toStdString(), "/dev/ttyUSB7");
}

TEST_F(Window, WholeUpdateFromTheWindow)
{
    Model = std::make_unique<TLoggerModel>(TLoggerConfig{});
    Create({"port:SIM"}, true);
    // Set explicitly, so that the test does not lean on the box's state at start-up: the program
    // log checked at the end needs a run that writes.
    Main->chkReadInfoOnly->setChecked(false);
    QTest::mouseClick(Main->btnProg, Qt::LeftButton);
    // Nothing is waited for between the click and these checks, so the busy state has to be in
    // place by the time the click returns.
    EXPECT_TRUE(Main->Busy());
    EXPECT_FALSE(Main->btnProg->isEnabled());
    EXPECT_TRUE(Main->btnClose->isHidden());
    EXPECT_FALSE(Main->btnCancel->isHidden());
    EXPECT_FALSE(Main->cbxPort->isEnabled());
    ASSERT_TRUE(WaitIdle());
    // Comparing the whole vector also proves that one box was shown and not two.
    EXPECT_EQ(Dialogs.Notices, std::vector<std::string>{"Update KVT500 V2.02 succesfully completed."});
    EXPECT_EQ(Dialogs.NoticeTitles, std::vector<std::string>{"KVT500 Firmware Update v2018-05-09"});
    EXPECT_EQ(Dialogs.NoticeKinds, std::vector<TNoticeKind>{TNoticeKind::Information});
    EXPECT_EQ(Main->ProgressBar1->value(), 100);
    EXPECT_EQ(Main->StatusText->text().toStdString(), "Update KVT500 V2.02 succesfully completed.");
    EXPECT_TRUE(Main->btnProg->isEnabled());
    EXPECT_FALSE(Main->btnClose->isHidden());
    QStringList lines = Protocol->Lines();
    // Stops the test here on a short report, because first() and last() must not be called on an
    // empty list.
    ASSERT_GT(lines.size(), 10);
    EXPECT_TRUE(lines.first().endsWith(" -> Start at serial port \"SIM\"")) << lines.first().toStdString();
    EXPECT_TRUE(lines.last().endsWith(" -> Update KVT500 V2.02 succesfully completed."));
    // Three pairs of digits and the arrow have to open the line; which digits they are is left
    // open.
    EXPECT_TRUE(QRegularExpression("^\\d\\d-\\d\\d-\\d\\d -> ").match(lines.last()).hasMatch());
    EXPECT_EQ(Model->ProgramLog().size(), 614u);
}

TEST_F(Window, CommRetryRestartsAndCancelReachesTheNewRun)
{
    TLoggerConfig c;
    // More than the run can send before it is cancelled, so the logger stays silent for the whole
    // test.
    c.DropFirst = 1'000'000;
    Model = std::make_unique<TLoggerModel>(c);
    Create({"port:SIM"}, true);
    QTest::mouseClick(Main->btnProg, Qt::LeftButton);
    // By the third line the run is well past its start, so that Cancel meets a restarted run; the
    // filter below confirms that there was a repeat.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Protocol->Lines().size() >= 3; }, 20000));
    QTest::mouseClick(Main->btnCancel, Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    // A silent logger never answered: the hint says so below the text, and
    // claims nothing of what the logger runs.
    EXPECT_EQ(Dialogs.Notices.back(),
              "Process cancelled!\n\nNothing answered on \"SIM\", so nothing was changed: check that the logger is "
              "switched on and its cable is in this port, then run the update again.");
    EXPECT_EQ(Dialogs.NoticeKinds.back(), TNoticeKind::Warning);
    QStringList lines = Protocol->Lines();
    // How many restarts fit in depends on when Cancel arrives, so one is enough.
    EXPECT_TRUE(lines.filter("Repeat update because communication error!").size() >= 1);
    auto pauses = Clock.Pauses();
    // The pause is looked for among those the recording clock was asked for, not measured, so the
    // test does not depend on the machine's speed.
    EXPECT_NE(std::find(pauses.begin(), pauses.end(), 1500), pauses.end());
}

// Escape presses Cancel while busy, as the button would; idle it neither
// closes the window nor starts anything.
TEST_F(Window, EscapeCancelsABusyRunAndNothingWhileIdle)
{
    TLoggerConfig c;
    c.DropFirst = 1'000'000;
    Model = std::make_unique<TLoggerModel>(c);
    Create({"port:SIM"}, true);
    Main->show();
    Main->activateWindow();
    // Qt gives shortcuts to the active window only. Without this wait the first Escape could get
    // lost, and the idle checks would pass without having tested anything.
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main.get()));
    QTest::keyClick(Main.get(), Qt::Key_Escape);
    EXPECT_FALSE(Main->Busy());
    EXPECT_TRUE(Main->isVisible());
    EXPECT_TRUE(Dialogs.Notices.empty());
    QTest::mouseClick(Main->btnProg, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Protocol->Lines().size() >= 3; }, 20000));
    // Sent to the window and not to the Cancel button, so it works wherever the focus is.
    QTest::keyClick(Main.get(), Qt::Key_Escape);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Dialogs.Notices.back(),
              "Process cancelled!\n\nNothing answered on \"SIM\", so nothing was changed: check that the logger is "
              "switched on and its cable is in this port, then run the update again.");
    EXPECT_TRUE(Main->isVisible());
}

// Closing a busy window with Yes ends its message loop before the run's
// last notification: the program's end still gives the run its end, and
// its record says it was cancelled, without a notice box on the way out.
TEST_F(Window, ABusyWindowClosedWithYesLeavesACancelledRecord)
{
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "kvt500-window-closed";
    // Records left by an aborted earlier test run would break the count of one below.
    std::filesystem::remove_all(folder);
    HistoryFolder = folder.string();
    TLoggerConfig c;
    c.DropFirst = 1'000'000;  // a silent logger: the run restarts until it is stopped
    Model = std::make_unique<TLoggerModel>(c);
    Create({"port:SIM"}, true);
    QTest::mouseClick(Main->btnProg, Qt::LeftButton);
    ASSERT_TRUE(Main->Busy());
    // Taken before the close, so that the comparison after StopRun shows any box that came up on
    // the way out.
    const size_t notices = Dialogs.Notices.size();
    Dialogs.Answer = true;
    // close() returns true only if the window accepted the close event, here after the Yes set
    // above.
    EXPECT_TRUE(Main->close());
    // What the program does once its loop has ended.
    EXPECT_TRUE(Main->StopRun(3000));
    EXPECT_EQ(Dialogs.Notices.size(), notices);
    // A THistory of its own reads the folder again, so what is checked is the record on disk and
    // not what the window remembers.
    const THistoryTable table = THistory(folder.string()).Read();
    ASSERT_EQ(table.Runs.size(), 1u);
    EXPECT_EQ(table.Runs[0].State, StateEnded);
    EXPECT_EQ(table.Runs[0].Error, erCancelled);
    EXPECT_EQ(table.Runs[0].Exit, erCancelled);
    std::filesystem::remove_all(folder);
}

TEST_F(Window, CloseDuringARunAsksFirst)
{
    TLoggerConfig c;
    c.DropFirst = 1'000'000;  // a silent logger: the run restarts until cancelled
    Model = std::make_unique<TLoggerModel>(c);
    Create({"port:SIM"}, true);
    QTest::mouseClick(Main->btnProg, Qt::LeftButton);
    Dialogs.Answer = false;
    // No makes the window refuse the close event: close() returns false and the run goes on.
    EXPECT_FALSE(Main->close());
    // In internal mode without mf:+ Update asks nothing, as the start-up table shows, so the last
    // question is the one from close().
    EXPECT_EQ(Dialogs.Questions.back(), "The update is not finished! / Do you really close the program ?");
    EXPECT_TRUE(Main->Busy());
    QTest::mouseClick(Main->btnCancel, Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    size_t asked = Dialogs.Questions.size();
    EXPECT_TRUE(Main->close()) << "idle: closes without a question";
    EXPECT_EQ(Dialogs.Questions.size(), asked);
}

TEST_F(Window, DeviceChangesRefillThePortListAndKeepTheText)
{
    Create({"port:/dev/ttyUSB9"}, false);
    // A marker that no device list contains: it stays as long as the list is left alone and
    // disappears as soon as it is read again.
    Main->cbxPort->addItem("stale");
    Main->cbxPort->setEditText("/dev/ttyUSB9");  // a typed port that is not in the list
    TDevBroadcastHdr volume;
    // Any type other than the port's will do: the handler has to look at the type before it
    // touches the list.
    volume.DeviceType = 2;
    Main->WMDeviceChange({DBT_DEVICEARRIVAL_, &volume});
    EXPECT_NE(Main->cbxPort->findText("stale"), -1) << "not a port: nothing happens";
    TDevBroadcastHdr port;
    port.DeviceType = DBT_DEVTYP_PORT_;
    // The refill is tested with a removal, the check before it with an arrival, so the type of the
    // device decides in both directions.
    Main->WMDeviceChange({DBT_DEVICEREMOVECOMPLETE_, &port});
    EXPECT_EQ(Main->cbxPort->findText("stale"), -1) << "the list is read again";
    EXPECT_EQ(Main->cbxPort->currentText().toStdString(), "/dev/ttyUSB9");
}

TEST_F(Window, ReportWindowStaysDocked)
{
    Create({}, true);
    Main->move(120, 80);
    // Lets the move event be handled, which the docked window follows; a comparison straight after
    // move() could still see the old place.
    QTest::qWait(50);
    const QRect outer = Main->frameGeometry();
    // Top plus height is the first row below the frame: a top of 80 and a height of 200 give 280,
    // while QRect::bottom() would give 279.
    EXPECT_EQ(Protocol->pos(), QPoint(outer.left(), outer.top() + outer.height()));
    Protocol->Add("Format..");
    // Clearing between two equal lines shows that the old line is gone and that the same text can
    // be added again.
    Protocol->Clear();
    Protocol->Add("Format..");
    ASSERT_EQ(Protocol->Lines().size(), 1);
    EXPECT_TRUE(Protocol->Lines()[0].endsWith(" -> Format.."));
}

// The keyboard alone: Return and Enter press the focused button, mnemonics
// reach the controls, F10 the menu.
TEST_F(Window, KeyboardReachesEveryControl)
{
    // No device has this name and no model is set, so the run ends with an error box soon after it
    // starts. Internal mode keeps a question from coming first.
    Create({"port:/dev/kvt500-none"}, true);
    QApplication::setActiveWindow(Main.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main.get()));

    Main->btnProg->setFocus();
    QTest::keyClick(Main->btnProg, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Dialogs.Notices.empty(); }, 5000)) << "Return did not press Update";
    // 33 is the length of the expected beginning; the rest of the message is checked piece by
    // piece below.
    EXPECT_EQ(Dialogs.Notices[0].substr(0, 33), "Aborted because serial port \"/dev");
    // The notice can be there before the run is idle, so this is waited for separately.
    ASSERT_TRUE(WaitIdle());
    // An error box, with the cause in words; the failed call is the report's.
    EXPECT_EQ(Dialogs.NoticeKinds[0], TNoticeKind::Error);
    EXPECT_NE(Dialogs.Notices[0].find("(No such file or directory)"), std::string::npos) << Dialogs.Notices[0];
    EXPECT_EQ(Dialogs.Notices[0].find(": No such file"), std::string::npos) << Dialogs.Notices[0];
    // Matches a word, a colon and the cause in brackets, such as "(open: No such file or
    // directory)". The report names the failed call in one line; the check above makes sure that
    // the notice does not.
    EXPECT_EQ(Protocol->Lines().filter(QRegularExpression("\\(\\w+: No such file or directory\\)")).size(), 1)
        << Protocol->Lines().join("\n").toStdString();

    // The mnemonics (pressed through a real window manager in the window
    // manager suite): one for each control, none twice where both are shown.
    EXPECT_EQ(Main->btnProg->shortcut(), QKeySequence("Alt+U"));
    EXPECT_EQ(Main->btnClose->shortcut(), QKeySequence("Alt+C"));
    // The same key as Close: a run hides Close and shows Cancel, so only one of the two is there
    // to answer it.
    EXPECT_EQ(Main->btnCancel->shortcut(), QKeySequence("Alt+C"));
    EXPECT_EQ(Main->btnFile->shortcut(), QKeySequence("Alt+F"));
    EXPECT_EQ(Main->chkReadInfoOnly->shortcut(), QKeySequence("Alt+O"));
    // A combo box has no caption to carry a mnemonic; the label's mnemonic moves the focus to its
    // buddy instead.
    EXPECT_EQ(Main->Label1->buddy(), Main->cbxPort);

    QTest::keyClick(Main.get(), Qt::Key_F10);
    EXPECT_EQ(Main->menuBar()->activeAction(), Main->menInfo->menuAction()) << "F10: the menu";
    // Leaves the menu again, so that the next key goes to the Close button.
    QTest::keyClick(Main->menuBar(), Qt::Key_Escape);

    Main->btnClose->setFocus();
    // Key_Enter with the keypad modifier is the number pad's key, which Qt tells apart from the
    // Key_Return pressed above.
    QTest::keyClick(Main->btnClose, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !Main->isVisible(); }, 2000)) << "Enter did not press Close";
}

// What a screen reader says of each control: every one has a name.
TEST_F(Window, EveryControlHasAnAccessibleName)
{
    Create({}, true);
    Main->btnFile->show();
    std::vector<std::string> names;
    for (QWidget* window : {static_cast<QWidget*>(Main.get()), static_cast<QWidget*>(Protocol.get()),
                            static_cast<QWidget*>(Info.get())}) {
        // The search goes through all levels and includes hidden widgets, so Cancel is checked
        // although no run is busy. Info is a child of the main window, so its controls turn up
        // twice, which does no harm to the names looked up below.
        for (QWidget* w : window->findChildren<QWidget*>()) {
            // The kinds of widget that count as controls. A new kind has to be added here, or a
            // missing name on it goes unnoticed.
            const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                                 qobject_cast<QProgressBar*>(w) || qobject_cast<QStatusBar*>(w) ||
                                 qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTreeWidget*>(w);
            // Qt's own helpers (the menu bar's overflow button) are not ours.
            if (!control || qobject_cast<QScrollBar*>(w) || w->objectName().startsWith("qt_"))
                continue;
            // Qt keeps the interface and owns it, so it is not deleted here.
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            ASSERT_NE(a, nullptr);
            const QString name = a->text(QAccessible::Name);
            EXPECT_FALSE(name.isEmpty()) << w->metaObject()->className() << " " << w->objectName().toStdString();
            names.push_back(name.toStdString());
        }
    }
    // The port box is named by its label, the mnemonic's mark left out.
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(Main->cbxPort);
    EXPECT_EQ(box->text(QAccessible::Name).toStdString(), "Comport");
    for (const char* expected : {"Update", "Close", "Progress", "Status", "Report", "Firmware images"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
}

// Nothing in the list and nothing typed: the hint says where the port comes from.
TEST_F(Window, EmptyPortSaysToTypeIt)
{
    Create({}, false);
    // Empties the list and then the typed text, the two places a port could come from.
    Main->cbxPort->clear();
    Main->cbxPort->setEditText("");
    // In normal mode Update asks about the measurements first; only Yes lets the run get as far as
    // the missing port.
    Dialogs.Answer = true;
    Main->btnProg->click();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Dialogs.Notices.size(), 1u);
    EXPECT_NE(Dialogs.Notices[0].find("No port was chosen: type the logger's port into the Comport box"),
              std::string::npos)
        << Dialogs.Notices[0];
    EXPECT_NE(Dialogs.Notices[0].find("port:"), std::string::npos);
}

// No USB serial port: the list drops down with one line that says so, a
// line that cannot be chosen, and the box stays empty for a typed port.
TEST_F(Window, AnEmptyPortListSaysSoInOneLineThatCannotBeChosen)
{
    std::vector<std::string> ports;
    ListComPorts(ports);
    // What the box shows depends on the machine, so the test ends here where a real port is
    // listed.
    if (!ports.empty())
        GTEST_SKIP() << "this machine has USB serial ports; the test needs one without";
    Create({}, false);
    // The line that says there is no port is an item itself, so the count is 1 and not 0.
    ASSERT_EQ(Main->cbxPort->count(), 1);
    EXPECT_EQ(Main->cbxPort->itemText(0).toStdString(), NoPortListed);
    // A combo box uses a QStandardItemModel unless given another model, and its items can be
    // disabled one by one. The cast gives null for any other model.
    const auto* model = qobject_cast<QStandardItemModel*>(Main->cbxPort->model());
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->item(0)->isEnabled()) << "the line is no port";
    EXPECT_EQ(Main->cbxPort->currentText(), "");
    Main->cbxPort->setFocus();
    // Down moves to the next enabled entry. As the only one is disabled, the text stays empty.
    QTest::keyClick(Main->cbxPort, Qt::Key_Down);
    EXPECT_EQ(Main->cbxPort->currentText(), "") << "the keyboard does not choose it either";
}

TEST_F(Window, OverviewRowsAndColumnWidths)
{
    Create({}, false);
    Info->Prepare(Main->Session().Overview(), 10, 20, 300);
    QTreeWidget* list = Info->ListView1;
    // topLevelItem gives null beyond the last row, so the count has to hold before rows 0 and 4
    // are read.
    ASSERT_EQ(list->topLevelItemCount(), 5);
    const QStringList first = {"KVT500", "2.02", "F5328 A", "A9d", "09.05.2018 10:18:48", "3.0"};
    const QStringList last = {"KVT500", "1.06", "F1612 B", "A2", "08.12.2009 07:40:08", "2.0"};
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(list->topLevelItem(0)->text(c), first[c]);
        EXPECT_EQ(list->topLevelItem(4)->text(c), last[c]);
    }
    int sum = 0;
    for (int c = 0; c < 6; ++c) {
        // A column takes the wider of its caption and its widest cell, plus 5: a caption of 40 and
        // a cell of 62 give 67. The cast is needed because QTreeView makes sizeHintForColumn
        // protected, while it is public in the base class.
        const int wanted =
            std::max(list->header()->sectionSizeHint(c), static_cast<QAbstractItemView*>(list)->sizeHintForColumn(c)) +
            5;
        EXPECT_EQ(list->columnWidth(c), wanted) << c;
        sum += wanted;
    }
    // Six columns of 67 would make 402 and a window 432 wide.
    EXPECT_EQ(Info->width(), sum + 30);
    EXPECT_EQ(Info->pos(), QPoint(10, 20));

    // With a file header read, six rows, the file first.
    TTempFiles files;
    // A major version of 9 and a minor of 1 have to show as "9.01", with the minor filled up to
    // two digits.
    Main->Session().ShowFileHeader(
        files.Add("bootloader=3\nbootloader version=0\nclass=26119\nversionH=9\n"
                  "versionL=1\nplatform=12\nprint=30\ndate=file\n"));
    Info->Prepare(Main->Session().Overview(), 0, 0, 300);
    ASSERT_EQ(list->topLevelItemCount(), 6);
    EXPECT_EQ(list->topLevelItem(0)->text(1), "9.01");
}

// A question whose Yes loses work (the close question during a run, the
// measurements' question) answers Enter with No.
TEST(WindowDialogs, TheQuestionDefaultsToNo)
{
    TQtDialogs dialogs;
    QString defaultButton;
    // Confirm does not return while its box is open, so the key press is queued beforehand and
    // runs inside the box's own event loop.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // The caption is copied while the box is up and compared after Confirm has returned.
        if (box->defaultButton())
            defaultButton = box->defaultButton()->text();
        QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_FALSE(dialogs.Confirm(nullptr, {"The update is not finished!", "Do you really close the program ?"}));
    EXPECT_EQ(defaultButton, "No");
}

// Info > History lists every run newest first, as wide as its columns
// within the screen; the selected run's hint shows whole below the list;
// Copy, Save as CSV and Open folder work on what is listed; Escape closes.
TEST_F(Window, TheHistoryFitsTheScreenShowsWholeHintsAndCopiesItsRows)
{
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "kvt500-window-history";
    std::filesystem::remove_all(folder);
    HistoryFolder = folder.string();
    Create({"port:SIM"}, true);
    // Set after Create, which works because the port opener looks at Model only when the run opens
    // the port.
    Model = std::make_unique<TLoggerModel>(TLoggerConfig{});
    QTest::mouseClick(Main->btnProg, Qt::LeftButton);
    // The run has to be over before the model it talks to is dropped.
    ASSERT_TRUE(WaitIdle());
    Model.reset();  // the second run finds no logger
    QTest::mouseClick(Main->btnProg, Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    // Four more of other sites, the newest with a hint wider than any screen.
    THistory history(folder.string());
    std::string wide = "The connection to the serial server ended during the run:";
    // Repeats the advice until the hint has at least 600 characters, too many for one line of the
    // list.
    while (wide.size() < 600)
        wide += " check the network and the server, then run the update again;";
    // The day grows with i, so i = 3 is the newest. The two real runs were recorded before these,
    // so rows 0 to 3 hold i = 3 down to 0, row 4 the run without a logger and row 5 the update.
    for (int i = 0; i < 4; ++i) {
        THistoryEntry e;
        e.Time = "2026-12-2" + std::to_string(i) + "T08:00:00+01:00";
        e.Port = "rfc2217://gw" + std::to_string(i) + ".example:4001";
        e.State = StateEnded;
        e.Exit = e.Error = i == 3 ? erPortIo : 0;
        e.PlainHint = i == 3 ? wide : "";
        // Hint carries the failed call in brackets and PlainHint does not, so the rows and the
        // pane below show which of the two the window uses.
        e.Hint = i == 3 ? wide + " (read: Connection reset by peer)" : "";
        ASSERT_EQ(history.Add(HistoryJson(e)).WhyNot(), "");
    }
    const std::string saved = (folder / "saved.csv").string();
    Dialogs.SaveAs = QString::fromStdString(saved);

    std::vector<QStringList> rows;
    QString title, pane, location, copied;
    QRect frame, screen;
    bool closed = false;
    // The History window is modal and trigger() returns only after it has closed, so the work
    // inside it is queued first. Results go into local variables, because the window is gone when
    // they are checked.
    QTimer::singleShot(0, [&] {
        auto* list = qobject_cast<TfrmHistory*>(QApplication::activeModalWidget());
        if (!list)
            return;
        title = list->windowTitle();
        frame = list->frameGeometry();
        screen = list->screen()->availableGeometry();
        for (int i = 0; i < list->ListView1->topLevelItemCount(); ++i) {
            QStringList cells;
            for (int c = 0; c < 6; ++c)
                cells << list->ListView1->topLevelItem(i)->text(c);
            rows.push_back(cells);
        }
        location = list->lblFile->text();
        pane = list->memHint->toPlainText();  // the newest run is selected at the start
        // Adds row 4 to the selection while row 0 stays selected from the start, so Copy has two
        // rows to take.
        list->ListView1->topLevelItem(4)->setSelected(true);
        QTest::mouseClick(list->btnCopy, Qt::LeftButton);
        copied = QGuiApplication::clipboard()->text();
        QTest::mouseClick(list->btnSave, Qt::LeftButton);
        QTest::mouseClick(list->btnFolder, Qt::LeftButton);
        QTest::keyClick(list, Qt::Key_Escape);
        closed = !list->isVisible();
    });
    Main->menInfoHistory->trigger();
    EXPECT_EQ(title, "History");
    EXPECT_TRUE(closed) << "Escape closes the list";
    EXPECT_TRUE(screen.contains(frame)) << "inside the screen: " << Describe(frame) << " in " << Describe(screen);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0][4], "failed: port or connection failed") << "newest first";
    EXPECT_EQ(rows[0][5].toStdString(), wide) << "the hint as the notice showed it, without the call's name";
    EXPECT_EQ(pane.toStdString(), wide) << "the pane shows the selected run's whole hint";
    EXPECT_EQ(rows[4][1], "SIM");
    EXPECT_EQ(rows[4][4], "failed: port not ready") << "the run without a logger";
    EXPECT_EQ(rows[5][3], "KVT500 V2.02");
    EXPECT_EQ(rows[5][4], "updated");
    EXPECT_EQ(location.toStdString(), "History file: " + (folder / "history.jsonl").string());
    // Skipping empty parts drops the piece after the last line end, which leaves the captions and
    // one line for each selected row.
    const QStringList lines = copied.split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << "the captions and the two selected rows: " << copied.toStdString();
    EXPECT_EQ(lines[0], "Time\tPort\tLogger\tImage written\tResult\tHint");
    EXPECT_TRUE(lines[1].startsWith(rows[0].join("\t").left(40)));
    EXPECT_EQ(lines[2], rows[4].join("\t"));
    ASSERT_EQ(Dialogs.Saved, std::vector<std::string>{"kvt500-history.csv"});
    std::ifstream csv(saved, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>());
    // Seven line ends: one for the header and one each for the six records.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << "the header and every record";
    // rfind from position 0 tests how the text starts: the three bytes of the UTF-8 byte order
    // mark, then the first caption.
    EXPECT_EQ(text.rfind("\xEF\xBB\xBFtime", 0), 0u);
    EXPECT_EQ(Dialogs.Folders, std::vector<std::string>{folder.string()});
    std::filesystem::remove_all(folder);
}

// The History window lists the updates; its box adds the inventory's checks,
// and Save as CSV writes what is listed.
TEST(WindowHistory, TheChecksBoxAddsTheInventorysChecks)
{
    TRecordingDialogs dialogs;
    TfrmHistory window(dialogs);
    THistoryTable table;
    // Two updates with a check between them: the check is in the middle whether the list runs
    // forwards or backwards, so row 1 below is the right one either way.
    for (const bool check : {false, true, false}) {
        THistoryEntry e;
        e.Port = check ? "/dev/ttyUSB1" : "/dev/ttyUSB0";
        e.State = StateEnded;
        e.Check = check;
        e.Error = check ? erIdentified : 0;
        table.Runs.push_back(e);
    }
    window.Prepare(table, "/tmp/history.jsonl", QRect(0, 0, 400, 300));
    // The mark before the k makes Alt+K the box's key.
    EXPECT_EQ(window.chkChecks->text(), "Inventory chec&ks too");
    EXPECT_FALSE(window.chkChecks->isChecked());
    EXPECT_EQ(window.ListView1->topLevelItemCount(), 2) << "the updates alone";
    window.chkChecks->setChecked(true);
    ASSERT_EQ(window.ListView1->topLevelItemCount(), 3);
    EXPECT_EQ(window.ListView1->topLevelItem(1)->text(4), "identified");
    const std::string saved = ::testing::TempDir() + "kvt500-window-checks.csv";
    dialogs.SaveAs = QString::fromStdString(saved);
    window.SaveCsv();
    std::ifstream csv(saved, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>());
    // Saving follows the box: with the checks listed there are four line ends, one for the header
    // and three for the records.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << "the header and the three listed";
    window.chkChecks->setChecked(false);
    EXPECT_EQ(window.ListView1->topLevelItemCount(), 2);
    std::filesystem::remove(saved);
}

// Info > About: the version, the build and where the history is kept.
TEST_F(Window, AboutNamesTheVersionTheBuildAndTheHistorysFile)
{
    HistoryFolder = (std::filesystem::path(::testing::TempDir()) / "kvt500-window-about").string();
    Create({}, false);
    Main->menInfoAbout->trigger();
    ASSERT_EQ(Dialogs.NoticeTitles, std::vector<std::string>{AboutTitle});
    // A reference into the vector, valid only until the next notice is added.
    const std::string& text = Dialogs.Notices.back();
    EXPECT_NE(text.find(std::string("Version ") + KVT500_VERSION_TEXT + ", build "), std::string::npos) << text;
    EXPECT_NE(text.find("The update history: " + *HistoryFolder + "/history.jsonl"), std::string::npos) << text;
    EXPECT_EQ(Dialogs.NoticeKinds.back(), TNoticeKind::Information);
}

// F1 opens the installed guide; a guide that is not there, or that nothing
// on the desktop can show, is said in words with its path.
TEST_F(Window, F1OpensTheInstalledGuideOrSaysWhyNot)
{
    const auto prefix = std::filesystem::path(::testing::TempDir()) / "kvt500-window-guide";
    std::filesystem::remove_all(prefix);
    ProgramDir = (prefix / "bin").string();
    // The guide is looked for beside the program's folder: a program in prefix/bin has it under
    // prefix/share/doc.
    const std::string guide = (prefix / "share/doc/kvt500-up-date/README.md").string();
    Create({}, false);
    Main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Main.get()));
    QTest::keyClick(Main.get(), Qt::Key_F1);
    ASSERT_EQ(Dialogs.NoticeTitles, std::vector<std::string>{UserGuideTitle});
    EXPECT_EQ(Dialogs.Notices.back(), "The user guide is not installed: " + guide + " was not found.");
    EXPECT_TRUE(Dialogs.Documents.empty());

    // The guide is put in place while the window is open, so the second F1 passes only if the file
    // is looked for at each press.
    std::filesystem::create_directories(std::filesystem::path(guide).parent_path());
    std::ofstream(guide) << "# kvt500_up_date\n";
    QTest::keyClick(Main.get(), Qt::Key_F1);
    EXPECT_EQ(Dialogs.Documents, std::vector<std::string>{guide});
    EXPECT_EQ(Dialogs.Notices.size(), 1u) << "an opened guide needs no words";

    Dialogs.Opens = false;
    // Taken through the menu this time, which leads to the same guide as F1.
    Main->menHelpGuide->trigger();
    ASSERT_EQ(Dialogs.Notices.size(), 2u);
    EXPECT_NE(Dialogs.Notices.back().find("No program on this computer opened the user guide " + guide),
              std::string::npos)
        << Dialogs.Notices.back();
    EXPECT_NE(Dialogs.Notices.back().find("man kvt500_up_date"), std::string::npos) << Dialogs.Notices.back();
    std::filesystem::remove_all(prefix);
}

TEST_F(Window, FileErrorsAreShownAndNoRunStarts)
{
    Create({"f:+"}, true);
    Dialogs.File = QString::fromStdString(::testing::TempDir() + "kvt500-window-missing.hex");
    Main->menInfoFile->trigger();  // a file that does not exist: nothing happens
    EXPECT_TRUE(Dialogs.Errors.empty());
    TTempFiles files;
    const std::string badHeader = files.Add("bootloader=3\nbootloader version=x\n");
    Dialogs.File = QString::fromStdString(badHeader);
    Main->menInfoFile->trigger();
    ASSERT_EQ(Dialogs.Errors.size(), 1u);
    EXPECT_EQ(Dialogs.Errors[0],
              "Firmware file \"" + badHeader +
                  "\" has no valid header: line 2 should read bootloader version= and a number: 'x' is not a "
                  "valid integer value");

    // The File button with a file that does not load: its error, and no run
    // (no fall-back to the built-in images).
    Model = std::make_unique<TLoggerModel>(TLoggerConfig{});
    Main->cbxPort->setEditText("SIM");
    // Well-formed Intel HEX without header lines. The sum is right: 0x10 for the length and 0x78
    // for the data make 0x88, and the checksum 0x78 brings that to 0x100. So the refusal does not
    // come from a damaged record.
    const std::string plainHex = files.Add(":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n");
    // The missing file is quietly ignored when picked from the menu, as shown above, but the File
    // button is meant to start an update and has to report it.
    for (const std::string& file : {plainHex, ::testing::TempDir() + "kvt500-window-missing.hex"}) {
        Dialogs.Errors.clear();
        Dialogs.File = QString::fromStdString(file);
        Main->btnFile->click();
        ASSERT_EQ(Dialogs.Errors.size(), 1u) << file;
        EXPECT_NE(Dialogs.Errors[0].find(file), std::string::npos) << Dialogs.Errors[0];
        EXPECT_FALSE(Main->Busy()) << file;
        EXPECT_TRUE(Model->Received().empty()) << "nothing reached the logger";
    }
}

// The command line reads the internal mode with a reader of its own; the
// toolkit that the window's settings come from reads the same file the same
// way, line for line.
TEST(WindowSettings, TheToolkitReadsTheSettingsFileAsOurReaderDoes)
{
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "kvt500-ini";
    std::filesystem::create_directories(folder);
    int n = 0;
    for (const auto& c : IniCases) {
        // A file of its own each: the toolkit keeps what it read of a path.
        const std::filesystem::path file = folder / ("Kvt" + std::to_string(n++) + ".conf");
        // Binary mode keeps the line ends just as the case gives them. The stream is a temporary
        // and closes at the end of this statement, so the text is on disk before QSettings reads
        // it.
        std::ofstream(file, std::ios::binary) << c.Text;
        const QSettings settings(QString::fromStdString(file.string()), QSettings::IniFormat);
        const QVariant value = settings.value("intern");
        bool ok = false;
        const int number = value.toInt(&ok);
        // toInt gives 0 for text that is no number, so ok has to be true before the number counts.
        EXPECT_EQ(ok && number == InternalModeValue, c.On) << c.Text;
        if (c.Value) {
            EXPECT_EQ(value.toString().toStdString(), c.Value) << c.Text;
        } else {
            // A null Value stands for a file without one plain text under the key: either the key
            // is missing, or commas outside quotes made QSettings read a list.
            EXPECT_TRUE(!value.isValid() || value.typeId() == QMetaType::QStringList) << c.Text;
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace

// The tests need a QApplication that lives as long as they run, which gtest's own main does not
// create.
int main(int argc, char** argv)
{
    // Qt picks its platform while the QApplication is being built, so the variable has to be set
    // before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
