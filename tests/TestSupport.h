// Small fixtures shared by the test suites: a sink that records a run, a
// scripted port, and a helper that runs a worker body on a real worker.
#pragma once

#include "link/uSerialPort.h"
#include "tests/kit/uWaitingSink.h"
#include "worker/uCommThread.h"
#include "worker/uNotify.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Records every pair of one run; Wait blocks until the final one arrived.
// The first context takes the file image that the test prepared, if any.
using TRecordingSink = TWaitingSink;

// Only the pairs with the given code, as values.
std::vector<int32_t> ValuesOf(const std::vector<TNotifyPair>& pairs, uint32_t nCode);
// The pairs without ntProgress, which most scenarios do not look at.
std::vector<TNotifyPair> WithoutProgress(const std::vector<TNotifyPair>& pairs);

// A port whose answers and failures are scripted; what the worker did with it
// stays readable after the worker has destroyed the port.
struct TPortScript {
    std::vector<std::string> Answers;  // one per ReadFile, in order; missing ones read as silence
    std::string FailOn;                // "ClearCommError", "PurgeComm", "WriteFile" or "ReadFile"
    int FailAtCall = 1;                // ... at its n-th call
    uint32_t WriteLimit = 0xFFFFFFFF;  // bytes a WriteFile takes at most
    std::vector<std::string> Calls;    // "Clear", "Purge", "Write <bytes>", "Read <n>"
    std::vector<std::string> Written;  // the bytes of every write
    bool Open = false;
    int Opens = 0;
    size_t NextAnswer = 0;
};

TPortOpener ScriptedOpener(std::shared_ptr<TPortScript> script);

// A worker whose Work is a test's lambda; the link operations are public.
class TTestWorker : public TCommThread
{
public:
    using TBody = std::function<void(TTestWorker&)>;
    static void Run(const TLinkContext& context, int32_t iCmd, const std::string& sPort, TBody body)
    {
        Start(new TTestWorker(context, iCmd, sPort, std::move(body)));
    }
    using TCommThread::AnswerText;
    using TCommThread::ExchangeFrame;
    using TCommThread::ExchangeLine;
    using TCommThread::FRxBuffer;
    using TCommThread::FRxCnt;
    using TCommThread::ResetProgress;
    using TCommThread::SendCommand;
    using TCommThread::SendLine;
    using TCommThread::SetProgress;

private:
    TTestWorker(const TLinkContext& context, int32_t iCmd, const std::string& sPort, TBody body)
        : TCommThread(context, iCmd, sPort), FBody(std::move(body))
    {
    }
    void Work() override
    {
        if (FBody)
            FBody(*this);
    }
    TBody FBody;
};

std::string Hex(const std::string& sBytes);  // "81 00 ..." of raw bytes

// Process-wide state as at program start: the firmware reader's test hook.
void ResetProcessState();

// A firmware text as a file image, as the reader takes it (header, then
// every line without "="), without the whole-file check of ReadFileImage:
// for the tests of the run's own checks, which still guard the built-in
// images.
std::shared_ptr<const TFileImage> FileImageOfText(const std::string& sText);

// Firmware files written for one test and removed with it.
class TTempFiles
{
public:
    TTempFiles() = default;
    TTempFiles(const TTempFiles&) = delete;
    TTempFiles& operator=(const TTempFiles&) = delete;
    ~TTempFiles();
    std::string Add(const std::string& sText);  // the new file's path

private:
    std::vector<std::string> FFiles;
};
