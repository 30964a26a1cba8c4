// Process-wide settings, read from the internal-mode value and the switches
// at program start. Each is one atomic value written by the front end before
// any worker starts; workers only read them. What belongs to one run (its
// cancel and info-only flags) lives in that run.
#pragma once

#include <atomic>

inline std::atomic<int> AccessLevel{0};  // 0 normal, 1 internal mode, 2 internal mode with files
inline std::atomic<bool> MatchClass{true};
inline std::atomic<bool> MatchPlatform{true};
inline std::atomic<bool> RequireKvt500{true};
inline std::atomic<bool> FormatAfterUpdate{false};

// Back to the values of a fresh program start; for tests and repeated starts.
inline void ResetSettings()
{
    AccessLevel = 0;
    MatchClass = true;
    MatchPlatform = true;
    RequireKvt500 = true;
    FormatAfterUpdate = false;
}
