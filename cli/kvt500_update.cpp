// kvt500-update: firmware updates from the command line, one port or several
// side by side, on the same run object as the window: the same texts,
// restarts, hints and outcome.
#include "cli/uCliOptions.h"
#include "cli/uConsolePlatform.h"
#include "cli/uConsoleView.h"
#include "cli/uHistoryView.h"
#include "cli/uInventoryView.h"
#include "cli/uJsonView.h"
#include "cli/uSeveralPorts.h"
#include "run/campaign/uCampaign.h"
#include "run/session/uSession.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The session whose runs Ctrl-C cancels, and the signals so far: the face's
// own, read by the interrupt handler. The session is set after its runs are
// in place and cleared before they go.
std::atomic<TSession*> InterruptedSession{nullptr};
std::atomic<int> Interrupts{0};
std::atomic<bool> HungUp{false};
// Where a progress board is drawn, it owns every line below the report: the
// main loop writes "Cancelling..." through it, not the handler past it.
std::atomic<bool> CancelThroughBoard{false};
std::atomic<bool> CancelToAnnounce{false};

const char CancellingText[] = "Cancelling... (Ctrl-C again to quit at once)";

void OnInterrupt(TInterrupt kind)
{
    // A closed terminal sends its hangup twice (the kernel, then the shell):
    // that is one hangup, and a hangup never quits at once.
    if (kind == TInterrupt::Hangup && HungUp.exchange(true))
        return;
    if (Interrupts.fetch_add(1) >= 1) {
        if (kind == TInterrupt::Hangup)
            return;
        // Quit at once, but give the port back: its exclusive flag and our
        // lock file would keep the next run out.
        RunPortCleanup();
        QuitNow(130);
    }
    if (TSession* session = InterruptedSession.load())
        session->Cancel();
    if (kind == TInterrupt::Hangup)
        return;  // nobody is left to read it
    if (CancelThroughBoard.load()) {
        CancelToAnnounce = true;
        return;
    }
    SayFromInterrupt("\n", 1);
    SayFromInterrupt(CancellingText, sizeof CancellingText - 1);
    SayFromInterrupt("\n", 1);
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

void PrintOverview(const std::vector<TOverviewRow>& overview, bool bJson)
{
    if (bJson) {
        std::string array;
        for (const auto& row : overview) {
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
    std::vector<TOverviewRow> rows = overview;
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

std::vector<TPortDetails> UsbPorts()
{
    std::vector<TPortDetails> usb = SerialPorts();
    std::erase_if(usb, [](const TPortDetails& p) { return !p.Usb; });
    return usb;
}

// Without --port, the one USB serial port there is; with none or several
// the user has to say.
TPortName ChoosePort()
{
    const std::vector<TPortDetails> usb = UsbPorts();
    if (usb.size() == 1) {
        Print(TStream::Error, "kvt500-update: using %s, the one USB serial port found\n", usb[0].Port.c_str());
        return usb[0].Port;
    }
    if (usb.empty()) {
        // A port that is not on USB (a built-in COM1) is seldom the
        // logger's, but it may be: it is named, not taken.
        const std::vector<TPortDetails> others = SerialPorts();
        Print(TStream::Error, "kvt500-update: --port is missing, and no %sserial port was found%s\n",
              others.empty() ? "" : "USB ", others.empty() ? "" : "; --list-ports shows these others:");
        for (const auto& p : others)
            Print(TStream::Error, "  %s\n", DescribePort(p).c_str());
        Print(TStream::Error,
              "Give the logger's port with --port NAME (%s, or a serial server's rfc2217://HOST:PORT); "
              "kvt500-update --list-ports lists the ports that this computer has.\n",
              ExamplePortName);
        std::exit(ExitUsage);
    }
    Print(TStream::Error,
          "kvt500-update: --port is missing, and %zu USB serial ports were found (--all takes them all):\n",
          usb.size());
    for (const auto& p : usb)
        Print(TStream::Error, "  %s\n", DescribePort(p).c_str());
    std::exit(ExitUsage);
}

// --all: every USB serial port, shown before the question that confirms them.
std::vector<TPortName> AllPorts(std::vector<std::string>& question)
{
    const std::vector<TPortDetails> usb = UsbPorts();
    if (usb.empty()) {
        Print(TStream::Error, "kvt500-update: --all found no USB serial port\n");
        std::exit(ExitUsage);
    }
    Print(TStream::Error, "kvt500-update: %zu USB serial port%s found:\n", usb.size(), usb.size() == 1 ? "" : "s");
    std::vector<TPortName> ports;
    for (const auto& p : usb) {
        Print(TStream::Error, "  %s\n", DescribePort(p).c_str());
        ports.push_back(p.Port);
    }
    question.insert(question.begin(), usb.size() == 1
                                          ? "Update the logger on this port ?"
                                          : "Update the loggers on these " + std::to_string(usb.size()) + " ports ?");
    return ports;
}

// The runs of one command, one a port, each with its view; all post through
// one queue to the main thread, which starts them in waves.
struct TRuns {
    // The process's limit of open files, raised first, and the runs it can
    // hold at once: before everything that is made from them.
    const size_t Files = RaiseOpenFileLimit();
    const size_t Fit = std::max<size_t>(1, RunsThatFit(Files));
    TSession& Session;
    const TCliOptions& Options;
    TTaggedQueue Queue;
    TProgressBoard Board;
    std::vector<std::unique_ptr<TCliView>> Views;
    std::vector<bool> Counted;  // the run's end has counted for the waves
    // Without --jobs, the ports past what the process can hold are not
    // started (they come last): from this index on, and why.
    size_t Surplus;
    std::string SurplusText;
    TWaves Waves;

    TRuns(TSession& session, const TCliOptions& o, const std::vector<TPortName>& ports, bool bSeveral)
        : Session(session),
          Options(o),
          Counted(ports.size(), false),
          Surplus(ports.size()),
          Waves(TakePart(o, ports.size()), Jobs(o), o.MaxFailures)
    {
        for (size_t i = 0; i < ports.size(); ++i) {
            if (o.Inventory) {
                Views.push_back(std::make_unique<TInventoryView>(ports[i], bSeveral && !o.Json ? &Board : nullptr));
            } else if (o.Json) {
                Views.push_back(std::make_unique<TJsonView>(ports[i], o.Yes));
            } else {
                auto view = std::make_unique<TConsoleView>(ports[i], o.Yes, o.Quiet, o.AllProgress);
                if (bSeveral)
                    view->JoinBoard(Board);
                Views.push_back(std::move(view));
            }
            TRunOrder order{ports[i], o.InfoOnly, o.Retries, &Queue.SinkFor(i)};
            order.Inventory = o.Inventory;
            order.SkipCurrent = o.SkipCurrent;
            Session.Add(*Views.back(), order);
        }
    }

    std::string Limit() const
    {
        return "this process may hold " + std::to_string(Files) + " open files (ulimit -n), " +
               std::to_string(FilesPerRun) + " a port at work, enough for " + std::to_string(Fit) + " ports at once";
    }
    // The ports that take part in the waves: all with --jobs; without it,
    // as many as the process can hold at once.
    size_t TakePart(const TCliOptions& o, size_t nPorts)
    {
        if (o.Jobs != 0 || nPorts <= Fit)
            return nPorts;
        Surplus = Fit;
        SurplusText = "Not started: " + Limit() + ". Run them in waves with --jobs " + std::to_string(Fit) +
                      ", or raise the limit.";
        return Surplus;
    }
    size_t Jobs(const TCliOptions& o) const
    {
        if (o.Jobs <= Fit)
            return o.Jobs;
        Print(TStream::Error, "kvt500-update: --jobs %zu is more than %s: at most %zu at once\n", o.Jobs,
              Limit().c_str(), Fit);
        return Fit;
    }

    // Ends every run that will not start: those after the threshold, or all
    // those waiting once a cancel came.
    void EndWaiting(bool bCancelled)
    {
        std::vector<size_t> never = Waves.TakeNeverStarted();
        if (bCancelled)
            for (size_t i = 0; i < Session.RunCount(); ++i)
                if (!Session.Run(i).Started() && !Session.Run(i).Ended())
                    never.push_back(i);
        for (size_t i : never) {
            TUpdateRun& run = Session.Run(i);
            if (bCancelled)
                run.EndNotStarted("Process cancelled!", "Nothing was changed: the port was not started.", erCancelled);
            else
                run.EndNotStarted(
                    "Not started: " + std::to_string(Waves.Failures()) + " ports failed (--max-failures " +
                        std::to_string(Options.MaxFailures) + ").",
                    "Nothing was changed on this logger. Mend what made the others fail, then run the command again "
                    "(with --skip-current the loggers already updated are left alone).");
        }
    }

    void StartNext()
    {
        for (size_t i : Waves.Next())
            if (Session.Run(i).Ask())
                Session.Run(i).Start();
    }

    // The command's time so far.
    long Seconds() const
    {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - Began).count());
    }
    const std::chrono::steady_clock::time_point Began = std::chrono::steady_clock::now();

    // Hands every pair to its run until all have ended, starting the next
    // as each ends.
    void Serve()
    {
        for (size_t i = Surplus; i < Session.RunCount(); ++i)
            Session.Run(i).EndNotStarted(SurplusText, "");
        StartNext();
        while (!Session.AllEnded()) {
            if (auto item = Queue.Take(1000))
                Session.Notify(item->Run, item->Pair.Code, item->Pair.Value);
            if (CancelToAnnounce.exchange(false))
                Board.Say(CancellingText);
            for (size_t i = 0; i < Surplus; ++i)
                if (!Counted[i] && Session.Run(i).Ended()) {
                    Counted[i] = true;
                    Waves.Ended(i, CountsAsFailure(Session.Run(i).Outcome()));
                }
            const bool cancelled = Interrupts.load() > 0;
            if (cancelled || Waves.Stopped())
                EndWaiting(cancelled);
            else
                StartNext();
        }
    }
};

// One question for all of several ports, then each run takes its answer.
void AskOnceForAll(const TCliOptions& o, TRuns& r, const std::vector<std::string>& question)
{
    bool yes = true;
    if (!question.empty() && !o.Inventory)
        yes = AskOnTerminal(question, o.Yes);
    for (auto& view : r.Views)
        view->PresetAnswer(yes);
    if (!yes && !o.Json)
        Print(TStream::Error, "Nothing was changed.\n");
}

// The inventory's rows once every logger has answered or fallen silent;
// the exit status: 0 when every logger answered.
int ShowInventory(TSession& session, const TCliOptions& o, const std::vector<TPortName>& ports)
{
    const THistory* history = session.History();
    const THistoryTable known = history ? history->Read() : THistoryTable{};
    std::vector<TInventoryRow> rows;
    for (size_t i = 0; i < ports.size(); ++i)
        rows.push_back(InventoryRow(ports[i], session.Run(i).Outcome(), session.Images(), history ? &known : nullptr));
    PrintInventory(rows,
                   o.Json  ? TInventoryFormat::Json
                   : o.Csv ? TInventoryFormat::Csv
                           : TInventoryFormat::Table,
                   CsvSeparator(o));
    const bool all = std::all_of(rows.begin(), rows.end(),
                                 [](const TInventoryRow& row) { return row.State != TInventoryState::Silent; });
    return all ? 0 : ExitSomeFailed;
}

// Runs the updates (or the inventory) of all ports side by side until each
// has ended, restarts included; returns the exit status. bSeveral: the
// ports are told apart and summed up (more than one, or --all), and asked
// about once for all.
int Run(TSession& session, const TCliOptions& o, const std::vector<TPortName>& ports, std::vector<std::string> question,
        bool bSeveral)
{
    TRuns r(session, o, ports, bSeveral);
    InterruptedSession = &session;
    CancelThroughBoard = r.Board.Shown() && bSeveral && !o.Json;
    // From the question on, Ctrl-C and the other signals end the command
    // through the runs, with their final words: at the question it is a No.
    InstallInterruptHandler(OnInterrupt);
    // A closed standard output must not end a flash half-way.
    IgnoreBrokenPipe();
    if (bSeveral)
        AskOnceForAll(o, r, question);
    r.Serve();
    std::vector<TRunOutcome> outcomes;
    std::vector<TPortSummary> summary;
    for (size_t i = 0; i < session.RunCount(); ++i) {
        outcomes.push_back(session.Run(i).Outcome());
        summary.push_back({ports[i].Shown(), outcomes.back(), r.Views[i]->Seconds()});
    }
    int exit = bSeveral ? SeveralPortsExit(outcomes, r.Waves.Stopped()) : outcomes.front().Exit;
    // Each worker has posted its final notification; it only has to leave. If
    // one does not, end without destructors, so that it cannot touch them.
    if (!session.Stop(10000))
        QuitNow(exit);
    InterruptedSession = nullptr;
    CancelThroughBoard = false;
    r.Board.Clear();
    if (o.Inventory)
        exit = Interrupts.load() > 0 ? erCancelled : ShowInventory(session, o, ports);
    else if (bSeveral && !o.Json) {
        for (const auto& line : SummaryLines(summary, TableWidth(TStream::Output)))
            Print(TStream::Output, "%s\n", line.c_str());
        Print(TStream::Output, "%s\n", TotalsLine(summary, r.Seconds()).c_str());
    }
    return exit;
}

}  // namespace

int main(int argc, char** argv)
{
    EnsureStandardDescriptors();
    HoldOwnConsoleAtExit();
    // Every text inside is UTF-8, the arguments included.
    std::vector<std::string> args = Utf8Arguments(argc, argv);
    std::vector<char*> argPointers;
    for (auto& a : args)
        argPointers.push_back(a.data());
    argPointers.push_back(nullptr);
    const bool internal = IsInternalMode();
    TCliParse parse = ParseCommandLine(static_cast<int>(args.size()), argPointers.data(), internal);
    if (parse.Exit == 0) {
        Print(TStream::Output, "%s", parse.Text.c_str());
        return WithOutputChecked(0);
    }
    if (parse.Exit > 0)
        return UsageError(parse.Text);
    TCliOptions o = std::move(parse.Options);
    TSession session(o.Switches, internal, o.Trace, o.Tls);
    session.SetCampaign(o.Campaign);
    for (const std::string& why : {session.TraceError(), session.TlsFault()})
        if (!why.empty())
            return UsageError(why);
    if (const std::string warning = session.TlsWarning(); !warning.empty())
        Print(TStream::Error, "kvt500-update: warning: %s\n", warning.c_str());

    if (o.ListPorts)
        return WithOutputChecked(ListPorts(o.Json));
    if (o.History)
        return WithOutputChecked(ShowHistory(session, o));
    if (!o.File.empty() && !session.FilesAllowed())
        return UsageError("--file needs the internal mode with the switch f:+");
    if (o.InfoOnly && !session.InfoOnlyAllowed())
        return UsageError("--info-only needs the internal mode");
    // A file that cannot be read ends the command here: nothing has been
    // sent, and the built-in images never stand in for it. The overview
    // needs only its header.
    try {
        if (!o.File.empty() && o.Overview)
            session.ShowFileHeader(o.File);
        else if (!o.File.empty())
            session.UseFile(o.File);
    } catch (const std::exception& e) {
        Print(TStream::Error, "kvt500-update: %s\n", e.what());
        return ExitUsage;
    }
    if (o.Overview) {
        PrintOverview(session.Overview(), o.Json);
        return WithOutputChecked(0);
    }
    std::vector<std::string> question = session.Question();
    const bool several = o.All || o.Ports.size() > 1 || !o.PortsFiles.empty();
    if (o.All)
        o.Ports = AllPorts(question);
    else if (o.Ports.empty())
        o.Ports = {ChoosePort()};
    return WithOutputChecked(Run(session, o, o.Ports, question, several));
}
