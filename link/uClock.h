// The one time source of the engine: every pause of a run and every time-out
// of a simulated port goes through it, so tests can run a whole update at full
// speed and still see each pause that was asked for.
#pragma once

#include "link/uCancel.h"

#include <cstdint>
#include <mutex>
#include <vector>

class TClock
{
public:
    virtual ~TClock() = default;
    // Blocks the calling thread for iMs milliseconds.
    virtual void Sleep(int iMs) = 0;
    // The same pause, cut short when cancel is cancelled: a run's pauses
    // never hold its cancel up.
    virtual void Sleep(int iMs, const TCancelToken& cancel)
    {
        (void)cancel;
        Sleep(iMs);
    }
    // Milliseconds on a monotonic scale; only differences mean anything.
    virtual int64_t NowMs() = 0;
};

// Wall-clock time: sleep_for and steady_clock.
class TSystemClock : public TClock
{
public:
    void Sleep(int iMs) override;
    void Sleep(int iMs, const TCancelToken& cancel) override;
    int64_t NowMs() override;
};

TClock& SystemClock();

// Virtual time for tests: Sleep returns at once, records the pause and moves
// the virtual time on; Advance moves it without recording (a simulated port
// waiting out its time-out).
class TRecordingClock : public TClock
{
public:
    using TClock::Sleep;
    void Sleep(int iMs) override;
    int64_t NowMs() override;
    void Advance(int64_t iMs);
    std::vector<int> Pauses();

private:
    std::mutex FLock;
    int64_t FNow = 0;
    std::vector<int> FPauses;
};
