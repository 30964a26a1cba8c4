// The command line for programs: JSON Lines on standard output, one object
// per event, each with an ISO 8601 time stamp (UTC). The schema is in
// docs/json-output.md; nothing else goes to standard output.
#pragma once

#include "run/history/uJson.h"

#include "cli/uCliView.h"

#include <string>
#include <utility>
#include <vector>

class TJsonView : public TCliView
{
public:
    using TCliView::TCliView;

    void AddToReport(const std::string& sText) override;
    void SetStatus(const std::string&) override {}
    void Alert() override {}
    void Finish(const TRunOutcome& outcome) override;

protected:
    void Notice(const std::string& sText, const std::string& sHint) override;
    void Progress() override;
    void Restarted(int iReason, int iCount, int iBound) override;
    void Warn(const std::string& sText) override;

private:
    void Emit(const std::string& sEvent, std::vector<std::pair<std::string, std::string>> fields) const;

    int FLastPercent = -1;
};

// One JSON object of the event and its fields (each value already JSON).
std::string JsonEvent(const std::string& sTime, const std::string& sEvent,
                      const std::vector<std::pair<std::string, std::string>>& fields);
