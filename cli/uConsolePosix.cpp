/*
 * Answers the console's questions through POSIX calls on descriptors 0, 1 and 2, and turns signals
 * into TInterrupt values. SIGINT, SIGTERM and SIGHUP share one handler, which passes them to the
 * function InstallInterruptHandler stored. Ordinary text goes unchanged to WriteBytes, while words
 * from the interrupt handler bypass stdio. Where a size or a path can't be found, a fixed default
 * is returned instead of an error.
 */
#include "cli/uConsolePlatform.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{

void (*InterruptHandler)(TInterrupt) = nullptr;

void OnSignal(int iSignal)
{
    if (InterruptHandler)
        InterruptHandler(iSignal == SIGHUP    ? TInterrupt::Hangup
                         : iSignal == SIGTERM ? TInterrupt::Terminate
                                              : TInterrupt::Interrupt);
}

}  // namespace

bool IsTerminal(TStream stream)
{
    return isatty(stream == TStream::Input ? 0 : stream == TStream::Output ? 1 : 2) != 0;
}

const char* const PortOptionHelp = R"(the serial port of the logger, for example /dev/ttyUSB0,
                  or a network serial server's: rfc2217://HOST:PORT or
                  socket://HOST:PORT; without it the one USB serial port
                  found is used)";
const char* const ListPortsHelp = "list the serial ports of USB serial converters and exit";
const char* const CancelHelp = R"(Ctrl-C (or SIGTERM, SIGHUP)
cancels the run; a second Ctrl-C or a SIGTERM quits at once, giving the
port back first (a closed terminal's hangups count once).)";
const char* const CancelledExitHelp = R"(cancelled (Ctrl-C, SIGTERM or SIGHUP; with several ports, all of
       them))";
const char* const QuitExitHelp = "a second Ctrl-C, or a SIGTERM after a first signal";
std::string JsonDocHelp()
{
    // Installed beside the package's program; a program run from its build
    // tree names the source's copy instead, which is the one it describes.
    const char* const installed = "/usr/share/doc/kvt500-update/json-output.md.gz";
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // A failed readlink gives -1, which must not reach the size_t cast below.
    if (n <= 0 || access(installed, R_OK) == 0)
        return installed;
    const std::string exe(self, static_cast<size_t>(n));
    const std::string prefix = exe.substr(0, exe.rfind('/'));
    // Cuts the program's name, then its directory: /opt/kvt/bin/tool gives /opt/kvt/bin, then
    // /opt/kvt, to which the share path is added.
    const std::string beside = prefix.substr(0, prefix.rfind('/')) + "/share/doc/kvt500-update/json-output.md.gz";
    if (access(beside.c_str(), R_OK) == 0)
        return beside;
#ifdef KVT_SOURCE_DIR
    if (const std::string source = KVT_SOURCE_DIR "/docs/json-output.md"; access(source.c_str(), R_OK) == 0)
        return source;
#endif
    // Readable or not, the installed path is named, so the help text never has a gap here.
    return installed;
}
const char* const InternalModeHelp = R"(The internal mode is on when the user setting "intern" of Veloran/Kvt is
8209: intern=8209 under [General] in ~/.config/Veloran/Kvt.conf.)";

namespace
{

int Fd(TStream stream)
{
    return stream == TStream::Input ? 0 : stream == TStream::Output ? 1 : 2;
}

}  // namespace

bool IsPipe(TStream stream)
{
    struct stat st {
    };
    return fstat(Fd(stream), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool SameFile(TStream a, TStream b)
{
    struct stat sa {
    }, sb{};
    // Inode numbers are unique only within one device, so both must match. The character device
    // test also makes two streams into /dev/null count as different.
    return fstat(Fd(a), &sa) == 0 && fstat(Fd(b), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino &&
           !S_ISCHR(sa.st_mode);  // two descriptors of one terminal are the usual case, not a redirection
}

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

bool WriteText(TStream stream, std::string_view sText)
{
    return WriteBytes(stream, sText);
}

bool EnableEscapes()
{
    // Nothing is tested here: TConsoleView and TProgressBoard ask only after ProgressLineWanted
    // has ruled out a "dumb" terminal.
    return true;
}

size_t TerminalWidth()
{
    winsize ws{};
    if (ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 80;
}

size_t TableWidth(TStream stream)
{
    const int fd = stream == TStream::Output ? 1 : 2;
    if (!isatty(fd))
        return 0;
    winsize ws{};
    // A terminal of unknown width gets 80, since 0 would mean lines of any length.
    return ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
}

size_t TerminalHeight()
{
    winsize ws{};
    if (ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0)
        return ws.ws_row;
    return 24;
}

void InstallInterruptHandler(void (*pHandler)(TInterrupt))
{
    // Stored before the signals are hooked up, so that the first one already finds it.
    InterruptHandler = pHandler;
    struct sigaction sa {
    };
    // The zeroed flags keep OnSignal installed after a signal, so a second Ctrl-C arrives too.
    sa.sa_handler = OnSignal;
    // A terminal closed under the run (SIGHUP) and a service manager's stop
    // (SIGTERM) end it as Ctrl-C does: cancelled, the port given back.
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

void IgnoreBrokenPipe()
{
    // The write then fails with EPIPE, which WriteBytes doesn't record as an output failure.
    signal(SIGPIPE, SIG_IGN);
}

void SayFromInterrupt(const char* sText, size_t nLength)
{
    // write is async-signal-safe, which stdio is not.
    [[maybe_unused]] ssize_t n = write(2, sText, nLength);
}

void QuitNow(int iStatus)
{
    // Skips atexit handlers and stdio's flush; WriteBytes has already flushed its own text.
    _exit(iStatus);
}

void HoldOwnConsoleAtExit()
{
    // A terminal's window belongs to its shell, which stays when we end.
}
