#include "uJsonView.h"

#include <cstdio>

std::string JsonString(const std::string& sText)
{
    std::string out = "\"";
    for (unsigned char c : sText) {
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
    return out + "\"";
}

std::string JsonEvent(const std::string& sTime, const std::string& sEvent,
                      const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string line = "{\"time\":" + JsonString(sTime) + ",\"event\":" + JsonString(sEvent);
    for (const auto& [name, value] : fields)
        line += "," + JsonString(name) + ":" + value;
    return line + "}";
}

namespace
{

void Emit(const std::string& sEvent, const std::vector<std::pair<std::string, std::string>>& fields)
{
    // A reader that went away costs the events, not the run.
    std::printf("%s\n", JsonEvent(IsoTimeStamp(), sEvent, fields).c_str());
    std::fflush(stdout);
}

}  // namespace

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
                    {"logger", JsonString(LoggerStateName(outcome.Logger))}});
}
