/*
 * Backs the flag with a Windows event created only when a wait asks for it. The atomic FSet alone
 * decides what callers are told; the event just ends their waits early.
 */
#include "link/uCancel.h"

#include <windows.h>

TEventFlag::TEventFlag() = default;

TEventFlag::~TEventFlag()
{
    if (FWake.load() != -1)
        CloseHandle(reinterpret_cast<HANDLE>(FWake.load()));
}

// Made at the first wait; whoever comes second of the setter and the first
// waiter signals it.
intptr_t TEventFlag::WakeHandle() const noexcept
{
    intptr_t handle = FWake.load();
    if (handle != -1)
        return handle;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event)
        return -1;
    const intptr_t made = reinterpret_cast<intptr_t>(event);
    // On a lost race the exchange loads the other waiter's event into handle, so the spare is
    // closed and one event serves all.
    if (!FWake.compare_exchange_strong(handle, made)) {
        CloseHandle(event);
        return handle;
    }
    if (FSet.load())
        SetEvent(event);
    return made;
}

void TEventFlag::Set() noexcept
{
    if (FSet.exchange(true))
        return;
    if (const intptr_t handle = FWake.load(); handle != -1)
        SetEvent(reinterpret_cast<HANDLE>(handle));
}

bool TEventFlag::WaitFor(int iMs) const
{
    if (IsSet())
        return true;
    const intptr_t wake = WakeHandle();
    if (wake == -1) {
        // Nothing can end this sleep early: with iMs 500, a flag set after 10 ms is reported after
        // 500.
        Sleep(static_cast<DWORD>(iMs));
        return IsSet();
    }
    WaitForSingleObject(reinterpret_cast<HANDLE>(wake), static_cast<DWORD>(iMs));
    return IsSet();
}

const TCancelToken& NeverCancelled()
{
    static const TCancelToken never;
    return never;
}
