// What a worker notification changes for the user: report lines, status
// text, progress, notices, the alert, as a list of steps. Whether and when a
// run ends or starts again is the run object's decision alone; the faces
// see only what the run object passes on.
#pragma once

#include <optional>

#include "catalogue/uFWVersions.h"
#include "catalogue/uKvtData.h"
#include "link/uFormat.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr const char* ApplicationTitle = "KVT500 Firmware Update v2018-05-09";

// One thing a face is to show for a notification, in the order given.
enum class TShowKind {
    Report,    // a line of the report
    Status,    // the status line
    Progress,  // the bar, Value 0 to 100
    Title,     // the window's title, or what stands for it
    Alert,     // one default system beep
    Notice,    // a modal notice
    End,       // where a final notification's work is over; the run decides what follows
};

struct TShowStep {
    TShowKind Kind;
    std::string Text;
    int Value = 0;

    bool operator==(const TShowStep&) const = default;
};

// What the words of a notification depend on: the run's port and the image
// source it writes from, with the image its search chose.
struct TShowContext {
    std::string Port;
    const TImageSource* Images = nullptr;
    int Selected = -1;
};

// The table from a worker's notification pair to what a face shows. It
// decides nothing: whether a run ends, waits or starts again is the run's.
class TNotifyHandler
{
public:
    static std::vector<TShowStep> Show(uint32_t nCode, int32_t iValue, const TShowContext& context);

    // The text of an error code as the user sees it.
    static std::string ErrorText(int32_t iError, const std::string& sPort);
    // The text of a successful end with the image of this header.
    static std::string DoneText(const TBl3FileHeader& header);
};

// The report's progress line, "Progress 45%", and the percentage of a line
// that is one (none for any other line): the command line thins them out
// where nobody watches them move.
std::string ProgressReportLine(int32_t iValue);
std::optional<int> ProgressInReportLine(const std::string& sLine);
