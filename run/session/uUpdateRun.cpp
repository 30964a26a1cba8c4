#include "run/session/uUpdateRun.h"

#include <algorithm>

#include "catalogue/uFWVersions.h"
#include "catalogue/uKvtData.h"
#include "link/uNetPort.h"
#include "link/uThread.h"
#include "run/layout/uOverview.h"
#include "worker/uNotify.h"
#include "worker/uSettings.h"

namespace
{

bool IsBootloaderClass(int32_t iClass)
{
    return iClass == ClassBl1 || iClass == ClassBl2 || iClass == ClassBl3;
}

std::string GiveUpText(int32_t iReason, int iRestarts)
{
    return "Gave up after " + std::to_string(iRestarts) +
           (iRestarts == 1 ? " automatic restart: " : " automatic restarts: ") +
           (iReason == erNoAnswer      ? "the logger does not answer"
            : iReason == erProgramming ? "the logger's echo of a line keeps failing"
                                       : "the connection to the serial server keeps failing");
}

// The failure as a notice tells it: the system's words, not its call.
TPortFailure WithoutCall(TPortFailure failure)
{
    failure.Call.clear();
    return failure;
}

}  // namespace

TUpdateRun::TUpdateRun(TRunFace& face, TRunRequest request) : FFace(face), FRequest(std::move(request))
{
}

std::vector<std::string> TUpdateRun::Question(bool bFileRun, const TSettings& settings)
{
    if (bFileRun)
        return {};
    if (settings.FormatAfterUpdate)
        return {"This update clears all measurements!", "Do you really continue ?"};
    if (settings.AccessLevel == 0)
        return {"Do you save your measurements ?", "Do you really continue without saving ?"};
    return {};
}

bool TUpdateRun::Ask()
{
    // An inventory changes nothing: there is nothing to ask.
    const std::vector<std::string> question =
        FRequest.Inventory ? std::vector<std::string>{} : Question(FRequest.Images.FileRun(), FRequest.Settings);
    if (question.empty() || FFace.Ask(question))
        return true;
    FOutcome.Exit = ExitDeclined;
    FOutcome.Declined = true;
    FOutcome.Text = "Nothing was changed.";
    EndNow();
    return false;
}

void TUpdateRun::EndNow()
{
    FEnded = true;
    if (FStartedAt != std::chrono::steady_clock::time_point{})
        FOutcome.Seconds = static_cast<long>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - FStartedAt).count());
    if (FRequest.Ended)
        FRequest.Ended(FOutcome);
    FFace.RunEnded(FOutcome);
}

void TUpdateRun::Start()
{
    // The worker reads its run's inputs only: whatever a face loads or
    // shows later, this run and its restarts keep these.
    FShared->Settings = FRequest.Settings;
    FShared->Images = FRequest.Images;
    FShared->SelectedImage = FShared->Images.FileRun() ? 0 : -1;
    FShared->InfoOnly = FRequest.InfoOnly;
    FShared->Inventory = FRequest.Inventory;
    FShared->SkipCurrent = FRequest.SkipCurrent;
    FStartedAt = std::chrono::steady_clock::now();
    FFace.RunBegins();
    if (FRequest.Began)
        FRequest.Began();
    Launch(0);
}

void TUpdateRun::EndNotStarted(const std::string& sText, const std::string& sHint, int32_t iError)
{
    if (FEnded || FActive)
        return;
    FOutcome.Exit = iError == erCancelled ? erCancelled : ExitNotStarted;
    FOutcome.Error = iError;
    FOutcome.NotStarted = true;
    FOutcome.Text = sText;
    FOutcome.Hint = FOutcome.PlainHint = sHint;
    EndNow();
}

void TUpdateRun::Cancel()
{
    FShared->Cancel.Cancel();
}

void TUpdateRun::Abandon()
{
    if (FEnded)
        return;
    FAbandoned = true;
    FShared->Cancel.Cancel();
    if (const std::optional<TNotifyPair> last = FShared->TakeFinal())
        Notify(last->Code, last->Value);
    else if (FPausing)
        Notify(ntRestartDue, FPauseCmd);
    if (FEnded)
        return;
    // A worker that never posted its end (stuck in a driver call): the run
    // ends as cancelled, where its logger was last seen.
    Track(ntError, erCancelled);
    FActive = false;
    End(erCancelled);
    EndNow();
}

void TUpdateRun::Launch(int32_t iCmd)
{
    const std::string text = Format("Start at serial port \"%s\"", FRequest.Port.Text().c_str());
    FFace.AddToReport(text);
    FFace.SetStatus(text);
    FProgress = 0;
    FProgramming = false;
    FWrote = false;
    FFormatting = false;
    FActive = true;
    FFace.RunStarted();
    TLinkContext context{FRequest.Sink, FRequest.Clock, FRequest.OpenPort, FShared};
    FRequest.Worker(context, iCmd, FRequest.Port.Text());
}

void TUpdateRun::Notify(uint32_t nCode, int32_t iValue)
{
    if (FEnded)
        return;
    if (IsFinalNotification(nCode))
        FShared->TakeFinal();  // handled here, not left for an abandoning end
    else if (nCode != ntRestartDue)
        FLastHeardMs = FRequest.Clock->NowMs();  // the logger's words came through the link
    if (nCode == ntRestartDue) {
        FPausing = false;
        // A cancel made before the restart or in its pause ends the run as a
        // cancel of its worker would; starting the next run would lose it.
        if (!FShared->Cancel.Cancelled()) {
            Restart(iValue, FPauseReason);
            return;
        }
        nCode = ntError;
        iValue = erCancelled;
    }
    for (const auto& line : FShared->TakeReportLines())
        FFace.AddToReport(line);
    Track(nCode, iValue);
    // A final notification may ask for another pass: a silent logger after a
    // pause, an echo that kept failing at once, a network connection that
    // was lost after a pause, within the run's bound.
    int reason = nCode == ntCommRetry                          ? erNoAnswer
                 : nCode == ntError && iValue == erProgramming ? erProgramming
                 : nCode == ntError && ConnectionLost(iValue)  ? iValue
                                                               : 0;
    // Nobody is left to see a restart: the user ended the program.
    if (reason != 0 && FAbandoned) {
        nCode = ntError;
        iValue = erCancelled;
        reason = 0;
        Track(nCode, iValue);
    }
    const bool restart = reason != 0 && !Bounded();
    const TShowContext context{FRequest.Port.Text(), &FShared->Images, FShared->SelectedImage.load()};
    for (const TShowStep& step : TNotifyHandler::Show(nCode, iValue, context))
        Show(step, reason, restart);
    if (restart) {
        if (reason == erProgramming)
            Restart(0, erProgramming);
        else
            RestartAfterPause(reason == erNoAnswer ? iValue : 0, reason);
        return;
    }
    if (!FEndPending)
        return;
    FEndPending = false;
    // Giving up is the run's own end, after the last words of the pass: the
    // report, the status and the notice tell it as they tell any other.
    if (FOutcome.GaveUp) {
        FFace.AddToReport(FOutcome.Text);
        FFace.SetStatus(FOutcome.Text);
        FFace.ShowNotice(NoticeOf(FOutcome.Text));
    }
    EndNow();
}

void TUpdateRun::Show(const TShowStep& step, int iRestartReason, bool bRestart)
{
    switch (step.Kind) {
    case TShowKind::Report:
        FFace.AddToReport(step.Text);
        break;
    case TShowKind::Status:
        FFace.SetStatus(step.Text);
        break;
    case TShowKind::Progress:
        FProgress = step.Value;
        FFace.SetProgress(step.Value);
        break;
    case TShowKind::Title:
        FFace.SetTitle(step.Text);
        break;
    case TShowKind::Alert:
        if (!FAbandoned)
            FFace.Alert();
        break;
    case TShowKind::Notice:
        // The outcome, and with it the hint, is made at the end step before;
        // a pass that another follows has no notice of its own, nor one whose
        // restarts ran out: giving up is the run's end, and its one notice.
        if (!FAbandoned && !bRestart && iRestartReason == 0)
            FFace.ShowNotice(NoticeOf(step.Text));
        break;
    case TShowKind::End:
        if (!bRestart)
            Finish(iRestartReason);  // busy again at once otherwise: the restart follows
        break;
    }
}

// The pass is over and no restart follows: idle, and the outcome made, so
// that the notice after it carries its hint.
void TUpdateRun::Finish(int iRestartReason)
{
    FActive = false;
    FFace.UpdateFinished();
    FFace.SetTitle(ApplicationTitle);
    if (iRestartReason != 0)
        GiveUp(iRestartReason);
    else
        End(FFinalError);
}

bool TUpdateRun::Bounded() const
{
    if (FRequest.NoRestarts)
        return true;
    return FRequest.MaxRestarts > 0 && FOutcome.Restarts >= FRequest.MaxRestarts;
}

// Follows the logger through the run: where it is, and what a final
// notification means for this run.
void TUpdateRun::Track(uint32_t nCode, int32_t iValue)
{
    switch (nCode) {
    case ntClass:
        if (FOutcome.LoggerClass < 0)
            FOutcome.LoggerClass = iValue;
        if (FProgramming) {
            if (iValue == FShared->Images.Header(FShared->SelectedImage.load()).kvt_class)
                FLogger = TLoggerState::Updated;
        } else if (IsBootloaderClass(iValue)) {
            FLogger = TLoggerState::InBootloader;
        } else {
            // An application answered; the switch to its bootloader follows,
            // and only the bootloader's answer tells that it happened.
            FLogger = TLoggerState::MaybeInBootloader;
        }
        break;
    case ntBlVersion:
    case ntPlatform:
    case ntPrint:
    case ntInfo: {
        int32_t& said = nCode == ntBlVersion  ? FOutcome.LoggerVersion
                        : nCode == ntPlatform ? FOutcome.LoggerPlatform
                        : nCode == ntPrint    ? FOutcome.LoggerPrint
                                              : FOutcome.LoggerInfo;
        if (said < 0)
            said = iValue;
        break;
    }
    case ntUpdate:
        FProgramming = true;
        FWrote = true;
        FLogger = TLoggerState::InBootloader;
        break;
    case ntFormat:
        FFormatting = true;
        break;
    case ntDone:
        FFinalError = 0;
        break;
    case ntError:
        FFinalError = iValue;
        break;
    case ntCommRetry:
        FFinalError = erNoAnswer;
        break;
    default:
        break;
    }
}

std::string ImageWrittenText(const TRunOutcome& outcome)
{
    const bool written = outcome.Image >= 0 && (outcome.Logger == TLoggerState::Updated ||
                                                outcome.Logger == TLoggerState::UpdatedNotFormatted);
    return written ? ImageVersionText(outcome.ImageHeader) : "none";
}

std::string NoticeText(const TNotice& notice)
{
    return notice.PlainHint.empty() ? notice.Text : notice.Text + "\n\n" + notice.PlainHint;
}

// A notice of the run's end, of the outcome made before it: success
// informs; a cancel warns, and so does an identification, which leaves the
// logger in its bootloader, where it does not log; the rest is an error.
TNotice TUpdateRun::NoticeOf(const std::string& sText) const
{
    const bool leftInBootloader = FRequest.InfoOnly && FOutcome.Error == erInfoOnly;
    const TNoticeKind kind = FOutcome.Error == erCancelled || leftInBootloader ? TNoticeKind::Warning
                             : FOutcome.Exit == 0                              ? TNoticeKind::Information
                                                                               : TNoticeKind::Error;
    return {sText, FOutcome.Hint, FOutcome.PlainHint, kind};
}

void TUpdateRun::End(int32_t iError)
{
    TLoggerState logger = FLogger;
    // "Not a KVT500", or an application that did not hand over: it never left.
    if (iError == erNoUpdate && logger == TLoggerState::MaybeInBootloader)
        logger = TLoggerState::Untouched;
    if (FFormatting)
        logger = iError == 0 ? TLoggerState::Updated : TLoggerState::UpdatedNotFormatted;
    FOutcome.Error = iError;
    FOutcome.Logger = logger;
    FOutcome.Image = FShared->SelectedImage.load();
    FOutcome.ImageHeader = FShared->Images.Header(FOutcome.Image);
    FOutcome.PortFailure = FShared->PortFailure();
    FOutcome.LinesAgain = FShared->LinesAgain();
    FOutcome.Text = iError == 0 ? TNotifyHandler::DoneText(FOutcome.ImageHeader)
                                : TNotifyHandler::ErrorText(iError, FRequest.Port.Text());
    FOutcome.Hint = RunHint(iError, logger, FOutcome.PortFailure, FRequest.Port);
    FOutcome.PlainHint = RunHint(iError, logger, WithoutCall(FOutcome.PortFailure), FRequest.Port);
    // A rerun right after a run that lost its connection: the server most
    // likely still holds that one, and the logger waits where it was left.
    if (iError == erPortNotReady && FOutcome.Restarts == 0 &&
        FOutcome.PortFailure.Kind == TPortFailureKind::ServerClosed && FRequest.EarlierLoss)
        if (const std::optional<TEarlierLoss> earlier = FRequest.EarlierLoss()) {
            FOutcome.Hint = FOutcome.PlainHint = HeldAfterEarlierRunHint(earlier->EndedAt, earlier->Logger);
            logger = FOutcome.Logger = earlier->Logger;
        }
    // "Still runs its application" would claim an answer that never came.
    if (iError == erCancelled && logger == TLoggerState::Untouched && FOutcome.LoggerClass < 0)
        FOutcome.Hint = FOutcome.PlainHint = NothingAnsweredHint(FRequest.Port.Text());
    // Runs that switch nothing: the application answered, and was left alone.
    const bool leftAlone =
        (FRequest.SkipCurrent && iError == erCurrent) || (FRequest.Inventory && iError == erIdentified);
    if (leftAlone) {
        FOutcome.Logger = TLoggerState::Untouched;
        FOutcome.Hint = FOutcome.PlainHint = "";
        FOutcome.Skipped = iError == erCurrent ? "current" : "";
    }
    if (iError == 0 || (FRequest.InfoOnly && iError == erInfoOnly) || leftAlone)
        FOutcome.Exit = 0;  // an identification ends as it should with its own code
    else
        FOutcome.Exit = iError != 0 ? iError : 1;
    FEndPending = true;
}

void TUpdateRun::GiveUp(int32_t iReason)
{
    End(iReason);
    FOutcome.GaveUp = true;
    FOutcome.Text = GiveUpText(iReason, FOutcome.Restarts);
    const bool network = FRequest.Port.Network();
    FOutcome.Hint =
        GiveUpHint(iReason, FOutcome.Restarts + 1, FOutcome.Logger, FOutcome.PortFailure, network, FHeldByServer);
    FOutcome.PlainHint = GiveUpHint(iReason, FOutcome.Restarts + 1, FOutcome.Logger, WithoutCall(FOutcome.PortFailure),
                                    network, FHeldByServer);
}

void TUpdateRun::Restart(int32_t iCmd, int iReason)
{
    ++FOutcome.Restarts;
    FFace.Restarting(iReason, FOutcome.Restarts, FRequest.MaxRestarts);
    // The bootloader takes an image only from the start of a pass: it
    // erases what an interrupted one left. Said only for our own reconnect
    // after a lost network link; after the silent logger's and the wrong
    // echo's restarts the report keeps to its own lines.
    if (FWrote && iReason != erNoAnswer && iReason != erProgramming)
        FFace.AddToReport("Programming starts again at line 1: the bootloader takes an image only from its start.");
    Launch(iCmd);
}

// A network port's connection that was lost during the run, or that cannot
// be made again after it began: the site's link may be back after a pause.
// A local port's failure is the cable's or the adapter's, and a restart
// would not mend it.
bool TUpdateRun::ConnectionLost(int32_t iError) const
{
    if (!FRequest.Port.Network() || (iError != erPortIo && iError != erPortNotReady))
        return false;
    if (iError == erPortNotReady && FOutcome.Restarts == 0)
        return false;  // the first open: nothing was sent, the cause is the answer
    switch (FShared->PortFailure().Kind) {
    case TPortFailureKind::ServerClosed:
    case TPortFailureKind::ConnectionSilent:
    case TPortFailureKind::Unreachable:
    case TPortFailureKind::Refused:
        return true;
    default:
        return false;
    }
}

// A server that closes a new connection at once, soon after ours was lost,
// most likely still holds the lost one (ser2net without kickolduser, until
// its timeout): the next try waits until that hold is over, so that a short
// outage costs one restart and not the whole budget. 0 when no hold is
// likely.
int64_t TUpdateRun::PastTheServersHold()
{
    const int64_t now = FRequest.Clock->NowMs();
    if (FLostAtMs < 0)
        FLostAtMs = FLastHeardMs < 0 ? now : FLastHeardMs;  // the server's hold runs from the last traffic
    else if (FShared->PortFailure().Kind == TPortFailureKind::ServerClosed && now - FLostAtMs < ServerHoldMs)
        FHeldByServer = true;
    if (!FHeldByServer)
        return 0;
    return std::max<int64_t>(0, FLostAtMs + ServerHoldMs + ServerHoldMarginMs - now);
}

// A silent logger gets time before the next run. The pause is kept on a
// thread of the run's own, never on the face's: the face goes on showing
// this run and serving others, and the run hears that the pause is over
// through its own sink, in order with everything else. The thread counts as
// one of the run's workers, so whoever waits for them waits for it.
void TUpdateRun::RestartAfterPause(int32_t iCmd, int iReason)
{
    std::shared_ptr<TRunShared> shared = FShared;
    TClock* clock = FRequest.Clock;
    TNotifySink* sink = FRequest.Sink;
    FPausing = true;
    FPauseCmd = iCmd;
    FPauseReason = iReason;
    shared->WorkerStarted();
    // A lost network connection gets longer and longer pauses: a site's
    // link may take a while to come back, and its server may hold on to
    // the lost connection (and refuse the new one) until it next tries to
    // send on it.
    FNetworkRestarts = iReason == erNoAnswer ? 0 : FNetworkRestarts + 1;
    int pauseMs = iReason == erNoAnswer
                      ? CommRetryRestartPauseMs
                      : std::min(MaxReconnectPauseMs, CommRetryRestartPauseMs << std::min(FNetworkRestarts - 1, 8));
    if (iReason != erNoAnswer)
        pauseMs = static_cast<int>(std::max<int64_t>(pauseMs, PastTheServersHold()));
    if (!StartDetachedThread([shared, clock, sink, iCmd, pauseMs] {
            clock->Sleep(pauseMs, shared->Cancel);
            sink->Post(ntRestartDue, iCmd);
            shared->WorkerEnded();
        })) {
        // No thread for the pause: the restart comes at once.
        FPausing = false;
        shared->WorkerEnded();
        Restart(iCmd, iReason);
    }
}
