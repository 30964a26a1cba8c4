// The sink of the Win32 window: the worker's notifications as posted
// messages to the main window, in posting order.
#include "win/uWinCommon.h"
#include "win/uWinMain.h"

using namespace winface;

void TWinSink::Attach(HWND hWindow)
{
    std::lock_guard<std::mutex> guard(FLock);
    FTarget = hWindow;
}

void TWinSink::Post(uint32_t nCode, int32_t iValue)
{
    std::lock_guard<std::mutex> guard(FLock);
    if (FTarget)
        PostMessageW(FTarget, WM_KVT_NOTIFY, nCode, static_cast<LPARAM>(iValue));
}
