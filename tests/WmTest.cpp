// The window as a user meets it: under a real window manager (openbox on
// Xvfb), with frames and title bars, started as the program starts it and not
// moved before it is looked at. Run by scripts/with-openbox.sh.
#include "uDialogs.h"
#include "uProgram.h"
#include "uSettings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>

namespace
{

// Bounded waits for what the window manager does in its own time.
constexpr int WmWaitMs = 3000;

bool Framed(const QWidget& w)
{
    return w.isVisible() && w.frameGeometry() != w.geometry();
}

std::string Describe(const QRect& r)
{
    return std::to_string(r.left()) + "," + std::to_string(r.top()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

QString RunX(const QString& sProgram, const QStringList& args)
{
    QProcess p;
    p.start(sProgram, args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

class WmWindow : public ::testing::Test
{
protected:
    void Start(bool bInternal)
    {
        ResetSettings();
        TMainWindowEnv env;
        env.Args = {"/opt/kvt/kvt500_up_date"};
        env.InternalMode = bInternal;
        FWindows = StartWindows(env);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindows->Main.get()));
        ASSERT_TRUE(QTest::qWaitFor([this] { return Framed(*FWindows->Main); }, WmWaitMs));
    }
    void TearDown() override
    {
        FWindows.reset();
        ResetSettings();
    }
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
};

TEST_F(WmWindow, ReportSitsUnderTheMainWindowAndTheMainWindowIsActive)
{
    for (int start = 0; start < 5; ++start) {
        Start(true);
        EXPECT_TRUE(QTest::qWaitFor([this] { return Docked(); }, WmWaitMs)) << start << ": " << Geometries();
        EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == FWindows->Main.get(); }, WmWaitMs))
            << start << ": the main window is not active";
        // Centred as a whole, frame included.
        const QPoint centre = FWindows->Main->screen()->availableGeometry().center();
        EXPECT_LE((FWindows->Main->frameGeometry().center() - centre).manhattanLength(), 2)
            << Describe(FWindows->Main->frameGeometry());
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

TEST_F(WmWindow, NoticeShowsItsWholeCaption)
{
    Start(false);
    int width = 0;
    int caption = 0;
    QTimer::singleShot(0, [&] {
        QWidget* box = nullptr;
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return (box = QApplication::activeModalWidget()) && Framed(*box); }, WmWaitMs));
        if (!box)
            return;
        width = box->frameGeometry().width();
        caption = box->fontMetrics().horizontalAdvance(box->windowTitle());
        static_cast<QDialog*>(box)->accept();
    });
    TQtDialogs dialogs;
    dialogs.Notice(FWindows->Main.get(), ApplicationTitle, "Process cancelled!");
    // The title bar also carries the window manager's buttons.
    EXPECT_GE(width, caption + 100);
}

TEST_F(WmWindow, PortListDropsDownWhileTheReportWindowIsActive)
{
    Start(true);
    ASSERT_TRUE(QTest::qWaitFor([this] { return Framed(*FWindows->Protocol); }, WmWaitMs));
    FWindows->Protocol->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == FWindows->Protocol.get(); }, WmWaitMs));
    EXPECT_TRUE(FWindows->Main->DropsDownOnDeviceChange());
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
