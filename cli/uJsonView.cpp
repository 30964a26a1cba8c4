#include "uJsonView.h"

#include <cstdio>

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

std::string JsonEvent(const std::string& sTime, const std::string& sEvent,
                      const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string line = "{\"time\":";
    line += JsonString(sTime);
    line += ",\"event\":";
    line += JsonString(sEvent);
    for (const auto& [name, value] : fields) {
        line += ',';
        line += JsonString(name);
        line += ':';
        line += value;
    }
    line += '}';
    return line;
}

void TJsonView::Emit(const std::string& sEvent, std::vector<std::pair<std::string, std::string>> fields) const
{
    // With several ports side by side, each event says whose it is.
    fields.insert(fields.begin(), {"port", JsonString(FPort)});
    // A reader that went away costs the events, not the run.
    Print(TStream::Output, "%s\n", JsonEvent(IsoTimeStamp(), sEvent, fields).c_str());
}

void TJsonView::AddToReport(const std::string& sText)
{
    Emit("report", {{"text", JsonString(sText)}});
}

void TJsonView::Notice(const std::string& sText, const std::string& sHint)
{
    Emit("notice", {{"text", JsonString(sText)}, {"hint", JsonString(sHint)}});
}

void TJsonView::Progress()
{
    if (FProgress == FLastPercent)
        return;
    FLastPercent = FProgress;
    Emit("progress", {{"percent", std::to_string(FProgress)}});
}

void TJsonView::Restarted(int iReason, int iCount, int)
{
    FLastPercent = -1;
    Emit("restart", {{"reason", std::to_string(iReason)}, {"count", std::to_string(iCount)}});
}

void TJsonView::Finish(const TRunOutcome& outcome)
{
    Emit("result", {{"exit", std::to_string(outcome.Exit)},
                    {"error", std::to_string(outcome.Error)},
                    {"text", JsonString(outcome.Text)},
                    {"hint", JsonString(outcome.Hint)},
                    {"logger", JsonString(LoggerStateName(outcome.Logger))},
                    {"class", std::to_string(outcome.LoggerClass)},
                    {"seconds", std::to_string(Seconds())}});
}
