#include "uCancel.h"

#include <windows.h>

TEventFlag::TEventFlag()
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    FWake = event ? reinterpret_cast<intptr_t>(event) : -1;
}

TEventFlag::~TEventFlag()
{
    if (FWake != -1)
        CloseHandle(reinterpret_cast<HANDLE>(FWake));
}

void TEventFlag::Set() noexcept
{
    if (FSet.exchange(true) || FWake == -1)
        return;
    SetEvent(reinterpret_cast<HANDLE>(FWake));
}

bool TEventFlag::WaitFor(int iMs) const
{
    if (IsSet())
        return true;
    if (FWake == -1) {
        Sleep(static_cast<DWORD>(iMs));
        return IsSet();
    }
    WaitForSingleObject(reinterpret_cast<HANDLE>(FWake), static_cast<DWORD>(iMs));
    return IsSet();
}

const TCancelToken& NeverCancelled()
{
    static const TCancelToken never;
    return never;
}
