// uninstall.exe: what Apps & features and deployment scripts call. The
// uninstaller NSIS makes (uninstall-core.exe) copies itself to %TEMP% and
// returns 0 at once unless it is given _?=FOLDER, so a script that calls
// "uninstall.exe /S" never learnt that nothing was removed. This runs the
// core from a copy of its own in %TEMP%, waits for it and returns its exit
// code: 0 removed, 2 a file could not be removed, 3 a program of ours runs
// and nothing changed. After a removal it moves itself out of the folder
// (a running program may be moved, not deleted) and removes the folder.
// Given _?=FOLDER, as the installer gives it, the core runs in place.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <string>

namespace
{

constexpr DWORD Failed = 2;

std::wstring FolderOf(const std::wstring& sPath)
{
    const size_t cut = sPath.find_last_of(L"\\/");
    return cut == std::wstring::npos ? L"." : sPath.substr(0, cut);
}

std::wstring OwnPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The command line after the program's own name, as it was given: the
// core reads /S and _?= from it, and _?= must stay unquoted and last.
std::wstring Arguments()
{
    const wchar_t* at = GetCommandLineW();
    if (*at == L'"') {
        ++at;
        while (*at && *at != L'"')
            ++at;
        if (*at)
            ++at;
    } else {
        while (*at && *at != L' ' && *at != L'\t')
            ++at;
    }
    while (*at == L' ' || *at == L'\t')
        ++at;
    return at;
}

// Runs sProgram with sArguments (elevated where its manifest asks) and
// waits for it: its exit code, or Failed.
DWORD RunAndWait(const std::wstring& sProgram, const std::wstring& sArguments)
{
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpFile = sProgram.c_str();
    info.lpParameters = sArguments.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info) || !info.hProcess) {
        std::fwprintf(stderr, L"uninstall: %ls could not be started (error %lu)\n", sProgram.c_str(), GetLastError());
        return Failed;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = Failed;
    if (!GetExitCodeProcess(info.hProcess, &code))
        code = Failed;
    CloseHandle(info.hProcess);
    return code;
}

// Once everything else is gone: this program out of the folder (deleted at
// the next restart), the folder, and the company folder under Program Files
// when nothing else is in it.
void RemoveFolder(const std::wstring& sFolder, const std::wstring& sSelf, const std::wstring& sTemp)
{
    const std::wstring away = sTemp + L"kvt500-uninstall-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    if (MoveFileExW(sSelf.c_str(), away.c_str(), MOVEFILE_REPLACE_EXISTING))
        MoveFileExW(away.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    else
        MoveFileExW(sSelf.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    RemoveDirectoryW(sFolder.c_str());
    PWSTR programs = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &programs))) {
        const std::wstring company = std::wstring(programs) + L"\\Veloran";
        if (lstrcmpiW(FolderOf(sFolder).c_str(), company.c_str()) == 0)
            RemoveDirectoryW(company.c_str());
    }
    CoTaskMemFree(programs);
}

}  // namespace

int wmain()
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);  // for ShellExecuteEx
    const std::wstring self = OwnPath();
    const std::wstring folder = FolderOf(self);
    const std::wstring core = folder + L"\\uninstall-core.exe";
    const std::wstring arguments = Arguments();
    if (GetFileAttributesW(core.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::fwprintf(stderr, L"uninstall: %ls is missing; the program cannot be uninstalled from here\n",
                      core.c_str());
        return static_cast<int>(Failed);
    }
    if (arguments.find(L"_?=") != std::wstring::npos)
        return static_cast<int>(RunAndWait(core, arguments));

    wchar_t tempPath[MAX_PATH + 1] = {};
    if (!GetTempPathW(MAX_PATH + 1, tempPath)) {
        std::fwprintf(stderr, L"uninstall: no temporary folder (error %lu)\n", GetLastError());
        return static_cast<int>(Failed);
    }
    const std::wstring temp = tempPath;
    const std::wstring own = temp + L"kvt500-uninstall-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring copy = own + L"\\uninstall-core.exe";
    CreateDirectoryW(own.c_str(), nullptr);
    if (!CopyFileW(core.c_str(), copy.c_str(), FALSE)) {
        std::fwprintf(stderr, L"uninstall: %ls cannot be copied to %ls (error %lu)\n", core.c_str(), own.c_str(),
                      GetLastError());
        RemoveDirectoryW(own.c_str());
        return static_cast<int>(Failed);
    }
    // From the copy, the core can remove every file of the folder; it takes
    // the folder from _?=, which stays last and unquoted.
    const DWORD code = RunAndWait(copy, (arguments.empty() ? L"" : arguments + L" ") + L"_?=" + folder);
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(own.c_str());
    if (code == 0 && GetFileAttributesW(core.c_str()) == INVALID_FILE_ATTRIBUTES)
        RemoveFolder(folder, self, temp);
    return static_cast<int>(code);
}
