// kvt500-update: one firmware update from the command line, on the same run
// object as the window: the same texts, restarts, hints and outcome.
#include "uCliOptions.h"
#include "uConsolePlatform.h"
#include "uConsoleView.h"
#include "uFWVersions.h"
#include "uJsonView.h"
#include "uKVT500CommThread.h"
#include "uKvtData.h"
#include "uOverview.h"
#include "uPlatform.h"
#include "uProcess.h"
#include "uSettings.h"
#include "uUpdateRun.h"

#include <algorithm>
#include <atomic>
#include <cctype>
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
    if (Interrupts.fetch_add(1) >= 1) {
        // Quit at once, but give the port back: its exclusive flag and our
        // lock file would keep the next run out.
        RunPortCleanup();
        QuitNow(130);
    }
    if (TUpdateRun* run = InterruptedRun.load())
        run->Cancel();
    const char msg[] = "\nCancelling... (Ctrl-C again to quit at once)\n";
    SayFromInterrupt(msg, sizeof msg - 1);
}

// Appended piece by piece: mingw's GCC 12 warns falsely (-Wrestrict) on a
// chain of + that starts with a literal.
void AppendJsonField(std::string& sObject, const std::string& sName, const std::string& sValue)
{
    if (!sObject.empty())
        sObject += ',';
    sObject += JsonString(sName);
    sObject += ':';
    sObject += sValue;
}

void AppendJsonObject(std::string& sArray, const std::string& sObject)
{
    if (!sArray.empty())
        sArray += ',';
    sArray += '{';
    sArray += sObject;
    sArray += '}';
}

// A command whose output could not be written did not do its job, even when
// the update itself went well: it says so and does not end with 0.
int WithOutputChecked(int iExit)
{
    const std::string failure = OutputFailure();
    if (failure.empty())
        return iExit;
    Print(TStream::Error, "kvt500-update: cannot write to standard output: %s\n", failure.c_str());
    return iExit == 0 ? 1 : iExit;
}

void PrintOverview(bool bJson)
{
    if (bJson) {
        std::string array;
        for (const auto& row : OverviewRows()) {
            std::string object;
            for (int c = 0; c < 6; ++c) {
                std::string name = OverviewColumns()[static_cast<size_t>(c)];
                for (char& ch : name)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                AppendJsonField(object, name, JsonString(row[static_cast<size_t>(c)]));
            }
            AppendJsonObject(array, object);
        }
        Print(TStream::Output, "[%s]\n", array.c_str());
        return;
    }
    std::vector<TOverviewRow> rows = OverviewRows();
    rows.insert(rows.begin(), OverviewColumns());
    size_t width[6] = {};
    for (const auto& r : rows)
        for (int c = 0; c < 6; ++c)
            width[c] = std::max(width[c], r[c].size());
    for (const auto& r : rows) {
        std::string line;
        for (int c = 0; c < 6; ++c) {
            line += r[c];
            if (c < 5)
                line += std::string(width[c] - r[c].size() + 2, ' ');
        }
        Print(TStream::Output, "%s\n", line.c_str());
    }
}

// Each port with what the system knows of it; where the system has ports
// that the window does not list, a mark tells which ones it does.
int ListPorts(bool bJson)
{
    const std::vector<TPortDetails> ports = SerialPorts();
    if (bJson) {
        std::string array;
        for (const auto& p : ports) {
            const std::pair<const char*, std::string> fields[] = {
                {"port", JsonString(p.Port)},
                {"vendor", JsonString(p.VendorId)},
                {"product", JsonString(p.ProductId)},
                {"manufacturer", JsonString(p.Manufacturer)},
                {"name", JsonString(p.Product.empty() ? p.FriendlyName : p.Product)},
                {"serial", JsonString(p.SerialNumber)},
                {"usb", p.Usb ? "true" : "false"},
                {"listed", p.Listed ? "true" : "false"},
            };
            std::string object;
            for (const auto& [name, value] : fields)
                AppendJsonField(object, name, value);
            AppendJsonObject(array, object);
        }
        Print(TStream::Output, "[%s]\n", array.c_str());
        return 0;
    }
    if (ports.empty()) {
        Print(TStream::Error, "No serial ports found.\n");
        return 0;
    }
    const bool marks = std::any_of(ports.begin(), ports.end(), [](const TPortDetails& p) { return !p.Listed; }) &&
                       std::any_of(ports.begin(), ports.end(), [](const TPortDetails& p) { return p.Listed; });
    for (const auto& p : ports)
        Print(TStream::Output, "%s%s\n", marks ? (p.Listed ? "* " : "  ") : "", DescribePort(p).c_str());
    if (marks)
        Print(TStream::Output, "(* in the window's list of ports)\n");
    return 0;
}

// Without --port, the one USB serial port there is; with none or several
// the user has to say.
std::string ChoosePort()
{
    std::vector<TPortDetails> usb = SerialPorts();
    std::erase_if(usb, [](const TPortDetails& p) { return !p.Usb; });
    if (usb.size() == 1) {
        Print(TStream::Error, "kvt500-update: using %s, the one USB serial port found\n", usb[0].Port.c_str());
        return usb[0].Port;
    }
    if (usb.empty())
        Print(TStream::Error, "kvt500-update: --port is missing, and no serial port was found\n");
    else
        Print(TStream::Error, "kvt500-update: --port is missing, and %zu USB serial ports were found:\n", usb.size());
    for (const auto& p : usb)
        Print(TStream::Error, "  %s\n", DescribePort(p).c_str());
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
    // From the question on, Ctrl-C and the other signals end the command
    // through the run, with its final words: at the question it is a No.
    InstallInterruptHandler(OnInterrupt);
    // A closed standard output must not end a flash half-way.
    IgnoreBrokenPipe();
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
    EnsureStandardDescriptors();
    // Every text inside is UTF-8, the arguments included.
    std::vector<std::string> args = Utf8Arguments(argc, argv);
    std::vector<char*> argPointers;
    for (auto& a : args)
        argPointers.push_back(a.data());
    argPointers.push_back(nullptr);
    const bool internal = IsInternalMode();
    TCliOptions o = ParseCliOptions(static_cast<int>(args.size()), argPointers.data(), internal);
    ApplyStartupSwitches(o.Switches, internal);

    if (o.ListPorts)
        return WithOutputChecked(ListPorts(o.Json));
    if (!o.File.empty() && AccessLevel.load() < 2)
        UsageError("--file needs the internal mode with the switch f:+");
    if (o.InfoOnly && AccessLevel.load() < 1)
        UsageError("--info-only needs the internal mode");
    if (o.Overview) {
        if (!o.File.empty()) {
            try {
                LoadFileImageHeader(o.File);
            } catch (const std::exception& e) {
                // The same bad file ends an update with the same code.
                Print(TStream::Error, "kvt500-update: %s\n", e.what());
                return ExitUsage;
            }
        }
        PrintOverview(o.Json);
        return WithOutputChecked(0);
    }
    if (o.Port.empty())
        o.Port = ChoosePort();

    // A file that cannot be loaded ends the command here: nothing has been
    // sent, and the built-in images never stand in for it.
    try {
        LoadFileImage(o.File);
    } catch (const std::exception& e) {
        Print(TStream::Error, "kvt500-update: %s\n", e.what());
        return ExitUsage;
    }
    TNotifyQueue queue;
    std::unique_ptr<TCliView> view;
    if (o.Json)
        view = std::make_unique<TJsonView>(o.Port, o.Yes);
    else
        view = std::make_unique<TConsoleView>(o.Port, o.Yes);
    return WithOutputChecked(Run(*view, queue, o));
}
