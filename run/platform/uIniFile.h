// The per-user settings file that the window's toolkit keeps on Linux
// (~/.config/Veloran/Kvt.conf), read the way that toolkit reads it, so that
// the command line and the simulator need no toolkit to learn the same
// values: "[General]" holds the keys outside any section, ";" starts a
// comment, blanks around keys and values do not count, a value may stand in
// double quotes, and a later line overrides an earlier one.
#pragma once

#include <optional>
#include <string>

// The value of sKey in sSection ("General" for the top level) of the text
// of an INI file; empty when it has none.
std::optional<std::string> IniValue(const std::string& sText, const std::string& sSection, const std::string& sKey);

// The same from a file; empty when the file cannot be read.
std::optional<std::string> IniFileValue(const std::string& sPath, const std::string& sSection, const std::string& sKey);

// A decimal integer as the toolkit converts a setting: an optional sign,
// digits, blanks around them allowed; empty for anything else (a list, a
// hexadecimal number, a number that does not fit).
std::optional<int> IniInteger(const std::string& sValue);
