#include "sim/uWireSchedule.h"

#include <algorithm>

void TWireSchedule::StartLine(TTime tNow)
{
    FStart = FStarted ? std::max(tNow, FLast) : tNow;
    FStarted = true;
    FBytes = 0;
    FPaused = TSpan{0};
    FAnswered = false;
}

TWireSchedule::TTime TWireSchedule::Next()
{
    // From the line's start, never from the byte before: no rounding or
    // lateness carries over.
    FLast = FStart + FByteTime * ++FBytes + FPaused;
    return FLast;
}

TWireSchedule::TTime TWireSchedule::Receive(TTime tNow)
{
    if (!FStarted || FAnswered || tNow > FLast + IdleGap)
        StartLine(tNow);
    return Next();
}

TWireSchedule::TTime TWireSchedule::Send(TTime tNow)
{
    // An answer without a line before it (or long after it) starts its own.
    if (!FStarted || (FAnswered && tNow > FLast + IdleGap))
        StartLine(tNow);
    FAnswered = true;
    FPaused += FPendingPause;
    FPendingPause = TSpan{0};
    return Next();
}
