/*
 * Looks up one setting in INI text without a parsed model of the file: each lookup scans the whole
 * text. IniFileValue loads the bytes and hands them to IniValue, which walks the logical lines,
 * keeps track of the current section and unescapes the value of a matching key. LogicalLines
 * leaves quotes and escapes in place, because UnescapedValue needs them later. IniInteger is a
 * separate step for callers that want a number.
 */
#include "run/platform/uIniFile.h"

#include "link/uFormat.h"

#include <cctype>
#include <climits>
#include <fstream>
#include <sstream>
#include <vector>

namespace
{

bool Blank(char c)
{
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Keys keep characters outside plain ASCII as %XX.
std::string PercentDecoded(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A percent sign without two hexadecimal digits after it stays as it is: "%41b" becomes
        // "Ab", while "%4" at the end is kept.
        if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The logical lines of the file: a backslash at a line's end joins the
// next one; ";" outside quotes ends what counts of a line.
std::vector<std::string> LogicalLines(const std::string& sText)
{
    std::vector<std::string> lines;
    std::string line;
    bool quoted = false;
    bool comment = false;
    auto end = [&] {
        lines.push_back(line);
        line.clear();
        // Quotes do not reach past a line's end, so an unclosed one cannot hide the comments of
        // the lines after it.
        quoted = comment = false;
    };
    for (size_t i = 0; i < sText.size(); ++i) {
        const char c = sText[i];
        if (c == '\r' || c == '\n') {
            // CR LF ends a line twice and so adds an empty one, which IniValue skips.
            end();
            continue;
        }
        // This comes before the backslash tests, so a comment that ends in a backslash does not
        // pull in the next line.
        if (comment)
            continue;
        if (c == '\\' && i + 1 < sText.size() && (sText[i + 1] == '\n' || sText[i + 1] == '\r')) {
            ++i;
            // CR LF after the backslash is one line break; with only the CR skipped, the LF would
            // end the line that is being joined.
            if (sText[i] == '\r' && i + 1 < sText.size() && sText[i + 1] == '\n')
                ++i;
            continue;
        }
        // An escaped pair is copied whole, backslash included: \" does not toggle the quotes and
        // \; does not start a comment.
        if (c == '\\' && i + 1 < sText.size()) {
            line += c;
            line += sText[++i];
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            comment = true;
            continue;
        }
        line += c;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// A value as the toolkit unescapes it: quotes removed, C escapes inside
// them taken, blanks outside them dropped at both ends. A comma outside
// quotes makes a list, which is no single value.
std::optional<std::string> UnescapedValue(const std::string& sRaw)
{
    std::string out;
    bool quoted = false;
    // Blanks are appended at once, but keep moves only for characters that count. Without quotes,
    // a, blank, b, blank gives a length of 4 and keep 3, so the final resize drops the last blank.
    // A closing quote moves keep as well, which saves blanks inside the quotes.
    size_t keep = 0;  // the length up to the last character that counts at the end
    for (size_t i = 0; i < sRaw.size(); ++i) {
        const char c = sRaw[i];
        if (c == '"') {
            quoted = !quoted;
            keep = out.size();
            continue;
        }
        if (!quoted && c == ',')
            return std::nullopt;
        if (c == '\\' && i + 1 < sRaw.size()) {
            const char e = sRaw[++i];
            // The two strings pair up by position, so an addition to one needs its partner at the
            // same place in the other. A character not listed stands for itself.
            const char* plain = "abfnrtv\"'\\?";
            const char* meant = "\a\b\f\n\r\t\v\"'\\?";
            bool known = false;
            for (int k = 0; plain[k]; ++k)
                if (plain[k] == e) {
                    out += meant[k];
                    known = true;
                }
            if (!known)
                out += e;
            keep = out.size();
            continue;
        }
        if (!quoted && Blank(c) && out.empty())
            continue;
        out += c;
        if (quoted || !Blank(c))
            keep = out.size();
    }
    out.resize(keep);
    return out;
}

}  // namespace

std::optional<std::string> IniValue(const std::string& sText, const std::string& sSection, const std::string& sKey)
{
    std::string text = sText;
    // With the byte order mark left in, a first line "[General]" would not begin with a bracket
    // and would be missed as a section.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    // "General" in any case becomes the empty name, which is also the section's starting value, so
    // keys above the first header belong to it. Other section names are compared with case.
    auto topLevel = [](const std::string& s) {
        std::string lower;
        for (char c : s)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower == "general" ? std::string() : s;
    };
    const std::string wanted = topLevel(sSection);
    std::string section;
    std::optional<std::string> value;
    for (const std::string& raw : LogicalLines(text)) {
        const std::string line = Trimmed(raw);
        if (line.empty())
            continue;
        if (line[0] == '[') {
            // A header without its closing bracket takes the rest of the line as its name.
            const size_t close = line.rfind(']');
            // Only the key is %-decoded: "[%47eneral]" is not the top level.
            section = topLevel(Trimmed(line.substr(1, close == std::string::npos ? line.npos : close - 1)));
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos || section != wanted)
            continue;
        // Blanks are trimmed before decoding, so a blank written as %20 at the end of a key
        // survives. The key must match with case.
        if (PercentDecoded(Trimmed(line.substr(0, equals))) != sKey)
            continue;
        // The scan goes on after a match so that the last line wins, even if it holds a list: the
        // result is then empty, not the earlier value.
        value = UnescapedValue(Trimmed(line.substr(equals + 1)));
    }
    return value;
}

std::optional<std::string> IniFileValue(const std::string& sPath, const std::string& sSection, const std::string& sKey)
{
    // Binary mode leaves the line ends as they are in the file; LogicalLines handles each kind.
    std::ifstream in(sPath, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return IniValue(text.str(), sSection, sKey);
}

std::optional<int> IniInteger(const std::string& sValue)
{
    const std::string s = Trimmed(sValue);
    size_t at = 0;
    bool negative = false;
    if (at < s.size() && (s[at] == '+' || s[at] == '-'))
        negative = s[at++] == '-';
    if (at == s.size())
        return std::nullopt;
    long long n = 0;
    for (; at < s.size(); ++at) {
        if (s[at] < '0' || s[at] > '9')
            return std::nullopt;
        n = n * 10 + (s[at] - '0');
        // The bound is one above INT_MAX so that the digits of "-2147483648" pass before the sign
        // is applied; "2147483648" without the minus fails the range test below. Checking at each
        // digit also keeps a long number from overflowing n.
        if (n > static_cast<long long>(INT_MAX) + 1)
            return std::nullopt;
    }
    n = negative ? -n : n;
    if (n > INT_MAX || n < INT_MIN)
        return std::nullopt;
    return static_cast<int>(n);
}
