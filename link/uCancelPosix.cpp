#include "link/uCancel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace
{

void Wake(intptr_t iFd) noexcept
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(static_cast<int>(iFd), &one, sizeof one);
}

}  // namespace

TEventFlag::TEventFlag() = default;

TEventFlag::~TEventFlag()
{
    if (FWake.load() >= 0)
        close(static_cast<int>(FWake.load()));
}

// One descriptor a flag: with hundreds of runs side by side, a pipe's two
// would halve what is left for their ports. Whoever comes second of the
// setter and the first waiter wakes it.
intptr_t TEventFlag::WakeHandle() const noexcept
{
    intptr_t fd = FWake.load();
    if (fd >= 0)
        return fd;
    const intptr_t made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (made < 0)
        return -1;
    if (!FWake.compare_exchange_strong(fd, made)) {
        close(static_cast<int>(made));
        return fd;
    }
    if (FSet.load())
        Wake(made);
    return made;
}

void TEventFlag::Set() noexcept
{
    if (FSet.exchange(true))
        return;
    if (const intptr_t fd = FWake.load(); fd >= 0)
        Wake(fd);
}

bool TEventFlag::WaitFor(int iMs) const
{
    using TSteady = std::chrono::steady_clock;
    const auto deadline = TSteady::now() + std::chrono::milliseconds(iMs);
    while (!IsSet()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TSteady::now()).count();
        if (left <= 0)
            return false;
        const intptr_t wake = WakeHandle();
        pollfd p{static_cast<int>(wake), POLLIN, 0};
        if (poll(&p, wake >= 0 ? 1 : 0, static_cast<int>(left)) < 0 && errno != EINTR)
            return IsSet();
    }
    return true;
}

const TCancelToken& NeverCancelled()
{
    static const TCancelToken never;
    return never;
}
