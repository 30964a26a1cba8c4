// Process-wide settings of a run. Each is one atomic value written by one side
// only: the front end writes them before it starts a worker (CancelRequested
// also while a run is active), the worker only reads them.
#pragma once

#include <atomic>

inline std::atomic<int> AccessLevel{0};  // 0 normal, 1 internal mode, 2 internal mode with files
inline std::atomic<bool> MatchClass{true};
inline std::atomic<bool> MatchPlatform{true};
inline std::atomic<bool> RequireKvt500{true};
inline std::atomic<bool> FormatAfterUpdate{false};
inline std::atomic<bool> ReadInfoOnly{false};
inline std::atomic<bool> CancelRequested{false};

// Back to the values of a fresh program start; for tests and repeated starts.
inline void ResetSettings()
{
    AccessLevel = 0;
    MatchClass = true;
    MatchPlatform = true;
    RequireKvt500 = true;
    FormatAfterUpdate = false;
    ReadInfoOnly = false;
    CancelRequested = false;
}
