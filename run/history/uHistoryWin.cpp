#include "uHistory.h"

#include "uWideText.h"

#include <windows.h>

#include <chrono>
#include <thread>

namespace
{

std::string WriteAll(HANDLE h, const std::string& sText)
{
    DWORD written = 0;
    if (!sText.empty() &&
        (!WriteFile(h, sText.data(), static_cast<DWORD>(sText.size()), &written, nullptr) || written != sText.size()))
        return SystemErrorText(GetLastError());
    return FlushFileBuffers(h) ? "" : SystemErrorText(GetLastError());
}

}  // namespace

std::string DefaultHistoryFolder()
{
    wchar_t folder[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", folder, MAX_PATH);
    return (n > 0 && n < MAX_PATH ? Utf8FromWide(folder) : std::string(".")) + "\\kvt500_up_date";
}

std::string ComputerName()
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? Utf8FromWide(name) : "";
}

std::string UserName()
{
    wchar_t name[257] = {};
    DWORD size = 257;
    return GetUserNameW(name, &size) ? Utf8FromWide(name) : "";
}

// Another process holds the lock only while it writes a line: a short wait
// in small steps, bounded, so that a stopped process never holds a run's
// end for longer.
THistoryLock::THistoryLock(const std::string& sPath, int iWaitMs)
{
    HANDLE h = CreateFileW(WideFromUtf8(sPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        FError = sPath + ": " + SystemErrorText(GetLastError());
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iWaitMs);
    OVERLAPPED at{};
    while (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            FError = "another program held the history for " + std::to_string(iWaitMs / 1000) + " s";
            CloseHandle(h);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FHandle = reinterpret_cast<intptr_t>(h);
}

THistoryLock::~THistoryLock()
{
    if (FHandle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(FHandle));
}

std::string AppendDurably(const std::string& sPath, const std::string& sText)
{
    HANDLE h = CreateFileW(WideFromUtf8(sPath).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return sPath + ": " + SystemErrorText(GetLastError());
    const std::string why = WriteAll(h, sText);
    CloseHandle(h);
    return why.empty() ? "" : sPath + ": " + why;
}

std::string ReplaceDurably(const std::string& sPath, const std::string& sText)
{
    const std::string temporary = sPath + ".new";
    HANDLE h = CreateFileW(WideFromUtf8(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return temporary + ": " + SystemErrorText(GetLastError());
    std::string why = WriteAll(h, sText);
    CloseHandle(h);
    if (why.empty() && !MoveFileExW(WideFromUtf8(temporary).c_str(), WideFromUtf8(sPath).c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        why = SystemErrorText(GetLastError());
    if (!why.empty())
        DeleteFileW(WideFromUtf8(temporary).c_str());
    return why.empty() ? "" : sPath + ": " + why;
}
