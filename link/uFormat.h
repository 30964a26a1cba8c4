// printf-style formatting into a std::string, checked by the compiler.
#pragma once

#include "link/uFormatCheck.h"

#include <string>

std::string Format(const char* sPattern, ...) KVT_PRINTF_FORMAT(1, 2);

// sText without the blanks, tabs, carriage returns, form feeds and vertical
// tabs at either end: a line of a ports or settings file as written by any
// editor.
std::string Trimmed(const std::string& sText);
// Whether sText begins with sPrefix, the letters A to Z compared without
// case: a switch or a device name as Windows writes it in any case.
bool StartsWithIgnoringCase(const std::string& sText, const std::string& sPrefix);
