// kvt500-update: one firmware update from the command line, with the same
// engine, notification handling and automatic restarts as the window.
#include "uCommThread.h"
#include "uFWVersions.h"
#include "uKVT500CommThread.h"
#include "uKvtData.h"
#include "uNotifyHandler.h"
#include "uPlatform.h"
#include "uSettings.h"

#include <getopt.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

namespace
{

constexpr int ExitUsage = 2;

const char* const Usage = R"(Usage: kvt500-update --port PATH [options] [switches]

Brings the firmware of a KVT500 data logger up to date over a serial port,
as the Update button of the window does.

Options:
  --port PATH     the serial port of the logger, for example /dev/ttyUSB0
  --info-only     identify the logger and choose the image, write nothing
                  (internal mode, as the "Read info only" check box)
  --file PATH     update from a firmware file (internal mode with f:+ only);
                  the whole file is checked before the logger is touched
  --yes           answer Yes to the confirmation question
  --retries N     give up after N automatic restarts (default 5; 0: never)
  --list-ports    list the serial ports of USB serial converters and exit
  --overview      list the built-in firmware images and exit; with --file,
                  the file's header first
  -h, --help      this text
  -V, --version   the program's name and version

Switches (as for the window; the value is "+" or "-"):
  mf:+            format the measurement memory after the update (mf:- off)
  cc:-            do not compare the stored class      (internal mode only)
  cp:-            do not compare the platform          (internal mode only)
  cf:-            allow any application, not only KVT500 (internal mode only)
  f:+             allow updates from a firmware file   (internal mode only)

The internal mode is on when the user setting "intern" of Veloran/Kvt is
8209 (on Linux: intern=8209 in ~/.config/Veloran/Kvt.conf).

Standard output carries the report, one time-stamped line per step; notices,
hints and the progress line go to standard error. Ctrl-C cancels the run; a
second Ctrl-C quits at once.

Exit status:
    0  the update succeeded (with --info-only: the logger was identified and
       an image chosen)
    1  the question was answered No, or a failure without a code
    2  wrong usage, or a firmware file that cannot be loaded; nothing was sent
   10  the serial port is not ready (missing, in use, no permission)
   11  the serial port failed during the run
   20  cancelled
   30  the logger stayed silent through every automatic restart
   40  no update is available for this logger (it did not switch to its
       bootloader, or is not a KVT500)
   42  the image's last line is wrong
   43  a line of the image is no valid record
   44  the logger's echo of a line kept failing through every restart
   45  the update was not successful (the logger's class after it is wrong)
   46  the logger transmitted an invalid answer
   47  no image fits the logger
   60  formatting the measurement memory failed
  130  a second Ctrl-C
)";

constexpr int ExitDeclined = 1;
constexpr int DefaultRetries = 5;
constexpr const char* ProgramVersion = KVT500_VERSION;

// Every Ctrl-C so far; a run started after the first one starts cancelled,
// so that no restart can undo it.
std::atomic<int> Interrupts{0};

void OnInterrupt(int)
{
    if (Interrupts.fetch_add(1) >= 1)
        _exit(130);
    CancelRequested = true;
    const char msg[] = "\nCancelling... (Ctrl-C again to quit at once)\n";
    [[maybe_unused]] ssize_t n = write(2, msg, sizeof msg - 1);
}

std::string TimeStamp()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H-%M-%S", &local);
    return buf;
}

class TConsoleView : public TWorkerView
{
public:
    TConsoleView(std::string sPort, bool bInfoOnly, TNotifySink& sink, int iRetries)
        : FPort(std::move(sPort)), FInfoOnly(bInfoOnly), FSink(sink), FRetries(iRetries), FBar(BarWanted())
    {
        // A person at a terminal that shows both streams reads each final
        // message once: as its report line.
        FNoticeRepeatsReport = isatty(1) && isatty(2);
    }

    // Why the next StartUpdate would be an automatic restart: ntCommRetry (30)
    // or the programming error (44); 0 for none.
    void SetRestartReason(int iReason) { FRestartReason = iReason; }
    // The error the command gave up with, 0 while it has not.
    int GaveUp() const { return FGaveUp; }
    int Restarts() const { return FRestarts; }

    void AddToReport(const std::string& sText) override
    {
        ClearBar();
        // A reader that went away (a closed pipe) costs the report, not the run.
        std::printf("%s -> %s\n", TimeStamp().c_str(), sText.c_str());
        std::fflush(stdout);
        FLastReport = sText;
        DrawBar();
    }
    void SetStatus(const std::string& sText) override
    {
        FStatus = sText;
        DrawBar();
    }
    void ShowNotice(const std::string& sText, const std::string& sHint) override
    {
        ClearBar();
        if (!FNoticeRepeatsReport || sText != FLastReport)
            std::fprintf(stderr, "%s\n", sText.c_str());
        if (!sHint.empty())
            std::fprintf(stderr, "hint: %s\n", sHint.c_str());
        DrawBar();
    }
    void UpdateFinished() override
    {
        FBusy = false;
        FTitle = ApplicationTitle;
    }
    void StartUpdate(int32_t iCmd) override
    {
        if (FRestartReason != 0 && FRetries > 0 && FRestarts >= FRetries) {
            FGaveUp = FRestartReason;
            FBusy = false;
            return;
        }
        if (FRestartReason != 0)
            ++FRestarts;
        const std::string text = Format("Start at serial port \"%s\"", FPort.c_str());
        AddToReport(text);
        SetStatus(text);
        ReadInfoOnly = FInfoOnly;
        SetProgressPosition(0);
        FBusy = true;
        FStarted = std::chrono::steady_clock::now();
        CancelRequested = Interrupts.load() > 0;
        TLinkContext context{&FSink, &SystemClock(), &OpenComPort};
        CommThreadClass.load()(context, iCmd, FPort);
    }
    void SetProgressPosition(int iPercent) override
    {
        FProgress = iPercent;
        DrawBar();
    }
    int ProgressPosition() const override { return FProgress; }
    void SetApplicationTitle(const std::string& sTitle) override { FTitle = sTitle; }
    void Alert() override
    {
        if (FBar)
            std::fputs("\a", stderr);
    }
    std::string PortText() const override { return FPort; }

    bool Busy() const { return FBusy; }
    void FinishBar()
    {
        ClearBar();
        FBar = false;
    }

private:
    void ClearBar()
    {
        if (FBar && FBarShown) {
            std::fputs("\r\033[K", stderr);
            FBarShown = false;
        }
    }
    static bool BarWanted()
    {
        const char* term = std::getenv("TERM");
        return isatty(2) != 0 && !(term && std::strcmp(term, "dumb") == 0);
    }
    static size_t TerminalWidth()
    {
        winsize ws{};
        if (ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
            return ws.ws_col;
        return 80;
    }
    static std::string Clock(long nSeconds)
    {
        char buf[48];
        std::snprintf(buf, sizeof buf, "%ld:%02ld", nSeconds / 60, nSeconds % 60);
        return buf;
    }
    // One line that never wraps: bar, percentage, elapsed, rate, time left,
    // then the status, all cut to the terminal's width.
    void DrawBar()
    {
        if (!FBar || !FBusy)
            return;
        constexpr int Width = 20;
        const int filled = FProgress * Width / 100;
        const long elapsed = static_cast<long>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - FStarted).count());
        std::string line = "[" + std::string(static_cast<size_t>(filled), '#') +
                           std::string(static_cast<size_t>(Width - filled), '.') + "] " + std::to_string(FProgress) +
                           "%  " + Clock(elapsed);
        if (FProgress > 0 && FProgress < 100 && elapsed > 0) {
            const double rate = FProgress * 60.0 / static_cast<double>(elapsed);
            const long left = static_cast<long>(static_cast<double>(elapsed) * (100 - FProgress) / FProgress);
            char buf[64];
            std::snprintf(buf, sizeof buf, "  %.0f%%/min  %s left", rate, Clock(left).c_str());
            line += buf;
        }
        line += "  " + FStatus;
        const size_t width = TerminalWidth();
        if (line.size() >= width)
            line.resize(width > 1 ? width - 1 : 0);
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        std::fflush(stderr);
        FBarShown = true;
    }

    std::string FPort;
    bool FInfoOnly;
    TNotifySink& FSink;
    int FRetries;
    int FRestarts = 0;
    int FRestartReason = 0;
    int FGaveUp = 0;
    bool FNoticeRepeatsReport = false;
    std::string FLastReport;
    std::chrono::steady_clock::time_point FStarted = std::chrono::steady_clock::now();
    bool FBar;
    bool FBarShown = false;
    bool FBusy = false;
    int FProgress = 0;
    std::string FStatus;
    std::string FTitle = ApplicationTitle;
};

bool Confirm(const std::vector<std::string>& lines, bool bYes)
{
    if (bYes)
        return true;
    for (const auto& l : lines)
        std::fprintf(stderr, "%s\n", l.c_str());
    std::fprintf(stderr, "[y/N] ");
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

void PrintOverview()
{
    struct TRow {
        std::string Cells[6];
    };
    std::vector<TRow> rows = {{{"Firmware", "Version", "Platform", "Print", "Date", "BL"}}};
    auto add = [&rows](const TBl3FileHeader& h) {
        rows.push_back(
            {{ClassName(h.kvt_class), Format("%d.%.2d", h.kvt_verH, h.kvt_verL), PlatformName(h.kvt_platform),
              PrintName(h.kvt_print), h.kvt_date, Format("%d.%d", h.kvt_bl, h.kvt_bl_ver)}});
    };
    if (SelectedImage.load() == 0)
        add(GetImageHeader(0));
    for (int n = BuiltInImageCount(); n >= 1; --n)
        add(GetImageHeader(n));
    size_t width[6] = {};
    for (const auto& r : rows)
        for (int c = 0; c < 6; ++c)
            width[c] = std::max(width[c], r.Cells[c].size());
    for (const auto& r : rows) {
        std::string line;
        for (int c = 0; c < 6; ++c) {
            line += r.Cells[c];
            if (c < 5)
                line += std::string(width[c] - r.Cells[c].size() + 2, ' ');
        }
        std::printf("%s\n", line.c_str());
    }
}

[[noreturn]] void UsageError(const std::string& sMessage)
{
    std::fprintf(stderr, "kvt500-update: %s\nTry kvt500-update --help\n", sMessage.c_str());
    std::exit(ExitUsage);
}

// Each switch is a known prefix and "+" or "-"; the internal-mode ones need
// that mode. The window ignores what it does not understand; a script that
// mistyped a switch must hear of it.
void CheckSwitch(const std::string& sArg, bool bInternal)
{
    const auto colon = sArg.find(':');
    std::string prefix = sArg.substr(0, colon);
    for (char& c : prefix)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string value = sArg.substr(colon + 1);
    static const char* const Known[] = {"mf", "cc", "cp", "cf", "f"};
    if (std::find(std::begin(Known), std::end(Known), prefix) == std::end(Known)) {
        if (prefix == "port")
            UsageError("unknown switch \"" + sArg + "\"; give the port with --port");
        UsageError("unknown switch \"" + sArg + "\"");
    }
    if (value != "+" && value != "-")
        UsageError("the switch \"" + sArg + "\" needs the value + or -");
    if (prefix != "mf" && !bInternal)
        UsageError("the switch \"" + sArg + "\" needs the internal mode");
}

int ParseRetries(const char* sText)
{
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(sText, &end, 10);
    if (errno != 0 || end == sText || *end != '\0' || n < 0 || n > 1000000)
        UsageError(std::string("--retries needs a number from 0 on, not \"") + sText + "\"");
    return static_cast<int>(n);
}

// What the user can do when the command gave up after its restarts; the
// hints of a run's own end come with its notice.
std::string GiveUpHint(int iExit, int iRetries)
{
    if (iExit == erNoAnswer)
        return "The logger did not answer in " + std::to_string(iRetries + 1) +
               " runs: check the cable and the logger's power, and that this is the logger's port.";
    return "The logger echoed a line wrongly in " + std::to_string(iRetries + 1) +
           " runs and waits in its bootloader: check the cable, then run the update again.";
}

}  // namespace

int main(int argc, char** argv)
{
    enum { oPort = 256, oInfoOnly, oFile, oYes, oListPorts, oOverview, oRetries, oHelp = 'h', oVersion = 'V' };
    static const option options[] = {
        {"port", required_argument, nullptr, oPort},       {"info-only", no_argument, nullptr, oInfoOnly},
        {"file", required_argument, nullptr, oFile},       {"yes", no_argument, nullptr, oYes},
        {"retries", required_argument, nullptr, oRetries}, {"list-ports", no_argument, nullptr, oListPorts},
        {"overview", no_argument, nullptr, oOverview},     {"help", no_argument, nullptr, oHelp},
        {"version", no_argument, nullptr, oVersion},       {nullptr, 0, nullptr, 0},
    };
    std::string port;
    std::string file;
    bool infoOnly = false;
    bool yes = false;
    bool listPorts = false;
    bool overview = false;
    bool portGiven = false;
    int retries = DefaultRetries;
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, ":hV", options, nullptr)) != -1) {
        switch (opt) {
        case oPort:
            if (portGiven)
                UsageError("--port is given twice");
            portGiven = true;
            port = optarg;
            break;
        case oInfoOnly:
            infoOnly = true;
            break;
        case oFile:
            file = optarg;
            break;
        case oYes:
            yes = true;
            break;
        case oRetries:
            retries = ParseRetries(optarg);
            break;
        case oListPorts:
            listPorts = true;
            break;
        case oOverview:
            overview = true;
            break;
        case oHelp:
            std::fputs(Usage, stdout);
            return 0;
        case oVersion:
            std::printf("kvt500-update %s\n", ProgramVersion);
            return 0;
        case ':':
            UsageError(std::string(argv[optind - 1]) + " needs a value");
        default:
            UsageError(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (portGiven && port.empty())
        UsageError("--port needs a value");
    CommThreadClass = &TKVT500CommThread::Create;
    const bool internal = IsInternalMode();
    // The switches are the arguments that are not options, as on the window's command line.
    std::vector<std::string> args = {argv[0]};
    for (int i = optind; i < argc; ++i) {
        std::string a = argv[i];
        if (a.find(':') == std::string::npos)
            UsageError("unexpected argument \"" + a + "\"");
        CheckSwitch(a, internal);
        args.push_back(a);
    }
    ApplyStartupSwitches(args, internal);
    if (listPorts) {
        std::vector<std::string> list;
        ListComPorts(list);
        for (const auto& p : list)
            std::printf("%s\n", p.c_str());
        return 0;
    }
    if (!file.empty() && AccessLevel.load() < 2)
        UsageError("--file needs the internal mode with the switch f:+");
    if (infoOnly && AccessLevel.load() < 1)
        UsageError("--info-only needs the internal mode");
    if (overview) {
        if (!file.empty()) {
            try {
                LoadFileImageHeader(file);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "kvt500-update: %s\n", e.what());
                return 1;
            }
        }
        PrintOverview();
        return 0;
    }
    if (port.empty())
        UsageError("--port is missing");

    // A file that cannot be loaded ends the command here: nothing has been
    // sent, and the built-in images never stand in for it.
    try {
        LoadFileImage(file);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvt500-update: %s\n", e.what());
        return ExitUsage;
    }

    // The questions of the Update button; a file update asks none, as in the window.
    std::vector<std::string> question;
    if (file.empty()) {
        if (FormatAfterUpdate.load())
            question = {"This update clears all measurements!", "Do you really continue ?"};
        else if (AccessLevel.load() == 0)
            question = {"Do you save your measurements ?", "Do you really continue without saving ?"};
    }
    if (!question.empty()) {
        if (!yes && !isatty(0)) {
            std::fprintf(stderr,
                         "kvt500-update: \"%s\" needs an answer, but there is no terminal to ask; "
                         "give --yes to answer Yes\n",
                         question[0].c_str());
            return ExitUsage;
        }
        if (!Confirm(question, yes)) {
            std::fprintf(stderr, "Nothing was changed.\n");
            return ExitDeclined;
        }
    }

    struct sigaction sa {
    };
    sa.sa_handler = OnInterrupt;
    sigaction(SIGINT, &sa, nullptr);
    // A closed standard output must not end a flash half-way.
    signal(SIGPIPE, SIG_IGN);

    TNotifyQueue queue;
    TConsoleView view(port, infoOnly, queue, retries);
    TNotifyHandler handler(view, SystemClock(), true);
    int exitStatus = 1;
    view.StartUpdate(0);
    while (view.Busy()) {
        auto pair = queue.Take(1000);
        if (!pair)
            continue;
        const bool commRetry = pair->Code == ntCommRetry;
        const bool programming = pair->Code == ntError && pair->Value == erProgramming;
        view.SetRestartReason(commRetry ? erNoAnswer : programming ? erProgramming : 0);
        handler.WMWorkerNotify(pair->Code, pair->Value);
        if (pair->Code == ntDone)
            exitStatus = 0;
        else if (pair->Code == ntError)
            exitStatus = pair->Value != 0 ? pair->Value : 1;  // 0 would read as success
        else if (commRetry && !view.Busy() && view.GaveUp() == 0)
            exitStatus = erCancelled;  // cancelled in the pause before the restart
    }
    view.FinishBar();
    if (view.GaveUp() != 0) {
        exitStatus = view.GaveUp();
        std::fprintf(
            stderr, "kvt500-update: gave up after %d automatic restarts: %s\n", view.Restarts(),
            exitStatus == erNoAnswer ? "the logger does not answer" : "the logger's echo of a line keeps failing");
        std::fprintf(stderr, "hint: %s\n", GiveUpHint(exitStatus, retries).c_str());
    }
    // An identification-only run ends as it should with its own code.
    if (infoOnly && exitStatus == erInfoOnly)
        exitStatus = 0;
    // The worker has posted its final notification; it only has to leave. If
    // it does not, end without destructors, so that it cannot touch them.
    if (!TCommThread::WaitForWorkers(10000))
        std::_Exit(exitStatus);
    return exitStatus;
}
