// The worker of one run: owns the serial port from open to close, wakes the
// logger, runs Work and turns the outcome into exactly one final notification.
#pragma once

#include "catalogue/uFWVersions.h"
#include "link/uClock.h"
#include "link/uExchange.h"
#include "link/uFrames.h"
#include "link/uSerialPort.h"
#include "worker/uNotify.h"
#include "worker/uSettings.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

constexpr int BaudRate = 9600;
constexpr int WakePauseMs = 100;
constexpr int BufferBytes = 1001;

// What one run shares with its worker: the flags the run writes and the
// worker reads, the image the worker chose, why a port call failed, and
// whether a worker is still alive. The run and its worker each hold it, so a
// worker that outlives its run never touches freed memory, and two runs in
// one process never see each other's state.
class TRunShared
{
public:
    // Watched by every wait of the run's workers and its restart pause; a
    // cancel is never undone.
    TCancelToken Cancel;
    std::atomic<bool> InfoOnly{false};
    // Set before the first worker starts. An inventory asks the running
    // application who it is and nothing else; a run that skips a current
    // logger ends before the switch to the bootloader when the application
    // is at or above the newest image it could write.
    bool Inventory = false;
    bool SkipCurrent = false;
    // -1 built-in images, 0 the file image when the run starts; the image
    // the worker's search chose once it has chosen.
    std::atomic<int> SelectedImage{-1};
    // The run's inputs, set before its first worker starts and never
    // changed while one runs: the worker reads no settings and no image of
    // its own process but these.
    TSettings Settings;
    TImageSource Images;

    // Written by the worker before its final notification, so whoever
    // handles that notification reads the cause of its own run.
    void SetPortFailure(const TPortFailure& failure);
    TPortFailure PortFailure() const;
    // Lines for the run's report that do not fit a notification pair (what
    // the port's open had to set right), written by the worker before it
    // posts; the run takes them as it handles its next notification.
    void AddReportLine(const std::string& sLine);
    std::vector<std::string> TakeReportLines();

    // A data line was sent iAttempts times in one exchange: what the logger
    // got more than once, over the run's passes, is counted.
    void LineSent(int iIndex, int iAttempts);
    int LinesAgain() const;

    // The final pair a worker posted, kept until its run has handled it:
    // a run whose face stopped handling pairs (a closed window) still ends
    // with it.
    void KeepFinal(const TNotifyPair& pair);
    std::optional<TNotifyPair> TakeFinal();

    void WorkerStarted();
    void WorkerEnded();
    // Blocks until no worker of this run is alive or iTimeoutMs have
    // passed; true when none is.
    bool WaitForWorkers(int iTimeoutMs) const;

private:
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    TPortFailure FPortFailure;
    std::optional<TNotifyPair> FFinal;
    std::set<int> FLinesSent;
    int FLinesAgain = 0;
    std::vector<std::string> FReportLines;
    int FLiveWorkers = 0;
};

// What a run is connected to: where it reports, how it pauses, how it opens
// its port, and the state it shares with its run. The front ends pass the
// real ones; tests pass the simulator.
struct TLinkContext {
    TNotifySink* Sink = nullptr;
    TClock* Clock = &SystemClock();
    TPortOpener OpenPort = &OpenComPort;
    std::shared_ptr<TRunShared> Run = std::make_shared<TRunShared>();
};

class TCommThread
{
public:
    TCommThread(const TCommThread&) = delete;
    TCommThread& operator=(const TCommThread&) = delete;
    virtual ~TCommThread() = default;

    // Starts the thread of a fully constructed worker. From then on the worker
    // owns itself and is deleted when Execute returns; the caller keeps the
    // pointer only as a marker that a run is active. When no thread can be
    // created the worker is deleted, its final notification (ntError 0) is
    // posted, and the result is null.
    static TCommThread* Start(TCommThread* pWorker);

protected:
    TCommThread(const TLinkContext& hWindow, int32_t iCmd, const std::string& sPort);

    virtual void Execute();
    virtual void Work() = 0;

    void Post(uint32_t nCode, int32_t iValue);
    void Pause(int iMs);

    void SetProgress(int32_t iDone, int32_t iTotal);
    void ResetProgress() { FnProgres = 0; }

    bool ExchangeFrame(bool bAnswerExpected);
    bool SendCommand(bool bAnswerExpected, uint8_t bCommand, uint8_t b1 = 0, uint8_t b2 = 0, uint8_t b3 = 0,
                     uint8_t b4 = 0, uint8_t b5 = 0, uint8_t b6 = 0);

    bool ExchangeLine(const std::string& sLine, uint8_t nAnswerBytes);
    bool SendLine(const std::string& sLine, uint8_t nAnswerBytes, bool bRaiseOnFailure);
    int FLastAttempts = 0;  // of the last SendLine, however it ended
    std::string AnswerText() const;

    int32_t FCmd;
    uint8_t FTxBuffer[BufferBytes]{};
    uint8_t FRxBuffer[BufferBytes]{};
    int32_t FRxCnt = 0;
    TLinkContext FhWindow;  // where the run reports, with the clock and port opener of that place
    std::string FsPort;
    std::unique_ptr<TSerialPort> FhPort;
    int32_t FnProgres = 0;

private:
    TExchange Exchange();
    void RaiseOnFailure(const TExchangeResult& result);
    void ThreadMain();
    void KeepPortFailure(const std::string& sCall);
    void KeepNotSending();
};

// How a run creates its worker without naming its class.
using TCommThreadClass = TCommThread* (*)(const TLinkContext& hWindow, int32_t iCmd, const std::string& sPort);
