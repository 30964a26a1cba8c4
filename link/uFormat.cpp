/*
 * Builds and compares short texts without the locale's case rules; Format measures its text in a
 * first pass and writes it in a second.
 */
#include "link/uFormat.h"

#include <cstdarg>
#include <cstdio>

std::string Format(const char* sPattern, ...)
{
    va_list args;
    va_start(args, sPattern);
    // The measuring pass uses up its argument list, so it gets a copy and args stays fresh for the
    // second pass.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, sPattern, copy);
    va_end(copy);
    // A formatting error (n below 0) gives an empty string.
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, sPattern, args);
    va_end(args);
    return text;
}

std::string Trimmed(const std::string& sText)
{
    // A line feed is not among these and stays.
    const char* const blanks = " \t\r\f\v";
    const size_t from = sText.find_first_not_of(blanks);
    if (from == std::string::npos)
        return "";
    return sText.substr(from, sText.find_last_not_of(blanks) - from + 1);
}

namespace
{

char UpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool StartsWithIgnoringCase(const std::string& sText, const std::string& sPrefix)
{
    if (sText.size() < sPrefix.size())
        return false;
    for (size_t i = 0; i < sPrefix.size(); ++i)
        if (UpperAscii(sText[i]) != UpperAscii(sPrefix[i]))
            return false;
    return true;
}
