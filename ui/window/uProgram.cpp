#include "ui/window/uProgram.h"

TProgramWindows::~TProgramWindows()
{
    // The overview is a child of the main window and the report is owned by
    // it: they go first.
    Protocol.reset();
    Info.reset();
    Main.reset();
}

std::unique_ptr<TProgramWindows> StartWindows(const TMainWindowEnv& env)
{
    auto windows = std::make_unique<TProgramWindows>();
    windows->Main = std::make_unique<TfrmMain>(env);
    windows->Info = std::make_unique<TfrmInfo>(windows->Main.get());
    windows->Main->CentreOnScreen();
    windows->Main->show();
    windows->Protocol = std::make_unique<TfrmProtocol>(*windows->Main, windows->Main->Session().Settings().AccessLevel);
    windows->Main->SetWindows(windows->Info.get(), windows->Protocol.get());
    // The report window is shown last; the user works in the main window.
    windows->Main->activateWindow();
    windows->Main->raise();
    return windows;
}
