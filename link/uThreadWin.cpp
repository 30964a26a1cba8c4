#include "link/uThread.h"

#include <windows.h>

#include <memory>

namespace
{

DWORD WINAPI RunJob(LPVOID pJob)
{
    std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(pJob));
    (*job)();
    return 0;
}

}  // namespace

// The system's own thread, not one of mingw's threads library: under wine,
// a thread of that library that was detached at once now and then never ran
// its job, and the run that waited for it stalled.
bool StartDetachedThread(std::function<void()> job)
{
    auto* owned = new std::function<void()>(std::move(job));
    HANDLE thread = CreateThread(nullptr, 0, &RunJob, owned, 0, nullptr);
    if (!thread) {
        delete owned;
        return false;
    }
    CloseHandle(thread);
    return true;
}
