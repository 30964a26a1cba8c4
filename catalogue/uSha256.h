// SHA-256 (FIPS 180-4) of a firmware file's bytes, so that a record can say
// which file was written, whatever its name.
#pragma once

#include <string>

// The digest as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const std::string& sBytes);
