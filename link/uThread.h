// A thread that nobody joins: a run's worker and the pause before a restart.
// The run counts them itself and waits for that count, so a thread stuck in
// a driver call never holds up whoever ends the program.
#pragma once

#include <functional>

// Starts job on a thread of its own; false when the system gives no thread
// (job is then not run).
bool StartDetachedThread(std::function<void()> job);
