#include "uCancel.h"

#include <sys/eventfd.h>
#include <unistd.h>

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

const TCancelToken& NeverCancelled()
{
    static const TCancelToken never;
    return never;
}
