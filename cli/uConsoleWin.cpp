#include "cli/uConsolePlatform.h"

#include "run/platform/uPlatformWin.h"

#include <windows.h>

#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

void (*InterruptHandler)(TInterrupt) = nullptr;

// The system ends the process when this returns from a closed console
// window (or a log-off, a shutdown), and at the latest some 5 s later: a
// closed window cancels as a hangup does, and the handler waits while the
// run ends and gives the port back.
constexpr DWORD ClosingGraceMs = 4500;

// The handler gets Ctrl-C and Ctrl-Break as Interrupt, the three closing events as Hangup. FALSE
// passes an unknown event on to the next handler; TRUE keeps the system's default handler, which
// would end the process, from running.
BOOL WINAPI OnControl(DWORD nType)
{
    const bool closing = nType == CTRL_CLOSE_EVENT || nType == CTRL_LOGOFF_EVENT || nType == CTRL_SHUTDOWN_EVENT;
    if (nType != CTRL_C_EVENT && nType != CTRL_BREAK_EVENT && !closing)
        return FALSE;
    if (InterruptHandler)
        InterruptHandler(closing ? TInterrupt::Hangup : TInterrupt::Interrupt);
    // Returning from a closing event lets the system end the process, so this thread sleeps while
    // the others go on. If the run ends sooner, the process exits without waiting for the sleep.
    if (closing)
        Sleep(ClosingGraceMs);
    return TRUE;
}

}  // namespace

namespace
{

HANDLE StreamHandle(TStream stream)
{
    return GetStdHandle(stream == TStream::Input    ? STD_INPUT_HANDLE
                        : stream == TStream::Output ? STD_OUTPUT_HANDLE
                                                    : STD_ERROR_HANDLE);
}

}  // namespace

// GetConsoleMode succeeds on console handles alone, so a file, a pipe or a missing stream counts
// as no terminal.
bool IsTerminal(TStream stream)
{
    DWORD mode = 0;
    return GetConsoleMode(StreamHandle(stream), &mode) != 0;
}

const char* const PortOptionHelp = R"(the COM port of the logger, for example COM5, or a
                  network serial server's: rfc2217://HOST:PORT or
                  socket://HOST:PORT; without it the one USB serial port
                  found is used)";
const char* const ListPortsHelp = R"(list every COM port with its name and, for USB ones,
                  vendor, product and serial number, and exit)";
const char* const CancelHelp = R"(Ctrl-C (or closing the console
window) cancels the run; a second Ctrl-C quits at once, giving the port
back first.)";
const char* const CancelledExitHelp = R"(cancelled (Ctrl-C or a closed console window; with several
       ports, all of them))";
const char* const QuitExitHelp = "a second Ctrl-C";
std::string JsonDocHelp()
{
    return "json-output.md beside kvt500-update.exe";
}
const char* const InternalModeHelp = R"(The internal mode is on when the registry value "intern" under
HKEY_CURRENT_USER\Software\Veloran\Kvt is 8209 (a DWORD, a QWORD or a string).)";

bool IsPipe(TStream stream)
{
    return GetFileType(StreamHandle(stream)) == FILE_TYPE_PIPE;
}

// Volume serial number and file index together identify an open file, whatever handle it was
// reached by. If either query fails the answer is false, so streams that can't be compared count
// as different.
bool SameFile(TStream a, TStream b)
{
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    return GetFileInformationByHandle(StreamHandle(a), &ia) && GetFileInformationByHandle(StreamHandle(b), &ib) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

// argv comes in the ANSI code page, where characters outside it are already lost, so the arguments
// are split again from the wide command line. argc and argv serve when that split fails.
std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i)
        args.push_back(Utf8FromWide(wide[i]));
    // The pointers and their strings are one block, freed by this single call.
    LocalFree(wide);
    return args;
}

bool WriteText(TStream stream, std::string_view sText)
{
    if (!IsTerminal(stream))
        return WriteBytes(stream, sText);
    // WriteConsoleW bypasses the C library's buffer. Text still waiting there has to go out first,
    // or it would appear after this one.
    std::fflush(stream == TStream::Error ? stderr : stdout);
    const std::wstring text = WideFromUtf8(std::string(sText));
    DWORD written = 0;
    return WriteConsoleW(StreamHandle(stream), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0;
}

bool EnableEscapes()
{
    const HANDLE h = StreamHandle(TStream::Error);
    DWORD mode = 0;
    if (!GetConsoleMode(h, &mode))
        return false;
    // Already on, so the mode needs no change. Otherwise a console that doesn't know the flag
    // refuses it, and false makes BarEraser fall back to blanks.
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)
        return true;
    return SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

size_t TerminalWidth()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    // srWindow is the visible part, not the whole scroll buffer, and its edges are inclusive:
    // columns 0 to 119 make 119 - 0 + 1 = 120. When standard error is no console, 80 is assumed.
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    return 80;
}

size_t TableWidth(TStream stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(StreamHandle(stream), &info))
        return 0;
    return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

size_t TerminalHeight()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return static_cast<size_t>(info.srWindow.Bottom - info.srWindow.Top + 1);
    return 24;
}

void InstallInterruptHandler(void (*pHandler)(TInterrupt))
{
    // Stored before OnControl is registered, so an event that arrives at once already finds it.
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
    // Written straight to the handle, past the C library's buffers and their locks, which the
    // interrupted code may hold. The bytes aren't converted as in WriteText.
    WriteFile(StreamHandle(TStream::Error), sText, static_cast<DWORD>(nLength), &written, nullptr);
}

void QuitNow(int iStatus)
{
    // Ends the process without running atexit handlers or destructors of static objects, which
    // could wait for a thread still at work.
    std::_Exit(iStatus);
}

namespace
{

void WaitForAKey()
{
    // A new console window may show itself only after the program started.
    const HWND window = GetConsoleWindow();
    if (!window || !IsWindowVisible(window))
        return;
    WriteText(TStream::Error, "\nPress a key to close this window.");
    const HANDLE in = StreamHandle(TStream::Input);
    FlushConsoleInputBuffer(in);
    INPUT_RECORD record{};
    DWORD read = 0;
    while (ReadConsoleInputW(in, &record, 1, &read) && read == 1)
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)
            break;
}

}  // namespace

void HoldOwnConsoleAtExit()
{
    // Started from a shell, the shell shares the console; from Explorer the
    // program is its only process. Input from a file or pipe has no key to
    // wait for, and a hidden console (a deployment tool's, wine's on a
    // terminal) nobody to press one.
    DWORD processes[2] = {};
    if (GetConsoleProcessList(processes, 2) == 1 && IsTerminal(TStream::Input) && IsTerminal(TStream::Error))
        std::atexit(WaitForAKey);
}
