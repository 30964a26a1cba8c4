// printf-style formatting into a std::string, checked by the compiler.
#pragma once

#include "link/uFormatCheck.h"

#include <string>

std::string Format(const char* sPattern, ...) KVT_PRINTF_FORMAT(1, 2);

// sText without the blanks, tabs, carriage returns, form feeds and vertical
// tabs at either end: a line of a ports or settings file as written by any
// editor.
std::string Trimmed(const std::string& sText);
