#include "run/history/uHistory.h"

#include "link/uWideText.h"

#include <windows.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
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

// Every reader and writer of ours shares delete, so that a trim's rename
// never fails because one of them has the file open.
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE OpenToRead(const std::string& sPath)
{
    return CreateFileW(WideFromUtf8(sPath).c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool Missing(DWORD nError)
{
    return nError == ERROR_FILE_NOT_FOUND || nError == ERROR_PATH_NOT_FOUND;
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

long ProcessId()
{
    return static_cast<long>(GetCurrentProcessId());
}

bool ProcessAlive(long nPid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(nPid));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool alive = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return alive;
}

// Another process holds the lock only while it writes a line, or while a
// trim takes what came meanwhile and renames: a short wait in small steps,
// bounded, so that a stopped process never holds a run's end for longer.
// The lock is on a byte past the count, which the holder reads and writes.
THistoryLock::THistoryLock(const std::string& sPath, int iWaitMs, TMode mode)
{
    HANDLE h = CreateFileW(WideFromUtf8(sPath).c_str(), GENERIC_READ | GENERIC_WRITE, ShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        FError = sPath + ": " + SystemErrorText(GetLastError());
        return;
    }
    const DWORD how = (mode == TMode::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iWaitMs);
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFF0u;
    while (!LockFileEx(h, how, 0, 1, 0, &at)) {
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

bool THistoryLock::ReadCount(uint64_t& nRecords, uint64_t& nBytes) const
{
    if (FHandle == -1)
        return false;
    HANDLE h = reinterpret_cast<HANDLE>(FHandle);
    char text[64] = {};
    DWORD got = 0;
    OVERLAPPED at{};
    if (!ReadFile(h, text, sizeof text - 1, &got, &at) || got == 0)
        return false;
    return std::sscanf(text, "%" SCNu64 " %" SCNu64, &nRecords, &nBytes) == 2;
}

void THistoryLock::WriteCount(uint64_t nRecords, uint64_t nBytes) const
{
    if (FHandle == -1)
        return;
    HANDLE h = reinterpret_cast<HANDLE>(FHandle);
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%" PRIu64 " %" PRIu64 "\n", nRecords, nBytes);
    DWORD written = 0;
    OVERLAPPED at{};
    // Not made durable: a count that a crash lost is counted again.
    if (WriteFile(h, text, static_cast<DWORD>(n), &written, &at)) {
        LARGE_INTEGER end;
        end.QuadPart = n;
        SetFilePointerEx(h, end, nullptr, FILE_BEGIN);
        SetEndOfFile(h);
    }
}

int64_t FileBytes(const std::string& sPath)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(WideFromUtf8(sPath).c_str(), GetFileExInfoStandard, &data))
        return -1;
    return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string FileIdentity(const std::string& sPath)
{
    HANDLE h = OpenToRead(sPath);
    if (h == INVALID_HANDLE_VALUE)
        return "";
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!known)
        return "";
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
           std::to_string(info.nFileIndexLow);
}

THeldFile::THeldFile(const std::string& sPath)
{
    HANDLE h = OpenToRead(sPath);
    if (h == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info)) {
        FIdentity = std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
                    std::to_string(info.nFileIndexLow);
        char buffer[1 << 16];
        DWORD got = 0;
        bool ok = true;
        while ((ok = ReadFile(h, buffer, sizeof buffer, &got, nullptr)) && got > 0)
            FText.append(buffer, got);
        FRead = ok;
    }
    CloseHandle(h);
}

THeldFile::~THeldFile() = default;

bool ReadBytes(const std::string& sPath, uint64_t nOffset, uint64_t nCount, std::string& sBytes)
{
    sBytes.clear();
    HANDLE h = OpenToRead(sPath);
    if (h == INVALID_HANDLE_VALUE)
        return Missing(GetLastError());
    sBytes.resize(nCount);
    uint64_t done = 0;
    while (done < nCount) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(nOffset + done);
        at.OffsetHigh = static_cast<DWORD>((nOffset + done) >> 32);
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<uint64_t>(nCount - done, 1 << 20));
        if (!ReadFile(h, sBytes.data() + done, want, &got, &at) || got == 0)
            break;
        done += got;
    }
    sBytes.resize(done);
    CloseHandle(h);
    return true;
}

bool ReadWhole(const std::string& sPath, std::string& sText)
{
    sText.clear();
    HANDLE h = OpenToRead(sPath);
    if (h == INVALID_HANDLE_VALUE)
        return Missing(GetLastError());
    char buffer[1 << 16];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
        sText.append(buffer, got);
    CloseHandle(h);
    return true;
}

namespace
{

// The whole text into a file just opened (or why it would not open), made
// durable, the handle closed.
TDone WrittenAndClosed(HANDLE h, const std::string& sPath, const std::string& sText)
{
    if (h == INVALID_HANDLE_VALUE)
        return TDone::Not(sPath + ": " + SystemErrorText(GetLastError()));
    const std::string why = WriteAll(h, sText);
    CloseHandle(h);
    if (!why.empty())
        return TDone::Not(sPath + ": " + why);
    return {};
}

}  // namespace

TDone AppendDurably(const std::string& sPath, const std::string& sText, bool& bCreated)
{
    HANDLE h = CreateFileW(WideFromUtf8(sPath).c_str(), FILE_APPEND_DATA, ShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    bCreated = h != INVALID_HANDLE_VALUE && GetLastError() != ERROR_ALREADY_EXISTS;
    return WrittenAndClosed(h, sPath, sText);
}

TDone WriteDurably(const std::string& sPath, const std::string& sText)
{
    HANDLE h = CreateFileW(WideFromUtf8(sPath).c_str(), GENERIC_WRITE, ShareAll, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    return WrittenAndClosed(h, sPath, sText);
}

TDone RenameOver(const std::string& sFrom, const std::string& sTo)
{
    if (!MoveFileExW(WideFromUtf8(sFrom).c_str(), WideFromUtf8(sTo).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return TDone::Not(sTo + ": " + SystemErrorText(GetLastError()));
    return {};
}

// MOVEFILE_WRITE_THROUGH and the files' own flushes make the entries
// durable; a folder cannot be flushed on its own.
void SyncFolder(const std::string&)
{
}

void RemoveFile(const std::string& sPath)
{
    DeleteFileW(WideFromUtf8(sPath).c_str());
}
