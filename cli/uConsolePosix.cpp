#include "uConsolePlatform.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{

void (*InterruptHandler)() = nullptr;

void OnSignal(int)
{
    if (InterruptHandler)
        InterruptHandler();
}

}  // namespace

bool IsTerminal(TStream stream)
{
    return isatty(stream == TStream::Input ? 0 : stream == TStream::Output ? 1 : 2) != 0;
}

size_t TerminalWidth()
{
    winsize ws{};
    if (ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 80;
}

std::tm LocalTime(std::time_t tNow)
{
    std::tm t{};
    localtime_r(&tNow, &t);
    return t;
}

std::tm UtcTime(std::time_t tNow)
{
    std::tm t{};
    gmtime_r(&tNow, &t);
    return t;
}

void InstallInterruptHandler(void (*pHandler)())
{
    InterruptHandler = pHandler;
    struct sigaction sa {
    };
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
}

void IgnoreBrokenPipe()
{
    signal(SIGPIPE, SIG_IGN);
}

void SayFromInterrupt(const char* sText, size_t nLength)
{
    [[maybe_unused]] ssize_t n = write(2, sText, nLength);
}

void QuitNow(int iStatus)
{
    _exit(iStatus);
}
