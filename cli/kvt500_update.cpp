// kvt500-update: one firmware update from the command line, with the same
// engine, notification handling and automatic restarts as the window.
#include "uCliOptions.h"
#include "uCommThread.h"
#include "uConsolePlatform.h"
#include "uConsoleView.h"
#include "uFWVersions.h"
#include "uJsonView.h"
#include "uKVT500CommThread.h"
#include "uKvtData.h"
#include "uNotifyHandler.h"
#include "uPlatform.h"
#include "uSettings.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int ExitDeclined = 1;

void OnInterrupt()
{
    if (Interrupts.fetch_add(1) >= 1)
        QuitNow(130);
    CancelRequested = true;
    const char msg[] = "\nCancelling... (Ctrl-C again to quit at once)\n";
    SayFromInterrupt(msg, sizeof msg - 1);
}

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

// Each port with what the system knows of it.
int ListPorts()
{
    std::vector<std::string> list;
    ListComPorts(list);
    if (list.empty()) {
        std::fprintf(stderr, "No serial ports found.\n");
        return 0;
    }
    for (const auto& p : list)
        std::printf("%s\n", DescribePort(PortDetails(p)).c_str());
    return 0;
}

// Without --port, the one USB serial port there is; with none or several
// the user has to say.
std::string ChoosePort()
{
    std::vector<std::string> list;
    ListComPorts(list);
    if (list.size() == 1) {
        std::fprintf(stderr, "kvt500-update: using %s, the one serial port found\n", list[0].c_str());
        return list[0];
    }
    if (list.empty())
        std::fprintf(stderr, "kvt500-update: --port is missing, and no serial port was found\n");
    else
        std::fprintf(stderr, "kvt500-update: --port is missing, and %zu serial ports were found:\n", list.size());
    for (const auto& p : list)
        std::fprintf(stderr, "  %s\n", DescribePort(PortDetails(p)).c_str());
    std::exit(ExitUsage);
}

// Asks the Update button's question where the window would; false when the
// answer is No.
bool AskAsTheWindowDoes(const TCliOptions& o)
{
    // A file update asks none, as in the window.
    std::vector<std::string> question;
    if (o.File.empty()) {
        if (FormatAfterUpdate.load())
            question = {"This update clears all measurements!", "Do you really continue ?"};
        else if (AccessLevel.load() == 0)
            question = {"Do you save your measurements ?", "Do you really continue without saving ?"};
    }
    if (question.empty())
        return true;
    if (!o.Yes && !IsTerminal(TStream::Input)) {
        std::fprintf(stderr,
                     "kvt500-update: \"%s\" needs an answer, but there is no terminal to ask; "
                     "give --yes to answer Yes\n",
                     question[0].c_str());
        std::exit(ExitUsage);
    }
    return Confirm(question, o.Yes);
}

// What the user can do when the command gave up after its restarts; the
// hints of a run's own end come with its notice.
std::string GiveUpText(int iError, int iRestarts)
{
    return "gave up after " + std::to_string(iRestarts) + " automatic restarts: " +
           (iError == erNoAnswer ? "the logger does not answer" : "the logger's echo of a line keeps failing");
}

std::string GiveUpHint(int iError, int iRetries)
{
    if (iError == erNoAnswer)
        return "The logger did not answer in " + std::to_string(iRetries + 1) +
               " runs: check the cable and the logger's power, and that this is the logger's port.";
    return "The logger echoed a line wrongly in " + std::to_string(iRetries + 1) +
           " runs and waits in its bootloader: check the cable, then run the update again.";
}

// Runs the update until its end, restarts included; returns the exit status.
int Run(TCliView& view, TNotifyQueue& queue, const TCliOptions& o)
{
    TNotifyHandler handler(view, SystemClock(), true);
    int exitStatus = 1;
    int error = 0;
    view.StartUpdate(0);
    while (view.Busy()) {
        auto pair = queue.Take(1000);
        if (!pair)
            continue;
        const bool commRetry = pair->Code == ntCommRetry;
        const bool programming = pair->Code == ntError && pair->Value == erProgramming;
        view.SetRestartReason(commRetry ? erNoAnswer : programming ? erProgramming : 0);
        handler.WMWorkerNotify(pair->Code, pair->Value);
        if (pair->Code == ntDone) {
            exitStatus = 0;
            error = 0;
        } else if (pair->Code == ntError) {
            error = pair->Value;
            exitStatus = pair->Value != 0 ? pair->Value : 1;  // 0 would read as success
        } else if (commRetry && !view.Busy() && view.GaveUp() == 0) {
            error = exitStatus = erCancelled;  // cancelled in the pause before the restart
        }
    }
    std::string text = view.LastNotice();
    std::string hint = view.LastHint();
    if (view.GaveUp() != 0) {
        error = exitStatus = view.GaveUp();
        text = GiveUpText(error, view.Restarts());
        hint = GiveUpHint(error, o.Retries);
    }
    // An identification-only run ends as it should with its own code.
    if (o.InfoOnly && exitStatus == erInfoOnly)
        exitStatus = 0;
    view.Finish(exitStatus, error, text, hint);
    return exitStatus;
}

}  // namespace

int main(int argc, char** argv)
{
    CommThreadClass = &TKVT500CommThread::Create;
    const bool internal = IsInternalMode();
    TCliOptions o = ParseCliOptions(argc, argv, internal);
    ApplyStartupSwitches(o.Switches, internal);

    if (o.ListPorts)
        return ListPorts();
    if (!o.File.empty() && AccessLevel.load() < 2)
        UsageError("--file needs the internal mode with the switch f:+");
    if (o.InfoOnly && AccessLevel.load() < 1)
        UsageError("--info-only needs the internal mode");
    if (o.Overview) {
        if (!o.File.empty()) {
            try {
                LoadFileImageHeader(o.File);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "kvt500-update: %s\n", e.what());
                return 1;
            }
        }
        PrintOverview();
        return 0;
    }
    if (o.Port.empty())
        o.Port = ChoosePort();

    // A file that cannot be loaded ends the command here: nothing has been
    // sent, and the built-in images never stand in for it.
    try {
        LoadFileImage(o.File);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvt500-update: %s\n", e.what());
        return ExitUsage;
    }
    if (!AskAsTheWindowDoes(o)) {
        std::fprintf(stderr, "Nothing was changed.\n");
        return ExitDeclined;
    }

    InstallInterruptHandler(OnInterrupt);
    // A closed standard output must not end a flash half-way.
    IgnoreBrokenPipe();

    TNotifyQueue queue;
    std::unique_ptr<TCliView> view;
    if (o.Json)
        view = std::make_unique<TJsonView>(o.Port, o.InfoOnly, queue, o.Retries);
    else
        view = std::make_unique<TConsoleView>(o.Port, o.InfoOnly, queue, o.Retries);
    const int exitStatus = Run(*view, queue, o);
    // The worker has posted its final notification; it only has to leave. If
    // it does not, end without destructors, so that it cannot touch them.
    if (!TCommThread::WaitForWorkers(10000))
        QuitNow(exitStatus);
    return exitStatus;
}
