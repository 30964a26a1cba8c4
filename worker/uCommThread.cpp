#include "worker/uCommThread.h"

#include "link/uHexRecord.h"
#include "link/uThread.h"
#include "worker/uExceptions1V0.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>

void TRunShared::SetPortFailure(const TPortFailure& failure)
{
    std::lock_guard<std::mutex> guard(FLock);
    FPortFailure = failure;
}

TPortFailure TRunShared::PortFailure() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FPortFailure;
}

void TRunShared::AddReportLine(const std::string& sLine)
{
    std::lock_guard<std::mutex> guard(FLock);
    FReportLines.push_back(sLine);
}

std::vector<std::string> TRunShared::TakeReportLines()
{
    std::lock_guard<std::mutex> guard(FLock);
    return std::exchange(FReportLines, {});
}

void TRunShared::LineSent(int iIndex, int iAttempts)
{
    std::lock_guard<std::mutex> guard(FLock);
    FLinesAgain += iAttempts - 1 + (FLinesSent.insert(iIndex).second ? 0 : 1);
}

int TRunShared::LinesAgain() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FLinesAgain;
}

void TRunShared::KeepFinal(const TNotifyPair& pair)
{
    std::lock_guard<std::mutex> guard(FLock);
    FFinal = pair;
}

std::optional<TNotifyPair> TRunShared::TakeFinal()
{
    std::lock_guard<std::mutex> guard(FLock);
    return std::exchange(FFinal, std::nullopt);
}

void TRunShared::WorkerStarted()
{
    std::lock_guard<std::mutex> guard(FLock);
    ++FLiveWorkers;
}

// The notification goes out under the lock: once a waiter sees the count at
// 0 and returns (and its run may be destroyed), no worker is still inside
// notify_all.
void TRunShared::WorkerEnded()
{
    std::lock_guard<std::mutex> guard(FLock);
    --FLiveWorkers;
    FChanged.notify_all();
}

bool TRunShared::WaitForWorkers(int iTimeoutMs) const
{
    std::unique_lock<std::mutex> guard(FLock);
    return FChanged.wait_for(guard, std::chrono::milliseconds(iTimeoutMs), [this] { return FLiveWorkers == 0; });
}

TCommThread::TCommThread(const TLinkContext& hWindow, int32_t iCmd, const std::string& sPort)
    : FCmd(iCmd), FhWindow(hWindow), FsPort(sPort)
{
}

TCommThread* TCommThread::Start(TCommThread* pWorker)
{
    std::shared_ptr<TRunShared> run = pWorker->FhWindow.Run;
    run->WorkerStarted();
    if (!StartDetachedThread([pWorker, run] {
            pWorker->ThreadMain();
            run->WorkerEnded();
        })) {
        // No thread, no run: the worker's one final notification still comes,
        // so the front end ends the run as for any other failure.
        TNotifySink* sink = pWorker->FhWindow.Sink;
        delete pWorker;
        run->KeepFinal({ntError, 0});
        run->WorkerEnded();
        sink->Post(ntError, 0);
        return nullptr;
    }
    return pWorker;
}

void TCommThread::ThreadMain()
{
    Execute();
    delete this;
}

// A write the driver could not get rid of in the bytes' wire time: the
// adapter is not sending (a stuck USB chip, a flow control it waits on).
void TCommThread::KeepNotSending()
{
    TPortFailure failure;
    failure.Kind = TPortFailureKind::NotSending;
    failure.Call = "WriteFile";
    FhWindow.Run->SetPortFailure(failure);
}

// The call that failed and the system's word on it, for the run's outcome.
void TCommThread::KeepPortFailure(const std::string& sCall)
{
    TPortFailure failure;
    failure.Kind = TPortFailureKind::Io;
    if (FhPort)
        failure = FhPort->LastFailure();
    // The platform's own call where the port layer names it (read, poll),
    // else the operation of the link that failed.
    if (failure.Call.empty())
        failure.Call = sCall;
    FhWindow.Run->SetPortFailure(failure);
}

void TCommThread::Post(uint32_t nCode, int32_t iValue)
{
    FhWindow.Sink->Post(nCode, iValue);
}

void TCommThread::Pause(int iMs)
{
    FhWindow.Clock->Sleep(iMs, FhWindow.Run->Cancel);
}

void TCommThread::Execute()
{
    uint32_t code = ntDone;
    int32_t value = FCmd;
    try {
        TPortOpen opened = FhWindow.OpenPort(FsPort, BaudRate, FhWindow.Run->Cancel);
        if (!opened) {
            FhWindow.Run->SetPortFailure(opened.Failure());
            throw EKvt(erPortNotReady);
        }
        FhPort = opened.Take();
        if (const std::string note = FhPort->OpenNote(); !note.empty())
            FhWindow.Run->AddReportLine(note);
        // Closes the port on every way out of this block, before any notification.
        struct TCloseOnExit {
            std::unique_ptr<TSerialPort>& Port;
            ~TCloseOnExit() { CloseComPort(Port); }
        } closer{FhPort};
        try {
            ResetProgress();
            SendCommand(false, cmdEmpty);
            Pause(WakePauseMs);
            SendCommand(false, cmdEmpty);
            Pause(WakePauseMs);
            Work();
        } catch (const EKvt& e) {
            // The port is still open here, so its last error can be read.
            if (e.iException == erPortIo && FhWindow.Run->PortFailure().Kind != TPortFailureKind::NotSending)
                KeepPortFailure(e.what());
            // A raw port whose server turned out to speak TLS: the wake-up
            // bytes went to that server, never to a logger, and the port is
            // the wrong one, as at an open.
            if (e.iException == erPortIo && FhWindow.Run->PortFailure().Kind == TPortFailureKind::SpeaksTls)
                throw EKvt(erPortNotReady);
            throw;
        }
    } catch (const EKvt& e) {
        // A port that failed while the run was being cancelled failed because
        // of the cancel: a wait that ended early, a connection given up.
        const bool cancelled =
            FhWindow.Run->Cancel.Cancelled() &&
            (e.iException == erPortNotReady || e.iException == erPortIo || e.iException == erNoAnswer);
        const int32_t error = cancelled ? erCancelled : e.iException;
        code = error == erNoAnswer ? ntCommRetry : ntError;
        value = error == erNoAnswer ? FCmd : error;
    } catch (...) {
        code = ntError;
        value = 0;
    }
    // The port is closed before the final notification, so the receiver may
    // start the next run on the same port at once.
    FhWindow.Run->KeepFinal({code, value});
    Post(code, value);
}

void TCommThread::SetProgress(int32_t iDone, int32_t iTotal)
{
    int32_t percent = 0;
    if (iTotal != 0)
        percent = static_cast<int32_t>(static_cast<int64_t>(iDone) * 99 / iTotal);
    percent = std::clamp(percent, 0, 99);
    if (percent != FnProgres) {
        FnProgres = percent;
        Post(ntProgress, percent);
    }
}

TExchange TCommThread::Exchange()
{
    return TExchange(*FhPort, *FhWindow.Clock, FhWindow.Run->Cancel);
}

// What an exchange's end means for the run: a cancel or a failed port call
// raises, and a write the adapter would not take is kept for the outcome.
void TCommThread::RaiseOnFailure(const TExchangeResult& result)
{
    if (result.NotSending)
        KeepNotSending();
    if (result.End == TExchangeEnd::Cancelled)
        throw EKvt(erCancelled);
    if (result.End == TExchangeEnd::PortFailed)
        throw EKvt(erPortIo, result.Call);
}

bool TCommThread::ExchangeFrame(bool bAnswerExpected)
{
    TExchangeResult result;
    const bool answered = Exchange().FrameOnce(FTxBuffer, FRxBuffer, bAnswerExpected, result) > 0;
    RaiseOnFailure(result);
    return answered;
}

bool TCommThread::SendCommand(bool bAnswerExpected, uint8_t bCommand, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4,
                              uint8_t b5, uint8_t b6)
{
    TFrame frame = BuildFrame(bCommand, {b1, b2, b3, b4, b5, b6});
    std::memcpy(FTxBuffer, frame.data(), FrameBytes);
    const TExchangeResult result = Exchange().Frame(FTxBuffer, FRxBuffer, bAnswerExpected);
    RaiseOnFailure(result);
    if (result.End == TExchangeEnd::NoAnswer)
        throw EKvt(erNoAnswer);
    return true;
}

bool TCommThread::ExchangeLine(const std::string& sLine, uint8_t nAnswerBytes)
{
    TExchangeResult result;
    const bool answered = Exchange().LineOnce(sLine, nAnswerBytes, FRxBuffer, FRxCnt, result) > 0;
    RaiseOnFailure(result);
    return answered;
}

bool TCommThread::SendLine(const std::string& sLine, uint8_t nAnswerBytes, bool bRaiseOnFailure)
{
    const TExchangeResult result = Exchange().Line(sLine, nAnswerBytes, FRxBuffer, FRxCnt);
    FLastAttempts = result.Attempts;
    RaiseOnFailure(result);
    if (result.End == TExchangeEnd::NoAnswer && bRaiseOnFailure)
        throw EKvt(erNoAnswer);
    return result.End == TExchangeEnd::Answered;
}

std::string TCommThread::AnswerText() const
{
    return std::string(reinterpret_cast<const char*>(FRxBuffer), static_cast<size_t>(FRxCnt));
}
