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
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <cstdio>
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
  --file PATH     update from a firmware file (internal mode with f:+ only)
  --yes           answer Yes to the confirmation question
  --list-ports    list the serial ports of USB serial converters and exit
  --overview      list the built-in firmware images and exit; with --file,
                  the file's header first
  --help          this text

Switches (as for the window; a value counts only when it is "+" or "-"):
  mf:+            format the measurement memory after the update (mf:- off)
  cc:-            do not compare the stored class      (internal mode only)
  cp:-            do not compare the platform          (internal mode only)
  cf:-            allow any application, not only KVT500 (internal mode only)
  f:+             allow updates from a firmware file   (internal mode only)

The internal mode is on when the user setting "intern" of Veloran/Kvt is
8209 (on Linux: intern=8209 in ~/.config/Veloran/Kvt.conf).

Standard output carries the report, one time-stamped line per step; notices
and the progress bar go to standard error. Ctrl-C cancels the run; a second
Ctrl-C quits at once.

Exit status: 0 after a successful update, the error code of the run when it
failed (for example 47: no image fits the logger), 1 for a failure without a
code, 2 for bad usage.
)";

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
    TConsoleView(std::string sPort, bool bInfoOnly, TNotifySink& sink)
        : FPort(std::move(sPort)), FInfoOnly(bInfoOnly), FSink(sink), FBar(isatty(2) != 0)
    {
    }

    void AddToReport(const std::string& sText) override
    {
        ClearBar();
        std::printf("%s -> %s\n", TimeStamp().c_str(), sText.c_str());
        std::fflush(stdout);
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
        const std::string text = Format("Start at serial port \"%s\"", FPort.c_str());
        AddToReport(text);
        SetStatus(text);
        ReadInfoOnly = FInfoOnly;
        SetProgressPosition(0);
        FBusy = true;
        CancelRequested = false;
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
    void DrawBar()
    {
        if (!FBar || !FBusy)
            return;
        constexpr int Width = 30;
        const int filled = FProgress * Width / 100;
        std::string status = FStatus.size() > 40 ? FStatus.substr(0, 37) + "..." : FStatus;
        std::fprintf(stderr, "\r\033[K[%s%s] %3d%%  %s", std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(Width - filled), '.').c_str(), FProgress, status.c_str());
        std::fflush(stderr);
        FBarShown = true;
    }

    std::string FPort;
    bool FInfoOnly;
    TNotifySink& FSink;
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

}  // namespace

int main(int argc, char** argv)
{
    enum { oPort = 256, oInfoOnly, oFile, oYes, oListPorts, oOverview, oHelp };
    static const option options[] = {
        {"port", required_argument, nullptr, oPort},
        {"info-only", no_argument, nullptr, oInfoOnly},
        {"file", required_argument, nullptr, oFile},
        {"yes", no_argument, nullptr, oYes},
        {"list-ports", no_argument, nullptr, oListPorts},
        {"overview", no_argument, nullptr, oOverview},
        {"help", no_argument, nullptr, oHelp},
        {nullptr, 0, nullptr, 0},
    };
    std::string port;
    std::string file;
    bool infoOnly = false;
    bool yes = false;
    bool listPorts = false;
    bool overview = false;
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        switch (opt) {
        case oPort:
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
        case oListPorts:
            listPorts = true;
            break;
        case oOverview:
            overview = true;
            break;
        case oHelp:
            std::fputs(Usage, stdout);
            return 0;
        case ':':
            UsageError(std::string(argv[optind - 1]) + " needs a value");
        default:
            UsageError(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    // The switches are the arguments that are not options, as on the window's command line.
    std::vector<std::string> args = {argv[0]};
    for (int i = optind; i < argc; ++i) {
        std::string a = argv[i];
        if (a.find(':') == std::string::npos)
            UsageError("unexpected argument \"" + a + "\"");
        args.push_back(a);
    }

    CommThreadClass = &TKVT500CommThread::Create;
    const bool internal = IsInternalMode();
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
        if (!Confirm(question, yes))
            return 1;
    }

    struct sigaction sa {
    };
    sa.sa_handler = OnInterrupt;
    sigaction(SIGINT, &sa, nullptr);

    TNotifyQueue queue;
    TConsoleView view(port, infoOnly, queue);
    TNotifyHandler handler(view, SystemClock(), true);
    int exitStatus = 1;
    view.StartUpdate(0);
    while (view.Busy()) {
        auto pair = queue.Take(1000);
        if (!pair)
            continue;
        handler.WMWorkerNotify(pair->Code, pair->Value);
        if (pair->Code == ntDone)
            exitStatus = 0;
        else if (pair->Code == ntError)
            exitStatus = pair->Value != 0 ? pair->Value : 1;  // 0 would read as success
    }
    view.FinishBar();
    // The worker has posted its final notification; it only has to leave. If
    // it does not, end without destructors, so that it cannot touch them.
    if (!TCommThread::WaitForWorkers(10000))
        std::_Exit(exitStatus);
    return exitStatus;
}
