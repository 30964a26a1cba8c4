// Program start of the window: the worker class, the three windows in their
// order, the message loop.
#include "run/history/uHistory.h"
#include "ui/window/uProgram.h"

#include <QApplication>
#include <QIcon>
#include <QScreen>
#include <cstdlib>

int main(int argc, char** argv)
{
    EnsureStandardDescriptors();
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(":/kvt500_up_date.png"));
    QApplication::setDesktopFileName("kvt500_up_date");

    TMainWindowEnv env;
    for (int i = 0; i < argc; ++i)
        env.Args.emplace_back(argv[i]);
    env.InternalMode = IsInternalMode();
    env.HistoryFolder = DefaultHistoryFolder();
    env.ProgramDir = QCoreApplication::applicationDirPath().toStdString();
    auto windows = StartWindows(env);
    TfrmMain& frmMain = *windows->Main;

    int rc = app.exec();
    // A run still going when the window closes is told to stop; it closes its
    // port at its next try, before the process goes.
    // A worker stuck in a driver call past the wait would post into the
    // window's sink after it is destroyed: end without destructors then, and
    // let the system close the port.
    if (!frmMain.StopRun(3000))
        std::_Exit(rc);
    return rc;
}
