/*
 * Real pauses block the thread or wait on the cancel flag, while the recording clock only moves a
 * counter under its lock.
 */
#include "link/uClock.h"

#include <chrono>
#include <thread>

void TSystemClock::Sleep(int iMs)
{
    if (iMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(iMs));
}

void TSystemClock::Sleep(int iMs, const TCancelToken& cancel)
{
    // WaitFor's result is dropped, so a caller must ask cancel itself whether the pause was cut
    // short.
    if (iMs > 0)
        cancel.WaitFor(iMs);
}

int64_t TSystemClock::NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

TClock& SystemClock()
{
    static TSystemClock clock;
    return clock;
}

void TRecordingClock::Sleep(int iMs)
{
    std::lock_guard<std::mutex> guard(FLock);
    FPauses.push_back(iMs);
    // Pauses of 100 and 50 move FNow from 0 to 150.
    FNow += iMs;
}

int64_t TRecordingClock::NowMs()
{
    std::lock_guard<std::mutex> guard(FLock);
    return FNow;
}

void TRecordingClock::Advance(int64_t iMs)
{
    std::lock_guard<std::mutex> guard(FLock);
    FNow += iMs;
}

std::vector<int> TRecordingClock::Pauses()
{
    std::lock_guard<std::mutex> guard(FLock);
    return FPauses;
}
