// The program start of the window: the main window, the overview and the
// report window, in this order, placed as the user first sees them.
#pragma once

#include "ui/window/uInfo.h"
#include "ui/window/uMain.h"
#include "ui/window/uProtocol.h"

#include <memory>

struct TProgramWindows {
    std::unique_ptr<TfrmMain> Main;
    std::unique_ptr<TfrmInfo> Info;
    std::unique_ptr<TfrmProtocol> Protocol;
    ~TProgramWindows();
};

// Creates and shows the windows; the main window's frame is centred on its
// screen and it is the active window.
std::unique_ptr<TProgramWindows> StartWindows(const TMainWindowEnv& env);
