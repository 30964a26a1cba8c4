// printf-style formatting into a std::string, checked by the compiler.
#pragma once

#include "uFormatCheck.h"

#include <string>

std::string Format(const char* sPattern, ...) KVT_PRINTF_FORMAT(1, 2);
