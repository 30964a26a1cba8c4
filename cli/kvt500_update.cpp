// kvt500-update: one firmware update from the command line, on the same run
// object as the window: the same texts, restarts, hints and outcome.
#include "uCliOptions.h"
#include "uConsolePlatform.h"
#include "uConsoleView.h"
#include "uFWVersions.h"
#include "uJsonView.h"
#include "uKVT500CommThread.h"
#include "uKvtData.h"
#include "uPlatform.h"
#include "uSettings.h"
#include "uUpdateRun.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The run that Ctrl-C cancels, and the Ctrl-Cs so far: the face's own, read
// by the interrupt handler.
std::atomic<TUpdateRun*> InterruptedRun{nullptr};
std::atomic<int> Interrupts{0};

void OnInterrupt()
{
    if (Interrupts.fetch_add(1) >= 1)
        QuitNow(130);
    if (TUpdateRun* run = InterruptedRun.load())
        run->Cancel();
    const char msg[] = "\nCancelling... (Ctrl-C again to quit at once)\n";
    SayFromInterrupt(msg, sizeof msg - 1);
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

// Runs the update until its end, restarts included; returns the exit status.
int Run(TCliView& view, TNotifyQueue& queue, const TCliOptions& o)
{
    TRunRequest request;
    request.Port = o.Port;
    request.InfoOnly = o.InfoOnly;
    request.MaxRestarts = o.Retries;
    request.Worker = &TKVT500CommThread::Create;
    request.Sink = &queue;
    TUpdateRun run(view, request);
    InterruptedRun = &run;
    view.BeforeFirstRun = [] {
        InstallInterruptHandler(OnInterrupt);
        // A closed standard output must not end a flash half-way.
        IgnoreBrokenPipe();
    };
    if (run.Ask(!o.File.empty())) {
        run.Start();
        while (!run.Ended())
            if (auto pair = queue.Take(1000))
                run.Notify(pair->Code, pair->Value);
    }
    // The worker has posted its final notification; it only has to leave. If
    // it does not, end without destructors, so that it cannot touch them.
    if (!run.WaitForWorkers(10000))
        QuitNow(run.Outcome().Exit);
    InterruptedRun = nullptr;
    return run.Outcome().Exit;
}

}  // namespace

int main(int argc, char** argv)
{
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
    TNotifyQueue queue;
    std::unique_ptr<TCliView> view;
    if (o.Json)
        view = std::make_unique<TJsonView>(o.Port, o.Yes);
    else
        view = std::make_unique<TConsoleView>(o.Port, o.Yes);
    return Run(*view, queue, o);
}
