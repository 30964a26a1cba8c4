// One update of one port, from the question to its outcome: it starts the
// worker, turns its notifications into what a face shows (through the
// notification handler), restarts by itself within its bound, keeps a cancel
// for good, and ends with an outcome that says where the logger was left.
// Faces implement TRunFace and nothing else; no state of a run is
// process-wide, so several runs can live side by side.
#pragma once

#include "link/uClock.h"
#include "run/session/uNotifyHandler.h"
#include "run/session/uRunHints.h"
#include "worker/uCommThread.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The exit status of a command whose question was answered No.
constexpr int ExitDeclined = 1;
// A run that was never started: the failure threshold of a campaign stopped
// it, or the process cannot open that many ports at once.
constexpr int ExitNotStarted = 5;
// The pause before a run starts again after a silent logger.
constexpr int CommRetryRestartPauseMs = 1500;
// After a network connection was lost, each pause doubles, up to this.
constexpr int MaxReconnectPauseMs = 30000;
// How long a serial server may keep a connection that a lost link left
// behind, refusing a new one meanwhile: ser2net's timeout as the shipped
// configurations set it (kickolduser: false). A refusal after our own lost
// connection is waited out past it, within the run's restarts.
constexpr int ServerHoldMs = 30000;
constexpr int ServerHoldMarginMs = 2000;
// The run's own pair, posted through its sink when the pause before a
// restart is over; no worker posts it.
constexpr uint32_t ntRestartDue = 1000;

struct TRunOutcome {
    int Exit = 0;       // 0 success; the error code otherwise (1 for one without a code)
    int32_t Error = 0;  // the run's error code; 0 success
    std::string Text;   // the last thing the user is told
    std::string Hint;   // the next step; "" when the text says it all
    // The same in words only, without the name of a failed system call: a
    // notice box is read by people, the report and JSON by whoever digs.
    std::string PlainHint;
    TLoggerState Logger = TLoggerState::Untouched;
    int Restarts = 0;     // automatic restarts made
    int LinesAgain = 0;   // data lines sent more than once (an echo that failed or did not come, a new pass)
    bool GaveUp = false;  // the restarts ran out
    bool Declined = false;
    bool NotStarted = false;     // never started (see ExitNotStarted)
    std::string Skipped;         // "current" for a logger that --skip-current left alone; "" otherwise
    int Image = -1;              // the image the run chose (-1 none)
    TBl3FileHeader ImageHeader;  // its header, of the run's own image source
    int32_t LoggerClass = -1;    // the class the logger first answered with (-1 none)
    // What the logger said of itself first (-1 none): its version word, platform, print and info.
    int32_t LoggerVersion = -1;
    int32_t LoggerPlatform = -1;
    int32_t LoggerPrint = -1;
    int32_t LoggerInfo = -1;
    long Seconds = 0;  // from the start to the end, restarts included; 0 when declined
    TPortFailure PortFailure;
};

// The image a run wrote, "KVT500 V2.02", or "none": only an image the
// logger confirmed counts.
std::string ImageWrittenText(const TRunOutcome& outcome);

// How a notice reads: the system's information, warning or error box.
enum class TNoticeKind { Information, Warning, Error };

struct TNotice {
    std::string Text;
    std::string Hint;       // the next step, with a failed system call named; "" for none
    std::string PlainHint;  // the same in words only
    TNoticeKind Kind = TNoticeKind::Information;
};

// A notice box's text: what happened, and the next step in words.
std::string NoticeText(const TNotice& notice);

// What a face shows of a run. Every call comes on the thread that calls
// TUpdateRun::Notify, in the order of the run.
class TRunFace
{
public:
    virtual ~TRunFace() = default;
    // The question before a run; true for Yes.
    virtual bool Ask(const std::vector<std::string>& question) = 0;
    // A new run begins (not a restart of it): a window starts a new report.
    virtual void RunBegins() {}
    // Something the user should know that is not the run's own (the update
    // history could not be kept); the report line by default.
    virtual void Warn(const std::string& sText) { AddToReport(sText); }
    virtual void RunStarted() = 0;  // busy, progress at 0
    virtual void AddToReport(const std::string& sText) = 0;
    virtual void SetStatus(const std::string& sText) = 0;
    virtual void SetProgress(int iPercent) = 0;
    virtual void SetTitle(const std::string& sTitle) = 0;  // the percentage, or the caption again
    virtual void Alert() = 0;
    // Modal where the face has modal boxes.
    virtual void ShowNotice(const TNotice& notice) = 0;
    // An automatic restart follows: iReason erNoAnswer or erProgramming,
    // iCount the restarts so far, iBound the most allowed (0 none).
    virtual void Restarting(int iReason, int iCount, int iBound) { (void)iReason, (void)iCount, (void)iBound; }
    virtual void UpdateFinished() = 0;  // idle again
    // The run is over; nothing of it follows.
    virtual void RunEnded(const TRunOutcome& outcome) = 0;
};

// A run that lately lost its connection to this port's server: when it ended
// ("13:02:11", local time) and where it left the logger.
struct TEarlierLoss {
    std::string EndedAt;
    TLoggerState Logger = TLoggerState::Untouched;
};

struct TRunRequest {
    TPortName Port;
    bool InfoOnly = false;
    int MaxRestarts = 0;       // automatic restarts before giving up; 0 never gives up
    bool NoRestarts = false;   // a silent logger ends the run at once (an inventory)
    bool Inventory = false;    // ask the application who it is, and nothing else
    bool SkipCurrent = false;  // leave a logger alone whose application is current
    TCommThreadClass Worker = nullptr;
    TNotifySink* Sink = nullptr;  // carries the worker's pairs to the thread that calls Notify
    TClock* Clock = &SystemClock();
    TPortOpener OpenPort = &OpenComPort;
    // The run's inputs as values: what the switches said, and the built-in
    // images or a file's image. The run and its restarts keep them.
    TSettings Settings;
    TImageSource Images;
    // Told once as the run starts, before its first worker opens the port.
    std::function<void()> Began;
    // Asked only when a network server closes the run's first connection at
    // once: an earlier run of this port on this computer that lately ended
    // with its connection lost (the server may still hold that one). Empty,
    // or nothing found: no such run.
    std::function<std::optional<TEarlierLoss>()> EarlierLoss;
    // Told the outcome once, as the run ends, before the face is.
    std::function<void(const TRunOutcome&)> Ended;
};

class TUpdateRun
{
public:
    TUpdateRun(TRunFace& face, TRunRequest request);
    TUpdateRun(const TUpdateRun&) = delete;
    TUpdateRun& operator=(const TUpdateRun&) = delete;

    // The question of the Update button for a run on the built-in images
    // (none for a file run): format warning, the unsaved-measurements
    // question in the normal mode, or nothing.
    static std::vector<std::string> Question(bool bFileRun, const TSettings& settings);

    // Asks the question of a run on its image source, when it has one;
    // false when the answer was No, and the run has then ended, its outcome
    // saying so.
    bool Ask();
    // Starts the first worker on the image source the face prepared.
    void Start();
    // Ends a run that will never start, with its words: what stopped it and
    // what to do; iError erCancelled when a cancel stopped it (its exit is
    // then a cancel's), 0 otherwise (ExitNotStarted). Its record is written
    // as for any other end.
    void EndNotStarted(const std::string& sText, const std::string& sHint, int32_t iError = 0);
    bool Started() const { return FStartedAt != std::chrono::steady_clock::time_point{}; }
    // One notification of the worker, on the face's thread, in posting order.
    void Notify(uint32_t nCode, int32_t iValue);
    // Stops the run at its next attempt to send; no restart undoes it.
    void Cancel();
    // The face handles no more pairs (its window closed): once the run's
    // workers have left, the run ends with what its worker posted last, or
    // as cancelled, with its record, and without notices or restarts.
    void Abandon();

    bool Active() const { return FActive; }
    bool Ended() const { return FEnded; }
    const TRunOutcome& Outcome() const { return FOutcome; }
    // Blocks until this run's workers have left, or iTimeoutMs have passed.
    bool WaitForWorkers(int iTimeoutMs) const { return FShared->WaitForWorkers(iTimeoutMs); }

private:
    void Show(const TShowStep& step, int iRestartReason, bool bRestart);
    void Finish(int iRestartReason);
    void EndNow();
    void Launch(int32_t iCmd);
    void Restart(int32_t iCmd, int iReason);
    void RestartAfterPause(int32_t iCmd, int iReason);
    int64_t PastTheServersHold();
    bool ConnectionLost(int32_t iError) const;
    bool Bounded() const;
    void Track(uint32_t nCode, int32_t iValue);
    TNotice NoticeOf(const std::string& sText) const;
    void End(int32_t iError);
    void GiveUp(int32_t iReason);

    TRunFace& FFace;
    TRunRequest FRequest;
    std::shared_ptr<TRunShared> FShared = std::make_shared<TRunShared>();
    TRunOutcome FOutcome;
    TLoggerState FLogger = TLoggerState::Untouched;
    bool FProgramming = false;  // ntUpdate seen in the present worker's run
    bool FFormatting = false;
    int FProgress = 0;
    int32_t FFinalError = 0;  // of the final notification being handled
    bool FActive = false;
    std::chrono::steady_clock::time_point FStartedAt;
    bool FEnded = false;
    bool FEndPending = false;  // the outcome is made; the last words are still being shown
    bool FPausing = false;     // waiting for ntRestartDue
    int32_t FPauseCmd = 0;
    int FPauseReason = 0;
    int FNetworkRestarts = 0;    // restarts in a row for a lost connection
    int64_t FLostAtMs = -1;      // the last traffic before this run's connection was lost (its clock), -1 never
    int64_t FLastHeardMs = -1;   // the last notification that came through the link
    bool FHeldByServer = false;  // refused while the server may still hold the lost connection
    bool FWrote = false;         // the pass that ends now began to program
    bool FAbandoned = false;
};
