#include "link/uRegistryWin.h"

#include "link/uWideText.h"

HKEY OpenRegistryKey(bool bLocalMachine, const std::string& sSubKey)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(bLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, WideFromUtf8(sSubKey).c_str(), 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

std::wstring RegistryText(const BYTE* pData, DWORD nBytes)
{
    std::wstring text(reinterpret_cast<const wchar_t*>(pData), nBytes / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}
