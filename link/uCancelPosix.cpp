#include "uCancel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

// One descriptor a flag: with hundreds of runs side by side, a pipe's two
// would halve what is left for their ports.
TEventFlag::TEventFlag() : FWake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

TEventFlag::~TEventFlag()
{
    if (FWake >= 0)
        close(static_cast<int>(FWake));
}

void TEventFlag::Set() noexcept
{
    if (FSet.exchange(true) || FWake < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(static_cast<int>(FWake), &one, sizeof one);
}

bool TEventFlag::WaitFor(int iMs) const
{
    using TSteady = std::chrono::steady_clock;
    const auto deadline = TSteady::now() + std::chrono::milliseconds(iMs);
    while (!IsSet()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TSteady::now()).count();
        if (left <= 0)
            return false;
        pollfd p{static_cast<int>(FWake), POLLIN, 0};
        if (poll(&p, FWake >= 0 ? 1 : 0, static_cast<int>(left)) < 0 && errno != EINTR)
            return IsSet();
    }
    return true;
}

const TCancelToken& NeverCancelled()
{
    static const TCancelToken never;
    return never;
}
