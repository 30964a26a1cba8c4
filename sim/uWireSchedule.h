// When each byte a simulated logger takes in or sends has crossed the wire:
// every byte of a line at a whole number of byte times from the line's
// start, the logger's own pauses included, so that a thread that wakes late
// never moves the bytes after it and no lateness adds up over a line.
#pragma once

#include <chrono>

class TWireSchedule
{
public:
    using TTime = std::chrono::steady_clock::time_point;
    using TSpan = std::chrono::nanoseconds;

    // A line that stood still this long has ended, answered or not (a
    // dropped answer): the next byte starts a new one.
    static constexpr TSpan IdleGap = std::chrono::milliseconds(50);

    explicit TWireSchedule(TSpan byteTime) : FByteTime(byteTime) {}

    // A byte that arrived at tNow: the moment it has crossed. The first
    // byte after an answer, or after the line stood idle, starts a new line
    // at tNow (or when the line is free, if it is still busy).
    TTime Receive(TTime tNow);
    // The logger's own time before it answers, from the last byte it took.
    void Pause(TSpan span) { FPendingPause += span; }
    // The next byte of the answer: the moment it has crossed.
    TTime Send(TTime tNow);

private:
    TTime Next();
    void StartLine(TTime tNow);

    TSpan FByteTime;
    TTime FStart{};
    long FBytes = 0;
    TSpan FPaused{0};        // of this line so far
    TSpan FPendingPause{0};  // before the answer's next byte
    TTime FLast{};
    bool FStarted = false;
    bool FAnswered = false;
};
