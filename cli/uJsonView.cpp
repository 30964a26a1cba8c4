#include "cli/uJsonView.h"

#include "run/layout/uOverview.h"

#include <cstdio>

// Names are quoted here but values are copied as they are: the pair percent and 42 becomes
// "percent":42, a number. An unquoted text would break the line.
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
    if (!FName.empty())
        fields.insert(fields.begin() + 1, {"name", JsonString(FName)});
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
    // A call that brings no new percentage writes nothing, so readers see changes rather than
    // repeats.
    if (FProgress == FLastPercent)
        return;
    FLastPercent = FProgress;
    Emit("progress", {{"percent", std::to_string(FProgress)}});
}

void TJsonView::Restarted(int iReason, int iCount, int)
{
    // -1 is no percentage, so the first progress after a restart is written even if it equals the
    // last one before it.
    FLastPercent = -1;
    Emit("restart", {{"reason", std::to_string(iReason)}, {"count", std::to_string(iCount)}});
}

void TJsonView::Warn(const std::string& sText)
{
    Emit("warning", {{"text", JsonString(sText)}});
}

void TJsonView::Finish(const TRunOutcome& outcome)
{
    // The facts under the names and in the form of the history's record.
    Emit("result", HistoryJsonFields(OutcomeEntry(outcome), ResultEventFields()));
}
