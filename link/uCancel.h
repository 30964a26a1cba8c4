// A flag that is set once and never undone, with a handle that a wait can
// watch beside a descriptor or a socket: one run's cancel, the end of a name
// lookup. Every blocking wait of a run watches its run's cancel token, so a
// cancel ends the wait at once instead of at its deadline; a run that is not
// waiting sees the flag before its next step.
#pragma once

#include <atomic>
#include <cstdint>

class TEventFlag
{
public:
    TEventFlag();
    ~TEventFlag();
    TEventFlag(const TEventFlag&) = delete;
    TEventFlag& operator=(const TEventFlag&) = delete;

    // Async-signal-safe: a signal handler and a console's control handler
    // may call it.
    void Set() noexcept;
    bool IsSet() const noexcept { return FSet.load(); }
    // Blocks until the flag is set or iMs have passed; true when it is set.
    bool WaitFor(int iMs) const;
    // What a wait adds to what it waits for: a descriptor that turns
    // readable on POSIX, a manual-reset event on Windows; -1 when the
    // system gave none (the waits then notice the flag at their deadline).
    // Made at the first wait, so that hundreds of runs that wait their turn
    // hold no descriptor.
    intptr_t WakeHandle() const noexcept;

private:
    std::atomic<bool> FSet{false};
    mutable std::atomic<intptr_t> FWake{-1};
};

class TCancelToken : public TEventFlag
{
public:
    void Cancel() noexcept { Set(); }
    bool Cancelled() const noexcept { return IsSet(); }
};

// A token that is never cancelled, for the waits of a caller without one.
const TCancelToken& NeverCancelled();
