#include "uConsolePlatform.h"

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace
{

void (*InterruptHandler)() = nullptr;

BOOL WINAPI OnControl(DWORD nType)
{
    if (nType != CTRL_C_EVENT && nType != CTRL_BREAK_EVENT)
        return FALSE;
    if (InterruptHandler)
        InterruptHandler();
    return TRUE;
}

}  // namespace

bool IsTerminal(TStream stream)
{
    FILE* f = stream == TStream::Input ? stdin : stream == TStream::Output ? stdout : stderr;
    return _isatty(_fileno(f)) != 0;
}

size_t TerminalWidth()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    return 80;
}

std::tm LocalTime(std::time_t tNow)
{
    std::tm t{};
    localtime_s(&t, &tNow);
    return t;
}

std::tm UtcTime(std::time_t tNow)
{
    std::tm t{};
    gmtime_s(&t, &tNow);
    return t;
}

void InstallInterruptHandler(void (*pHandler)())
{
    InterruptHandler = pHandler;
    SetConsoleCtrlHandler(OnControl, TRUE);
}

void IgnoreBrokenPipe()
{
    // Windows raises no signal for a closed pipe; the write just fails.
}

void SayFromInterrupt(const char* sText, size_t nLength)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), sText, static_cast<DWORD>(nLength), &written, nullptr);
}

void QuitNow(int iStatus)
{
    std::_Exit(iStatus);
}
