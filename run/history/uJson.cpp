#include "run/history/uJson.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// The length of the well-formed UTF-8 sequence at p (at most n bytes); 0
// when there is none: a stray continuation byte, a cut sequence, an overlong
// form, a surrogate or a code point past U+10FFFF.
size_t Utf8SequenceLength(const unsigned char* p, size_t n)
{
    const unsigned char c = p[0];
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        length = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (n < length || p[1] < low || p[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return length;
}

}  // namespace

std::string JsonString(const std::string& sText)
{
    std::string out = "\"";
    const auto* bytes = reinterpret_cast<const unsigned char*>(sText.data());
    for (size_t i = 0; i < sText.size(); ++i) {
        const unsigned char c = bytes[i];
        if (c >= 0x80) {
            // Text from outside (a port's or a file's name, a system message)
            // may be in no encoding at all; JSON must stay UTF-8.
            const size_t length = Utf8SequenceLength(bytes + i, sText.size() - i);
            if (length == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD
            } else {
                out.append(sText, i, length);
                i += length - 1;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

namespace
{

void SkipBlanks(const std::string& s, size_t& at)
{
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\r' || s[at] == '\n'))
        ++at;
}

void AppendUtf8(std::string& out, unsigned code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A string literal at s[at]; false when it is not a whole one.
bool ReadString(const std::string& s, size_t& at, std::string& value)
{
    if (at >= s.size() || s[at] != '"')
        return false;
    for (++at; at < s.size(); ++at) {
        const char c = s[at];
        if (c == '"') {
            ++at;
            return true;
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        if (++at >= s.size())
            return false;
        const char e = s[at];
        const char* plain = "\"\\/bfnrt";
        const char* meant = "\"\\/\b\f\n\r\t";
        if (const char* p = std::strchr(plain, e); p && e != 0) {
            value += meant[p - plain];
        } else if (e == 'u' && at + 4 < s.size()) {
            AppendUtf8(value, static_cast<unsigned>(std::strtoul(s.substr(at + 1, 4).c_str(), nullptr, 16)));
            at += 4;
        } else {
            return false;
        }
    }
    return false;
}

// A number, true, false or null at s[at], as its text.
bool ReadWord(const std::string& s, size_t& at, std::string& value)
{
    const size_t from = at;
    while (at < s.size() && s[at] != ',' && s[at] != '}' && s[at] != ' ')
        ++at;
    value = s.substr(from, at - from);
    return !value.empty();
}

}  // namespace

std::optional<std::map<std::string, std::string>> ParseFlatJson(const std::string& sText)
{
    std::map<std::string, std::string> fields;
    size_t at = 0;
    SkipBlanks(sText, at);
    if (at >= sText.size() || sText[at++] != '{')
        return std::nullopt;
    SkipBlanks(sText, at);
    if (at < sText.size() && sText[at] == '}')
        return fields;
    while (at < sText.size()) {
        std::string name, value;
        SkipBlanks(sText, at);
        if (!ReadString(sText, at, name))
            return std::nullopt;
        SkipBlanks(sText, at);
        if (at >= sText.size() || sText[at++] != ':')
            return std::nullopt;
        SkipBlanks(sText, at);
        const bool ok =
            at < sText.size() && sText[at] == '"' ? ReadString(sText, at, value) : ReadWord(sText, at, value);
        if (!ok)
            return std::nullopt;
        fields[name] = value;
        SkipBlanks(sText, at);
        if (at < sText.size() && sText[at] == ',') {
            ++at;
            continue;
        }
        if (at < sText.size() && sText[at] == '}') {
            ++at;
            SkipBlanks(sText, at);
            return at == sText.size() ? std::optional(fields) : std::nullopt;
        }
        return std::nullopt;
    }
    return std::nullopt;
}
