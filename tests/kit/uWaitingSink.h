// A sink for tests, benchmarks and the fuzzer that drive a worker without a
// run object: it records the pairs of one run and lets the caller wait for
// the final one.
#pragma once

#include "worker/uCommThread.h"

#include <functional>
#include <memory>
#include <vector>

// A sink that records the pairs of one run and lets a test, a benchmark or
// a soak wait for the final one. It carries the state that its runs share
// with their workers, as a run object would.
class TWaitingSink : public TNotifySink
{
public:
    void Post(uint32_t nCode, int32_t iValue) override;
    // A worker's context that reports here. The first context of a run takes
    // Settings and FileImage as they are then (a file run when FileImage is
    // set), so that a restart keeps what the run before it chose.
    TLinkContext Context(TClock& clock, TPortOpener opener);
    // All pairs up to and including the final notification (fewer after
    // iTimeoutMs), once the worker has left.
    std::vector<TNotifyPair> Wait(int iTimeoutMs = 20000);
    // The final notification alone; {ntError, -1} when none came in time.
    TNotifyPair WaitFinal(int iTimeoutMs = 600000);
    // True when no pair is waiting: nothing came after the final one.
    bool Quiet() { return !FQueue.Take(0); }
    // The next context starts a new run: a state of its own, and the
    // settings and image source as they are then.
    void NewRun()
    {
        Run = std::make_shared<TRunShared>();
        FImageSourceTaken = false;
    }

    std::shared_ptr<TRunShared> Run = std::make_shared<TRunShared>();
    TSettings Settings;                             // what the next run's worker reads
    std::shared_ptr<const TFileImage> FileImage;    // the next run's file; none: the built-in images
    std::function<void(uint32_t, int32_t)> OnPost;  // on the worker's thread, before queueing

private:
    TNotifyQueue FQueue;
    bool FImageSourceTaken = false;
};
