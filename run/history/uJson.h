// JSON as this tool writes and reads it: string literals that stay UTF-8
// whatever the text, and the flat objects of its records (strings, numbers,
// true, false, null; no nesting).
#pragma once

#include <map>
#include <optional>
#include <string>

// A JSON string literal of sText, quotes included.
std::string JsonString(const std::string& sText);

// The fields of one flat JSON object, each value as text (a string without
// its quotes and escapes); empty when sText is no whole object.
std::optional<std::map<std::string, std::string>> ParseFlatJson(const std::string& sText);
