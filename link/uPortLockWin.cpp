/*
 * Keeps two updates off the same COM port with a named shared memory block: whoever creates the
 * block has the lock, and whoever finds it already there reads the holder's PID from it and
 * reports that process. The lock lasts as long as its mapping handle or view is open. Windows
 * closes both when a process ends, so a crashed holder leaves no stale lock.
 */
#include "link/uPortLockWin.h"

#include "link/uWideText.h"

#include <windows.h>

#include <cwctype>

namespace
{

struct TLockBlock {
    DWORD Pid;
};

}  // namespace

std::wstring ComPortLockName(const std::string& sPort)
{
    std::wstring port = WideFromUtf8(ComPortKey(sPort));
    for (wchar_t& c : port) {
        // Names of kernel objects are case-sensitive, so "com7" and "COM7" would otherwise be two
        // locks.
        c = static_cast<wchar_t>(std::towupper(c));
        if (c == L'\\')
            c = L'_';  // a backslash would name a namespace
    }
    return L"Local\\kvt500_up_date.port." + port;
}

std::string ProcessProgramName(unsigned long nPid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, nPid);
    if (!process)
        return "";
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    std::string name;
    if (QueryFullProcessImageNameW(process, 0, path, &size)) {
        std::wstring full(path, size);
        const size_t slash = full.find_last_of(L"\\/");
        name = Utf8FromWide(slash == std::wstring::npos ? full : full.substr(slash + 1));
    }
    CloseHandle(process);
    return name;
}

TOpened<TComPortLock> TComPortLock::Acquire(const std::string& sPort)
{
    TPortFailure failure;
    std::unique_ptr<TComPortLock> lock = AcquireInto(sPort, failure);
    return {std::move(lock), std::move(failure)};
}

std::unique_ptr<TComPortLock> TComPortLock::AcquireInto(const std::string& sPort, TPortFailure& failure)
{
    const std::wstring name = ComPortLockName(sPort);
    // Backed by the paging file, not a file on disk. A new block starts zeroed, so its Pid reads 0
    // until the holder fills it in.
    HANDLE mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(TLockBlock), name.c_str());
    if (!mapping) {
        // No lock can be had (an odd system); the port's own share mode is
        // then all that keeps a second update out.
        return std::unique_ptr<TComPortLock>(new TComPortLock(nullptr, nullptr));
    }
    // Read at once, before another call can change the last error: the creation also succeeds when
    // the block exists.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    auto* block = static_cast<TLockBlock*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(TLockBlock)));
    if (existed) {
        // The holder writes its PID right after creating the block; a holder
        // caught in between is named without it.
        failure.Kind = TPortFailureKind::InUseByUpdate;
        failure.Call = "CreateFileMappingW";
        failure.Pid = block ? static_cast<int>(block->Pid) : 0;
        failure.Program = failure.Pid > 0 ? ProcessProgramName(static_cast<unsigned long>(failure.Pid)) : "";
        failure.SystemText.clear();
        if (block)
            UnmapViewOfFile(block);
        // A handle kept here would hold the name, and so the lock, after the real holder ended.
        CloseHandle(mapping);
        return nullptr;
    }
    // Without a view the mapping still holds the lock; a second update then finds PID 0.
    if (block)
        block->Pid = GetCurrentProcessId();
    return std::unique_ptr<TComPortLock>(new TComPortLock(mapping, block));
}

TComPortLock::~TComPortLock()
{
    if (FView)
        UnmapViewOfFile(FView);
    if (FMapping)
        CloseHandle(FMapping);
}
