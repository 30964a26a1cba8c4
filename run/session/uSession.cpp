/*
 * Holds the runs of one face or program and ties each to its settings, image source, port opener
 * and history record. Add makes a run and its callbacks; Update and UpdateFromFile first choose
 * the images, then replace the former run, ask and start. Notifications reach a run through
 * Notify; its start and its end come back through RunBegan and RunEnded, which write the history
 * when one is kept. Stop cancels the runs, waits for their workers and then abandons them.
 */
#include "run/session/uSession.h"

#include "catalogue/uFWVersions.h"
#include "update/uKVT500CommThread.h"

#include <algorithm>
#include <chrono>

// The settings are read from FEnv, since env has been moved from. This needs FEnv declared before
// FSettings in the class, because members are set up in the order of their declaration.
TSession::TSession(TSessionEnv env)
    : FEnv(std::move(env)), FSettings(SettingsFromSwitches(FEnv.Switches, FEnv.InternalMode))
{
    if (!FEnv.Worker)
        FEnv.Worker = &TKVT500CommThread::Create;
    if (FEnv.HistoryFolder)
        FHistory.emplace(*FEnv.HistoryFolder);
    if (FEnv.TraceFile.empty())
        FEnv.TraceFile = ParamValue(FEnv.Switches, "trace:");
    // A path given in the environment wins; the switch fills in only an empty one. The trace file
    // above follows the same rule.
    for (auto [file, name] :
         {std::pair{&FEnv.Tls.CaFile, "tls-ca:"}, std::pair{&FEnv.Tls.CertFile, "tls-cert:"},
          std::pair{&FEnv.Tls.KeyFile, "tls-key:"}, std::pair{&FEnv.Tls.KeyPassFile, "tls-key-pass:"}})
        if (file->empty())
            *file = ParamValue(FEnv.Switches, name);
    if (!FEnv.TraceFile.empty())
        FTrace = std::make_shared<TTrace>(FEnv.TraceFile);
}

TSession::TSession(const std::vector<std::string>& switches, bool bInternalMode, const std::string& sTraceFile,
                   const TTlsOptions& tls)
    : TSession([&] {
          TSessionEnv env;
          env.Switches = switches;
          env.InternalMode = bInternalMode;
          env.HistoryFolder = DefaultHistoryFolder();
          env.TraceFile = sTraceFile;
          env.Tls = tls;
          return env;
      }())
{
}

std::vector<std::string> TSession::Question() const
{
    return TUpdateRun::Question(FImages.FileRun(), FSettings);
}

std::vector<std::string> TSession::CloseQuestion() const
{
    if (!Busy())
        return {};
    return {"The update is not finished!", "Do you really close the program ?"};
}

void TSession::UseBuiltInImages()
{
    // The image source, the path, the hash and the shown header change together: a path left
    // behind would name a file in the history that the run did not use.
    FImages = TImageSource();
    FFile.clear();
    FFileSha256.clear();
    FOverviewFile.reset();
}

void TSession::UseFile(const std::string& sPath)
{
    // Reading comes before the first assignment, so that a read that throws leaves the former
    // source whole.
    std::shared_ptr<const TFileImage> image = ReadFileImage(sPath);
    FImages = TImageSource(image);
    FFile = sPath;
    FFileSha256 = image->Sha256;
    FOverviewFile = image->Header;
}

void TSession::ShowFileHeader(const std::string& sPath)
{
    FOverviewFile = ReadFileImageHeader(sPath);
}

// Returns the run's index, which Notify takes. The callbacks keep this and a reference to face, so
// the session must stay where it is and the face must last as long as they can be called.
size_t TSession::Add(TRunFace& face, const TRunOrder& order)
{
    TRunRequest request;
    request.Port = order.Port;
    request.InfoOnly = order.InfoOnly;
    request.MaxRestarts = order.MaxRestarts;
    request.Inventory = order.Inventory;
    request.NoRestarts = order.Inventory;
    request.SkipCurrent = order.SkipCurrent;
    request.Sink = order.Sink;
    request.Worker = FEnv.Worker;
    request.Clock = FEnv.Clock;
    // An opener from the environment wins over the port's own. It is wrapped for tracing here,
    // while the port's opener is handed the trace directly.
    request.OpenPort = !FEnv.OpenPort ? order.Port.Opener(FTrace, FEnv.Tls)
                       : FTrace       ? TracedOpener(FEnv.OpenPort, FTrace)
                                      : FEnv.OpenPort;
    request.Settings = FSettings;
    request.Images = FImages;
    // Process, milliseconds and a running number: the first run of process 4321 at 5000 ms gets
    // 4321-5000-1. The number keeps apart runs that are added within the same millisecond.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::string id = std::to_string(ProcessId()) + "-" +
                           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) + "-" +
                           std::to_string(++FRunsMade);
    TRunRecord record{order.Port, order.InfoOnly, FFile, FFileSha256, FSettings, {}, id, order.Inventory};
    // Takes a copy of the record while its outcome is still blank; the Ended callback fills in its
    // own copy. Both carry the same id, which links the start and the end in the history.
    request.Began = [this, record, &face] { RunBegan(record, face); };
    if (FHistory && order.Port.Network())
        request.EarlierLoss = [this, port = order.Port.Text()] {
            return EarlierLoss(*FHistory, port, std::time(nullptr));
        };
    request.Ended = [this, record, &face](const TRunOutcome& outcome) mutable {
        record.Outcome = outcome;
        RunEnded(record, face);
    };
    FRuns.push_back(std::make_unique<TUpdateRun>(face, std::move(request)));
    return FRuns.size() - 1;
}

THistoryEntry OutcomeEntry(const TRunOutcome& o)
{
    // A negative number stands for not known and becomes no value, so that 0 stays a real reading.
    auto known = [](int32_t iValue) { return iValue < 0 ? std::nullopt : std::optional<long>(iValue); };
    THistoryEntry e;
    e.Skipped = o.Skipped;
    e.Exit = o.Exit;
    e.Error = o.Error;
    e.Message = o.Text;
    e.Hint = o.Hint;
    e.PlainHint = o.PlainHint;
    e.Logger = LoggerStateName(o.Logger);
    e.Class = known(o.LoggerClass);
    e.Seconds = o.Seconds;
    e.Restarts = o.Restarts;
    e.Declined = o.Declined;
    e.NotStarted = o.NotStarted;
    e.LoggerClass = o.LoggerClass < 0 ? "" : ClassText(o.LoggerClass);
    if (o.LoggerVersion >= 0)
        e.LoggerVersion = VersionText(o.LoggerVersion);
    e.LinesAgain = o.LinesAgain;
    e.Platform = known(o.LoggerPlatform);
    e.Print = known(o.LoggerPrint);
    e.Info = known(o.LoggerInfo);
    e.Image = ImageWrittenText(o);
    return e;
}

const std::vector<std::string>& ResultEventFields()
{
    static const std::vector<std::string> names = {"exit",           "error",       "text",       "hint",    "logger",
                                                   "class",          "restarts",    "seconds",    "skipped", "image",
                                                   "logger_version", "lines_again", "not_started"};
    return names;
}

THistoryEntry HistoryEntryOf(const TRunRecord& run, const THistoryContext& context, const TPortDetails& usb,
                             std::time_t tTime, const char* sState)
{
    THistoryEntry e = OutcomeEntry(run.Outcome);
    e.Time = IsoLocalTime(tTime);
    e.State = sState;
    e.Id = run.Id;
    e.Pid = context.Pid;
    e.Port = run.Port.Text();
    e.Name = run.Port.Label();
    e.InfoOnly = run.InfoOnly;
    e.Check = run.Check;
    e.File = run.File;
    e.Sha256 = run.FileSha256;
    e.Switches = context.Switches;
    e.Campaign = context.Campaign;
    e.Tool = context.Tool;
    e.Computer = context.Computer;
    e.User = context.User;
    e.UsbVendor = usb.VendorId;
    e.UsbProduct = usb.ProductId;
    e.UsbSerial = usb.SerialNumber;
    if (e.State == StateStarted) {
        // Nothing of the end is known: never a success, wherever the logger is.
        e.Exit = -1;
        e.Error = -1;
        e.Logger = "unknown";
    }
    return e;
}

std::optional<TEarlierLoss> EarlierLoss(const THistory& history, const std::string& sPort, std::time_t tNow)
{
    // Later than this, a server's hold on a lost connection is over.
    constexpr std::time_t recent = ServerHoldMs / 1000 + 30;
    const THistoryTable table = history.Read();
    // Goes from the newest record back. Records of other ports, starts and checks are passed over;
    // the first one left decides alone, so a later good run hides an earlier loss.
    for (auto at = table.Runs.rbegin(); at != table.Runs.rend(); ++at) {
        if (at->Port != sPort || at->State != StateEnded || at->Check)
            continue;
        const std::optional<std::time_t> ended = IsoTime(at->Time);
        // A time ahead of tNow, as after the clock was set back, gives no loss, like one that is
        // too old or unreadable.
        if (!ended || tNow - *ended > recent || tNow < *ended)
            return std::nullopt;
        if (at->Error != erPortIo && at->Error != erPortNotReady)
            return std::nullopt;
        TEarlierLoss loss;
        // In an ISO time the date and the T take 11 characters, so the 8 from there are HH:MM:SS;
        // a shorter text is used whole.
        loss.EndedAt = at->Time.size() >= 19 ? at->Time.substr(11, 8) : at->Time;
        // Untouched and unknown words are not looked for: loss.Logger then keeps its initial
        // value.
        for (TLoggerState state : {TLoggerState::InBootloader, TLoggerState::MaybeInBootloader,
                                   TLoggerState::UpdatedNotFormatted, TLoggerState::Updated})
            if (at->Logger == LoggerStateName(state))
                loss.Logger = state;
        return loss;
    }
    return std::nullopt;
}

THistoryContext TSession::CampaignContext() const
{
    THistoryContext context = HistoryContext(FEnv.Switches);
    context.Campaign = FCampaign;
    return context;
}

// A record that cannot be kept is said, and the run goes on or ends as it
// would have.
void TSession::Keep(const THistoryEntry& entry, TRunFace& face) const
{
    if (const TDone kept = FHistory->Add(HistoryJson(entry)); !kept)
        face.Warn("The update history could not be kept: " + kept.WhyNot());
    if (const std::string note = FHistory->TakeTrimNote(); !note.empty())
        face.Warn("The update history was kept, but its oldest records could not be dropped: " + note);
}

// A run leaves its start in the history before it sends anything, so that
// a run cut off by a crash or a power cut is still on record.
void TSession::RunBegan(const TRunRecord& record, TRunFace& face) const
{
    if (FHistory)
        Keep(HistoryEntryOf(record, CampaignContext(), record.Port.UsbDetails(), std::time(nullptr), StateStarted),
             face);
}

// Every run leaves its record, whatever its end.
void TSession::RunEnded(TRunRecord record, TRunFace& face) const
{
    if (FHistory)
        Keep(HistoryEntryOf(record, CampaignContext(), record.Port.UsbDetails(), std::time(nullptr)), face);
    if (FRunEnded)
        FRunEnded(record);
}

bool TSession::Update(TRunFace& face, const TRunOrder& order)
{
    // Must come first: the lines below replace the images and destroy the former run, which must
    // not happen while one is active. False also comes back when Ask gives it.
    if (Busy())
        return false;
    UseBuiltInImages();
    FRuns.clear();  // a window shows one run at a time
    TUpdateRun& run = Run(Add(face, order));
    if (!run.Ask())
        return false;
    run.Start();
    return true;
}

bool TSession::UpdateFromFile(TRunFace& face, const TRunOrder& order, const std::string& sPath)
{
    if (Busy())
        return false;
    UseFile(sPath);
    FRuns.clear();
    TUpdateRun& run = Run(Add(face, order));
    if (!run.Ask())
        return false;
    run.Start();
    return true;
}

void TSession::Notify(size_t nRun, uint32_t nCode, int32_t iValue)
{
    if (nRun < FRuns.size())
        FRuns[nRun]->Notify(nCode, iValue);
}

void TSession::Notify(uint32_t nCode, int32_t iValue)
{
    if (!FRuns.empty())
        FRuns.back()->Notify(nCode, iValue);
}

void TSession::Cancel()
{
    for (const auto& run : FRuns)
        run->Cancel();
}

bool TSession::Busy() const
{
    // With no runs this is false while AllEnded is true, as any_of and all_of give for an empty
    // range.
    return std::any_of(FRuns.begin(), FRuns.end(), [](const auto& run) { return run->Active(); });
}

bool TSession::AllEnded() const
{
    return std::all_of(FRuns.begin(), FRuns.end(), [](const auto& run) { return run->Ended(); });
}

// Every run ends here with its final handling and its record, whatever its
// face still handles: a window that closed handles no more pairs.
bool TSession::Stop(int iTimeoutMs)
{
    Cancel();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    bool left = true;
    for (const auto& run : FRuns) {
        // One deadline serves all runs: with 5000 ms and 3000 spent on the first, the second gets
        // about 2000. Past the deadline the wait is 0, never negative.
        const auto rest =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The wait stands left of &&, so that the remaining runs are still waited for after one
        // has failed.
        left = run->WaitForWorkers(static_cast<int>(std::max<long long>(0, rest.count()))) && left;
    }
    for (const auto& run : FRuns)
        run->Abandon();
    // The trim gets the whole timeout again, not what is left of it.
    if (FHistory)
        FHistory->WaitForTrim(iTimeoutMs);
    return left;
}
