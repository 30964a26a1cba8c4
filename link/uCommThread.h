// The worker of one run: owns the serial port from open to close, wakes the
// logger, runs Work and turns the outcome into exactly one final notification.
#pragma once

#include "uClock.h"
#include "uFrames.h"
#include "uNotify.h"
#include "uSerialPort.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

constexpr int BaudRate = 9600;
constexpr int AttemptCount = 5;
constexpr int RetryPauseMs = 100;
constexpr int WakePauseMs = 100;
constexpr int BufferBytes = 1001;

// What a run is connected to: where it reports, how it pauses, how it opens
// its port. The front ends pass the real ones; tests pass the simulator.
struct TLinkContext {
    TNotifySink* Sink = nullptr;
    TClock* Clock = &SystemClock();
    TPortOpener OpenPort = &OpenComPort;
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

    // Blocks until no worker thread is left, or iTimeoutMs have passed;
    // true when none is left.
    static bool WaitForWorkers(int iTimeoutMs);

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
    void ThrowIfCancelled() const;
    void ThreadMain();
    static void Finished();
};

// Why the port of the last run that ended with erPortNotReady did not open.
// Written by the worker before it posts its final notification, so the
// receiver of that notification reads the cause of its own run.
TPortFailure LastPortFailure();

// How a front end creates the worker of a run without naming its class.
using TCommThreadClass = TCommThread* (*)(const TLinkContext& hWindow, int32_t iCmd, const std::string& sPort);
inline std::atomic<TCommThreadClass> CommThreadClass{nullptr};
