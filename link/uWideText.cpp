/*
 * Converts text between UTF-16 and UTF-8 and turns system error numbers into UTF-8 messages.
 */
#include "link/uWideText.h"

#include <windows.h>

std::string Utf8FromWide(const std::wstring& sText)
{
    if (sText.empty())
        return {};
    // The first call only measures, the second fills the string. The length is passed explicitly,
    // so no terminator is counted and embedded nulls survive. Empty text has returned already,
    // since the function fails on a length of 0.
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, sText.data(), static_cast<int>(sText.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, sText.data(), static_cast<int>(sText.size()), text.data(), n, nullptr, nullptr);
    return text;
}

std::wstring WideFromUtf8(const std::string& sText)
{
    if (sText.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, sText.data(), static_cast<int>(sText.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, sText.data(), static_cast<int>(sText.size()), text.data(), n);
    return text;
}

std::string SystemErrorText(unsigned long nError)
{
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores the address of its own buffer in the variable, hence
    // the cast; LocalFree releases it once the text is copied. IGNORE_INSERTS leaves placeholders
    // such as %1 alone, as there are no arguments for them.
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, nError, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n && buffer ? Utf8FromWide(std::wstring(buffer, n)) : "error " + std::to_string(nError);
    LocalFree(buffer);
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied", ready to stand inside a longer sentence.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}
