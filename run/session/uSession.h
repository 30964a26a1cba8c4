// The one object every face drives: it keeps what the switches decided and
// the images the next runs write, as values; it makes each run with them,
// with the worker and the port opener its port's name asks for; it answers
// the Update, File, Cancel and close buttons of a window as the command
// line's ports, and tells whoever listens how each run ended. A face
// implements TRunFace, calls the session and decides nothing itself.
#pragma once

#include "link/uPortName.h"
#include "run/history/uHistory.h"
#include "run/layout/uOverview.h"
#include "run/platform/uPlatform.h"
#include "run/session/uUpdateRun.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What a session is connected to; tests replace the clock, the worker and
// the port.
struct TSessionEnv {
    std::vector<std::string> Switches;  // the program's arguments, argument 0 first
    bool InternalMode = false;
    TClock* Clock = &SystemClock();
    TCommThreadClass Worker = nullptr;  // null: the logger's own update
    TPortOpener OpenPort;               // empty: the one the port's name asks for
    // Where every run's record is kept (DefaultHistoryFolder() for the
    // programs); none when empty.
    std::optional<std::string> HistoryFolder;
    // Where the link's trace goes; "" takes the switch trace:FILE, and
    // without it nothing is traced.
    std::string TraceFile;
    // The certificates of ports over TLS; each file left empty is taken
    // from its switch (tls-ca:FILE, tls-cert:FILE, tls-key:FILE,
    // tls-key-pass:FILE).
    TTlsOptions Tls;
};

// What a face says of one run.
struct TRunOrder {
    TPortName Port;
    bool InfoOnly = false;
    int MaxRestarts = 0;          // automatic restarts before giving up; 0 never gives up
    TNotifySink* Sink = nullptr;  // carries the worker's pairs to the face's thread
    bool Inventory = false;       // ask the application who it is, nothing else, no restart
    bool SkipCurrent = false;     // leave a logger alone whose application is current
};

// What the session tells of a run that has ended, whatever the end.
struct TRunRecord {
    TPortName Port;
    bool InfoOnly = false;
    std::string File;  // the firmware file it wrote from; "" for the built-in images
    std::string FileSha256;
    TSettings Settings;
    TRunOutcome Outcome;
    std::string Id;      // pairs the run's start and end in the history
    bool Check = false;  // an inventory's look, kept apart from the updates
};

// The last run of sPort in the history, when it ended with its network
// connection failing a short while before tNow: the server may still hold it.
std::optional<TEarlierLoss> EarlierLoss(const THistory& history, const std::string& sPort, std::time_t tNow);

// What a run's end tells, as the history's record names it: the one place
// where an outcome becomes fields, for the record and the JSON result event.
THistoryEntry OutcomeEntry(const TRunOutcome& outcome);
// The fields of a run's end that the JSON result event carries, by the
// record's names.
const std::vector<std::string>& ResultEventFields();

// One run as the update history keeps it: sState StateEnded for its end
// (tTime when it ended), StateStarted for its start (tTime when it began,
// nothing known yet of its end); usb what the system tells of its port.
THistoryEntry HistoryEntryOf(const TRunRecord& run, const THistoryContext& context, const TPortDetails& usb,
                             std::time_t tTime, const char* sState = StateEnded);

class TSession
{
public:
    explicit TSession(TSessionEnv env = {});
    // A program's session: its switches, the real worker, clock and ports;
    // sTraceFile where the link's trace goes ("": the switch trace:FILE),
    // tls the certificates of ports over TLS (each "": its switch).
    TSession(const std::vector<std::string>& switches, bool bInternalMode, const std::string& sTraceFile = "",
             const TTlsOptions& tls = {});
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    // ---- what the switches decided, once, at start
    const TSettings& Settings() const { return FSettings; }
    bool InternalMode() const { return FEnv.InternalMode; }
    bool FilesAllowed() const { return FSettings.AccessLevel == 2; }  // File, File version, --file
    bool InfoOnlyAllowed() const { return FSettings.AccessLevel >= 1; }
    // The status line of an idle window: "F" when every update formats.
    std::string IdleStatus() const { return FSettings.FormatAfterUpdate ? "F" : ""; }
    // The question before an update on the images the next run writes.
    std::vector<std::string> Question() const;
    // The question before a window closes, empty when nothing is at work.
    std::vector<std::string> CloseQuestion() const;

    // ---- the images the next runs write, and the firmware overview
    void UseBuiltInImages();
    // Reads and checks a firmware file whole; raises with the reason, and
    // then the images stay as they were.
    void UseFile(const std::string& sPath);
    bool FileRun() const { return FImages.FileRun(); }
    // The images the next runs write.
    const TImageSource& Images() const { return FImages; }
    // Reads only a file's header for the overview; raises with the reason.
    void ShowFileHeader(const std::string& sPath);
    std::vector<TOverviewRow> Overview() const { return OverviewRows(FOverviewFile); }

    // ---- runs
    // A run on the session's inputs as they are now; its index.
    size_t Add(TRunFace& face, const TRunOrder& order);
    TUpdateRun& Run(size_t nRun) { return *FRuns.at(nRun); }
    const TUpdateRun* LastRun() const { return FRuns.empty() ? nullptr : FRuns.back().get(); }
    size_t RunCount() const { return FRuns.size(); }
    // A window's Update button: a new run on the built-in images, its
    // question, its start. False when it did not start: busy, or a No.
    bool Update(TRunFace& face, const TRunOrder& order);
    // A window's File button: the file read whole first (raises with the
    // reason, and no run starts), then a run on it.
    bool UpdateFromFile(TRunFace& face, const TRunOrder& order, const std::string& sPath);
    // One pair for run nRun, on the face's thread; the last run without nRun.
    void Notify(size_t nRun, uint32_t nCode, int32_t iValue);
    void Notify(uint32_t nCode, int32_t iValue);
    // Every run stops at its next attempt to send. It only sets flags, so a
    // signal handler may call it once the runs are in place.
    void Cancel();
    bool Busy() const;      // a run is at work
    bool AllEnded() const;  // every run has ended
    // At program end: every run is told to stop and given iTimeoutMs to
    // leave; false when a worker is still there.
    bool Stop(int iTimeoutMs);

    // Called on the face's thread as each run ends, before its face hears it.
    void OnRunEnded(std::function<void(const TRunRecord&)> hook) { FRunEnded = std::move(hook); }
    // The update history, when the session keeps one.
    const THistory* History() const { return FHistory ? &*FHistory : nullptr; }
    // Why the trace that was asked for cannot be written; "" when it can,
    // or none was asked for.
    std::string TraceError() const { return FTrace ? FTrace->Error() : ""; }
    // The id that every record of this session carries (--campaign).
    void SetCampaign(const std::string& sId) { FCampaign = sId; }
    // The certificates of ports over TLS, and what is wrong with them ("" when
    // they are usable) or worth a warning (a key that others may read).
    const TTlsOptions& Tls() const { return FEnv.Tls; }
    std::string TlsFault() const { return TlsOptionsUsable(FEnv.Tls).WhyNot(); }
    std::string TlsWarning() const
    {
        const std::string key = KeyFileWarning(FEnv.Tls.KeyFile);
        const std::string pass = KeyFileWarning(FEnv.Tls.KeyPassFile, "the passphrase file");
        return key.empty() || pass.empty() ? key + pass : key + "\n" + pass;
    }

private:
    void RunBegan(const TRunRecord& record, TRunFace& face) const;
    THistoryContext CampaignContext() const;
    void RunEnded(TRunRecord record, TRunFace& face) const;
    void Keep(const THistoryEntry& entry, TRunFace& face) const;

    TSessionEnv FEnv;
    TSettings FSettings;
    TImageSource FImages;
    std::string FFile;
    std::string FFileSha256;
    std::optional<TBl3FileHeader> FOverviewFile;
    std::optional<THistory> FHistory;
    std::shared_ptr<TTrace> FTrace;
    std::vector<std::unique_ptr<TUpdateRun>> FRuns;
    size_t FRunsMade = 0;
    std::string FCampaign;
    std::function<void(const TRunRecord&)> FRunEnded;
};
