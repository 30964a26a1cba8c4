// Process-wide settings, read from the internal-mode value and the switches
// at program start. Each is one atomic value written by the front end; a run
// takes them as a value when it starts (TSettings), and its worker reads only
// that. What belongs to one run (its cancel and info-only flags) lives in
// that run.
#pragma once

#include <atomic>

inline std::atomic<int> AccessLevel{0};  // 0 normal, 1 internal mode, 2 internal mode with files
inline std::atomic<bool> MatchClass{true};
inline std::atomic<bool> MatchPlatform{true};
inline std::atomic<bool> RequireKvt500{true};
inline std::atomic<bool> FormatAfterUpdate{false};

// The settings as one value, as each run gets them at its start: the worker
// reads its run's value, never the process-wide ones, so two runs with
// different switches can live side by side.
struct TSettings {
    int AccessLevel = 0;
    bool MatchClass = true;
    bool MatchPlatform = true;
    bool RequireKvt500 = true;
    bool FormatAfterUpdate = false;
};

// The process-wide settings now, as a value.
inline TSettings CurrentSettings()
{
    return {AccessLevel.load(), MatchClass.load(), MatchPlatform.load(), RequireKvt500.load(),
            FormatAfterUpdate.load()};
}

// Back to the values of a fresh program start; for tests and repeated starts.
inline void ResetSettings()
{
    AccessLevel = 0;
    MatchClass = true;
    MatchPlatform = true;
    RequireKvt500 = true;
    FormatAfterUpdate = false;
}
