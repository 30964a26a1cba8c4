// The installer's PATH helper: kvt500-path add FOLDER puts FOLDER on the
// system's PATH once; kvt500-path remove FOLDER takes it off the system's
// PATH and off the user's, where installs before 2018.5.9-2 put it. The
// value is read and written whole at any length (NSIS reads no more than
// 1024 characters, and a longer PATH came back empty), with its type kept
// (REG_EXPAND_SZ keeps %SystemRoot% as it is), and every other entry as it
// was. If anything fails the value is left as it was, and the exit code and
// standard error say so: 0 changed, 10 nothing to change, 1 failed.
#include "win/uPathList.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{

constexpr int Changed = 0, Failed = 1, Unchanged = 10;
const wchar_t* const SystemKey = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
const wchar_t* const UserKey = L"Environment";

std::wstring ErrorText(LONG nError)
{
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   static_cast<DWORD>(nError), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring said = text ? text : L"";
    LocalFree(text);
    while (!said.empty() && (said.back() == L'\n' || said.back() == L'\r' || said.back() == L' '))
        said.pop_back();
    return said + L" (" + std::to_wstring(nError) + L")";
}

struct TValue {
    bool Exists = false;
    DWORD Type = REG_EXPAND_SZ;
    std::wstring Text;
};

// The whole value, however long; the size may change between two reads.
LONG Read(HKEY key, TValue& value)
{
    for (int tries = 0; tries < 5; ++tries) {
        DWORD type = 0, bytes = 0;
        LONG status = RegQueryValueExW(key, L"Path", nullptr, &type, nullptr, &bytes);
        if (status == ERROR_FILE_NOT_FOUND)
            return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS)
            return status;
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            return ERROR_INVALID_DATA;  // not a PATH this helper may rewrite
        std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD got = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        status = RegQueryValueExW(key, L"Path", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            return status;
        size_t units = got / sizeof(wchar_t);
        if (units > 0 && data[units - 1] == L'\0')
            --units;
        value = {true, type, std::wstring(data.data(), units)};
        return ERROR_SUCCESS;
    }
    return ERROR_MORE_DATA;
}

LONG Write(HKEY key, const TValue& value, const std::wstring& sText, bool bDeleteWhenEmpty)
{
    if (sText.empty() && bDeleteWhenEmpty)
        return RegDeleteValueW(key, L"Path");
    return RegSetValueExW(key, L"Path", 0, value.Type, reinterpret_cast<const BYTE*>(sText.c_str()),
                          static_cast<DWORD>((sText.size() + 1) * sizeof(wchar_t)));
}

// One PATH changed by edit: Changed, Unchanged or Failed (with the cause on
// standard error).
template <typename TEdit>
int Change(HKEY root, const wchar_t* sKey, const wchar_t* sWhose, bool bDeleteWhenEmpty, TEdit edit)
{
    HKEY key = nullptr;
    LONG status = RegOpenKeyExW(root, sKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND && root == HKEY_CURRENT_USER)
        return Unchanged;
    if (status != ERROR_SUCCESS) {
        std::fwprintf(stderr, L"kvt500-path: the %ls PATH cannot be opened: %ls\n", sWhose, ErrorText(status).c_str());
        return Failed;
    }
    TValue value;
    int result = Unchanged;
    status = Read(key, value);
    if (status != ERROR_SUCCESS) {
        std::fwprintf(stderr, L"kvt500-path: the %ls PATH cannot be read: %ls; it is left as it is\n", sWhose,
                      ErrorText(status).c_str());
        result = Failed;
    } else if (const std::wstring changed = edit(value.Text); changed != value.Text) {
        status = Write(key, value, changed, bDeleteWhenEmpty);
        result = status == ERROR_SUCCESS ? Changed : Failed;
        if (status != ERROR_SUCCESS)
            std::fwprintf(stderr, L"kvt500-path: the %ls PATH cannot be written: %ls; it is left as it is\n", sWhose,
                          ErrorText(status).c_str());
    }
    RegCloseKey(key);
    return result;
}

// Open consoles and Explorer learn of the new PATH; a program that does not
// answer within the time does not hold the installer.
void Announce()
{
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG,
                        5000, &answer);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring verb = argc == 3 ? argv[1] : L"";
    if (verb != L"add" && verb != L"remove") {
        std::fwprintf(stderr, L"usage: kvt500-path add|remove FOLDER\n");
        return Failed;
    }
    const std::wstring folder = argv[2];
    int result = Unchanged;
    if (verb == L"add") {
        result = Change(HKEY_LOCAL_MACHINE, SystemKey, L"system's", false,
                        [&folder](const std::wstring& p) { return PathWithFolder(p, folder); });
    } else {
        const auto without = [&folder](const std::wstring& p) { return PathWithoutFolder(p, folder); };
        const int system = Change(HKEY_LOCAL_MACHINE, SystemKey, L"system's", false, without);
        const int user = Change(HKEY_CURRENT_USER, UserKey, L"user's", true, without);
        result = system == Failed || user == Failed     ? Failed
                 : system == Changed || user == Changed ? Changed
                                                        : Unchanged;
    }
    if (result == Changed)
        Announce();
    return result;
}
