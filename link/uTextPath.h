// Paths from the program's text. Inside the program every text is UTF-8;
// a path made from it must not go through the ANSI code page, which on
// Windows has no room for most names (a euro sign under code page 1251, any
// Cyrillic name under 1252, every CJK name).
#pragma once

#include <filesystem>
#include <string>

inline std::filesystem::path PathFromUtf8(const std::string& sText)
{
    return std::filesystem::path(std::u8string(sText.begin(), sText.end()));
}
