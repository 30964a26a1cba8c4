// The window as a user meets it: under a real window manager on Xvfb, with
// frames and title bars, started as the program starts it and not moved
// before it is looked at. Run by scripts/with-wm.sh: the WmWindow suite under
// openbox, the WmTable suite under each window manager, screen and scale.
#include "ui/window/uDialogs.h"
#include "ui/window/uProgram.h"
#include "update/uKVT500CommThread.h"
#include "worker/uSettings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdlib>

namespace
{

// Bounds for what the window manager does in its own time. Each wait ends as
// soon as what it waits for has happened; the bound only tells a window
// manager that never does it from one that is slow, and on a loaded machine
// (xfwm4 with its settings daemon starting, both cores busy) slow is seconds.
constexpr int WmWaitMs = 60000;

bool Framed(const QWidget& w)
{
    return w.isVisible() && w.frameGeometry() != w.geometry();
}

std::string Describe(const QRect& r)
{
    return std::to_string(r.left()) + "," + std::to_string(r.top()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// A tool of the X session; one that is missing or fails (an unknown
// command) fails the test, so that no step silently does nothing.
QString RunX(const QString& sProgram, const QStringList& args)
{
    QProcess p;
    p.start(sProgram, args);
    const bool finished = p.waitForFinished(5000);
    EXPECT_TRUE(finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        << sProgram.toStdString() << " " << args.join(' ').toStdString() << ": "
        << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Notices are counted, not shown: a modal box would hold the test.
class TCountingDialogs : public TDialogs
{
public:
    bool Confirm(QWidget*, const QStringList&) override { return true; }
    void Notice(QWidget*, const QString&, const QString&, TNoticeKind) override { ++Notices; }
    void Error(QWidget*, const QString&) override {}
    QString OpenFile(QWidget*, const QString&) override { return {}; }
    QString SaveFile(QWidget*, const QString&) override { return {}; }
    bool OpenFolder(QWidget*, const QString&) override { return false; }
    bool OpenDocument(QWidget*, const QString&) override { return false; }
    int Notices = 0;
};

// Both frames inside the screen's available area, the report touching the
// main window below or beside it and never over it.
::testing::AssertionResult PairHolds(const QWidget& main, const QWidget& report)
{
    const QRect work = main.screen()->availableGeometry();
    const QRect m = main.frameGeometry();
    const QRect r = report.frameGeometry();
    const std::string where = "work area " + Describe(work) + ", main " + Describe(m) + ", report " + Describe(r);
    if (!Framed(main) || !Framed(report))
        return ::testing::AssertionFailure() << "not framed yet: " << where;
    if (!work.contains(m) || !work.contains(r))
        return ::testing::AssertionFailure() << "off the screen: " << where;
    if (m.intersects(r))
        return ::testing::AssertionFailure() << "the report covers the main window: " << where;
    const bool below = r.top() == m.bottom() + 1 && r.left() == m.left() && r.width() == m.width();
    // Beside it (a screen too short for both): next to it, at its height.
    const bool beside =
        r.top() <= m.top() && r.bottom() >= m.top() && (r.left() == m.right() + 1 || r.right() + 1 == m.left());
    if (!below && !beside)
        return ::testing::AssertionFailure() << "not docked: " << where;
    return ::testing::AssertionSuccess();
}

class WmWindow : public ::testing::Test
{
protected:
    void Start(bool bInternal, TCommThreadClass worker = &TKVT500CommThread::Create)
    {
        TMainWindowEnv env;
        env.Args = {"/opt/kvt/kvt500_up_date"};
        env.InternalMode = bInternal;
        env.Worker = worker;
        env.Dialogs = &FDialogs;
        FWindows = StartWindows(env);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindows->Main.get()));
        ASSERT_TRUE(QTest::qWaitFor([this] { return Framed(*FWindows->Main); }, WmWaitMs));
    }
    void TearDown() override { FWindows.reset(); }
    bool Docked() const
    {
        const QRect main = FWindows->Main->frameGeometry();
        const QRect report = FWindows->Protocol->frameGeometry();
        return Framed(*FWindows->Protocol) && report.top() == main.bottom() + 1 && report.left() == main.left();
    }
    std::string Geometries() const
    {
        return "main " + Describe(FWindows->Main->frameGeometry()) + ", report " +
               Describe(FWindows->Protocol->frameGeometry());
    }
    std::unique_ptr<TProgramWindows> FWindows;
    TCountingDialogs FDialogs;
};

TEST_F(WmWindow, ReportSitsUnderTheMainWindowAndTheMainWindowIsActive)
{
    for (int start = 0; start < 5; ++start) {
        Start(true);
        EXPECT_TRUE(QTest::qWaitFor([this] { return Docked(); }, WmWaitMs)) << start << ": " << Geometries();
        EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == FWindows->Main.get(); }, WmWaitMs))
            << start << ": the main window is not active";
        // The pair centred as a whole, frames included.
        const QPoint centre = FWindows->Main->screen()->availableGeometry().center();
        const QRect pair = FWindows->Main->frameGeometry().united(FWindows->Protocol->frameGeometry());
        EXPECT_LE((pair.center() - centre).manhattanLength(), 2) << Geometries();
        FWindows->Main->move(FWindows->Main->pos() + QPoint(37, 23));
        EXPECT_TRUE(QTest::qWaitFor([this] { return Docked(); }, WmWaitMs)) << "after a move: " << Geometries();
        FWindows.reset();
    }
}

TEST_F(WmWindow, ReportCannotBeClosedAndHasNoTaskBarEntry)
{
    Start(true);
    ASSERT_TRUE(QTest::qWaitFor([this] { return Framed(*FWindows->Protocol); }, WmWaitMs));
    const QString id = QString::number(FWindows->Protocol->winId());
    // It belongs to the main window: no task-bar entry of its own, minimised with it.
    EXPECT_TRUE(RunX("xprop", {"-id", id, "WM_TRANSIENT_FOR"}).contains("window id"))
        << RunX("xprop", {"-id", id}).toStdString();
    // Alt+F4 on it, as a user would: the window manager asks it to close.
    RunX("xdotool", {"windowactivate", "--sync", id, "key", "--clearmodifiers", "alt+F4"});
    QTest::qWait(500);
    EXPECT_TRUE(FWindows->Protocol->isVisible()) << "the report window was closed";
}

TEST_F(WmWindow, OverviewIsAsTallAsTheMainWindowTheFirstTime)
{
    Start(false);
    int overview = -1;
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(QTest::qWaitFor([&] { return Framed(*FWindows->Info); }, WmWaitMs));
        QTest::qWait(200);  // a late frame would still change the height
        overview = FWindows->Info->frameGeometry().height();
        FWindows->Info->reject();
    });
    FWindows->Main->menInfoFirmware->trigger();
    EXPECT_EQ(overview, FWindows->Main->frameGeometry().height());
}

TEST_F(WmWindow, NoticeShowsItsWholeCaptionAndTheIconOfItsKind)
{
    Start(false);
    int width = 0;
    int caption = 0;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer::singleShot(0, [&] {
        // The box as soon as it is shown, framed or not: whether the window
        // manager has made it the active window yet is not the question.
        QMessageBox* box = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                        box = b;
                return box && Framed(*box);
            },
            WmWaitMs));
        if (!box)
            return;
        width = box->frameGeometry().width();
        caption = box->fontMetrics().horizontalAdvance(box->windowTitle());
        icon = box->icon();
        box->accept();
    });
    TQtDialogs dialogs;
    dialogs.Notice(FWindows->Main.get(), ApplicationTitle, "Process cancelled!", TNoticeKind::Warning);
    // The title bar also carries the window manager's buttons.
    EXPECT_GE(width, caption + 100);
    EXPECT_EQ(icon, QMessageBox::Warning);
}

TEST_F(WmWindow, PortListDropsDownWhileTheReportWindowIsActive)
{
    Start(true);
    ASSERT_TRUE(QTest::qWaitFor([this] { return Framed(*FWindows->Protocol); }, WmWaitMs));
    FWindows->Protocol->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == FWindows->Protocol.get(); }, WmWaitMs));
    EXPECT_TRUE(FWindows->Main->DropsDownOnDeviceChange());
}

// The same rules under every window manager, screen size and scale.
class WmTable : public WmWindow
{
protected:
    // A window's X id and a point of its title bar, in the screen's pixels.
    static QString Id(const QWidget& w) { return QString::number(w.winId()); }
    static QPoint TitlePoint(const QWidget& w)
    {
        const QRect frame = w.frameGeometry();
        const int title = w.geometry().top() - frame.top();
        const qreal ratio = w.devicePixelRatioF();
        return QPoint(static_cast<int>((frame.left() + frame.width() / 2) * ratio),
                      static_cast<int>((frame.top() + title / 2) * ratio));
    }
    // A window's frame once the window manager has stopped changing it (a
    // frame's size is known only after the first placement).
    static QRect Settled(const QWidget& w)
    {
        QRect last = w.frameGeometry();
        for (int i = 0; i < 50; ++i) {
            QTest::qWait(200);
            if (w.frameGeometry() == last)
                break;
            last = w.frameGeometry();
        }
        return last;
    }
    bool Holds()
    {
        return QTest::qWaitFor([this] { return PairHolds(*FWindows->Main, *FWindows->Protocol); }, WmWaitMs);
    }
};

// A worker that never ends: the run stays busy, as one that has started.
TCommThread* IdleWorker(const TLinkContext&, int32_t, const std::string&)
{
    return nullptr;
}

TEST_F(WmTable, PairStaysOnScreenAndTheMainWindowIsActive)
{
    for (int start = 0; start < 3; ++start) {
        Start(true);
        EXPECT_TRUE(Holds()) << start << ": " << PairHolds(*FWindows->Main, *FWindows->Protocol).message();
        EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == FWindows->Main.get(); }, WmWaitMs))
            << start << ": the active window is "
            << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");
        FWindows.reset();
    }
    // Moved to the screen's corners, as a user drags it.
    Start(true);
    const QRect work = FWindows->Main->screen()->availableGeometry();
    for (const QPoint& to : {work.bottomRight(), work.bottomLeft(), work.topLeft(), work.center()}) {
        FWindows->Main->move(to - QPoint(FWindows->Main->frameGeometry().width() / 2, 40));
        QTest::qWait(300);
        EXPECT_TRUE(Holds()) << "moved to " << to.x() << "," << to.y() << ": "
                             << PairHolds(*FWindows->Main, *FWindows->Protocol).message();
    }
}

TEST_F(WmTable, ReportCannotBeMaximised)
{
    Start(true);
    ASSERT_TRUE(Holds()) << PairHolds(*FWindows->Main, *FWindows->Protocol).message();
    const QRect before = Settled(*FWindows->Protocol);
    // A pager's request to the window manager, and a double click on the title bar.
    RunX("wmctrl", {"-i", "-r", Id(*FWindows->Protocol), "-b", "add,maximized_vert,maximized_horz"});
    QTest::qWait(500);
    const QPoint title = TitlePoint(*FWindows->Protocol);
    RunX("xdotool", {"mousemove", QString::number(title.x()), QString::number(title.y()), "click", "--repeat", "2",
                     "--delay", "80", "1"});
    QTest::qWait(500);
    EXPECT_TRUE(Holds()) << PairHolds(*FWindows->Main, *FWindows->Protocol).message();
    // Its size stays; at scale 2 a frame's odd device pixels round to one
    // logical pixel either way, once the window manager redraws it.
    const QSize after = Settled(*FWindows->Protocol).size();
    EXPECT_TRUE(std::abs(after.width() - before.width()) <= 2 && std::abs(after.height() - before.height()) <= 2)
        << Describe(before) << " became " << Describe(FWindows->Protocol->frameGeometry());
}

// The keyboard through the window manager: a mnemonic, and Return on the
// focused Update button.
TEST_F(WmTable, KeysReachTheControls)
{
    Start(true, &IdleWorker);
    ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == FWindows->Main.get(); }, WmWaitMs));
    const QString id = Id(*FWindows->Main);
    RunX("xdotool", {"key", "--clearmodifiers", "alt+o"});
    EXPECT_TRUE(QTest::qWaitFor([this] { return FWindows->Main->chkReadInfoOnly->isChecked(); }, WmWaitMs))
        << "Alt+O did not check Read info only";
    FWindows->Main->btnProg->setFocus();
    RunX("xdotool", {"key", "--clearmodifiers", "Return"});
    EXPECT_TRUE(QTest::qWaitFor([this] { return FWindows->Main->Busy(); }, WmWaitMs)) << "Return did not press Update";
    FWindows->Main->StopRun(1000);
}

TEST_F(WmTable, OverviewOpensOnTheScreen)
{
    Start(false);
    const QRect work = FWindows->Main->screen()->availableGeometry();
    FWindows->Main->move(work.topLeft() + QPoint(work.width() / 3, 0));
    QTest::qWait(300);
    QRect overview;
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(QTest::qWaitFor([&] { return Framed(*FWindows->Info); }, WmWaitMs));
        QTest::qWait(300);
        overview = FWindows->Info->frameGeometry();
        FWindows->Info->reject();
    });
    FWindows->Main->menInfoFirmware->trigger();
    EXPECT_TRUE(work.contains(overview)) << "work area " << Describe(work) << ", overview " << Describe(overview);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
