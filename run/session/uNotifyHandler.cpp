/*
 * Turns a worker's notification, a code and a value, into the ordered steps a face carries out.
 * Show builds the steps for done, progress, error and a repeat after a communication error itself;
 * other codes are looked up in TextRows, whose row gives the words and says whether they go to the
 * report, the status line or both. Error words and their places come from the table behind
 * FindError. This code keeps nothing between calls.
 */
#include "run/session/uNotifyHandler.h"

#include <cstdio>

#include "catalogue/uFWVersions.h"
#include "catalogue/uKvtData.h"
#include "worker/uNotify.h"

#include <vector>

namespace
{

// "KVT500 V2.02, A9d, BL3.0" of an image header.
std::string ImageText(const TBl3FileHeader& h)
{
    return Format("%s V%d.%.2d, %s, BL%d.%d", ClassName(h.kvt_class).c_str(), h.kvt_verH, h.kvt_verL,
                  PrintName(h.kvt_print).c_str(), h.kvt_bl, h.kvt_bl_ver);
}

}  // namespace

// A code without a row, or a row without text, gives the general sentence, so an unknown code
// still has words.
std::string TNotifyHandler::ErrorText(int32_t iError, const std::string& sPort)
{
    const TErrorInfo* row = FindError(iError);
    if (!row || !row->Text)
        return "Fatal Exception has occurred!";
    std::string text = row->Text;
    // The port is put in by a plain replace, not through Format, so a percent sign in its name
    // stays as it is. Only the first %s is filled, and a text without one passes unchanged.
    if (const size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, sPort);
    return text;
}

std::string TNotifyHandler::DoneText(const TBl3FileHeader& h)
{
    return Format("Update %s V%d.%.2d succesfully completed.", ClassName(h.kvt_class).c_str(), h.kvt_verH, h.kvt_verL);
}

namespace
{

// The notifications that only say something: the text of the pair and where
// it goes. Those that change more than words (done, progress, error,
// restart) are WMWorkerNotify's own.
struct TTextRow {
    uint32_t Code;
    std::string (*Text)(int32_t iValue, const TShowContext& context);
    bool Report;
    bool Status;
};

std::string Unsigned(const char* sPattern, int32_t iValue)
{
    return Format(sPattern, static_cast<unsigned>(iValue));
}

// The pattern needs a %d and then a %s. The name is looked up from the low 16 bits, while the
// number shows the whole value.
std::string Named(const char* sPattern, int32_t iValue, std::string (*name)(uint16_t))
{
    return Format(sPattern, iValue, name(static_cast<uint16_t>(iValue)).c_str());
}

// The version row takes one byte for each part: 0x0300 gives 3.0. The rows for ntUpdate and
// ntCheck read context.Images, which must then be set; ntUpdate names the image at Selected,
// ntCheck the one at the value.
const TTextRow TextRows[] = {
    {ntProgramErrorLine,
     [](int32_t v, const TShowContext&) { return Format("Aborted because programming error at line %d !", v); }, true,
     true},
    {ntConversionErrorLine,
     [](int32_t v, const TShowContext&) { return Format("Aborted because conversion error at line  %d !", v); }, true,
     false},
    {ntSdTx, [](int32_t v, const TShowContext&) { return Unsigned("Wrong answer from SD controller [TX %.3X] !", v); },
     true, false},
    {ntSdRx, [](int32_t v, const TShowContext&) { return Unsigned("Wrong answer from SD controller [RX %.3X] !", v); },
     true, false},
    {ntClass, [](int32_t v, const TShowContext&) { return Named("Class %d [%s]", v, &ClassName); }, true, false},
    {ntBlVersion, [](int32_t v, const TShowContext&) { return Format("Version %d.%d", (v >> 8) & 0xFF, v & 0xFF); },
     true, false},
    {ntPlatform, [](int32_t v, const TShowContext&) { return Named("Platform %d [%s]", v, &PlatformName); }, true,
     false},
    {ntPrint, [](int32_t v, const TShowContext&) { return Named("Print %d [%s]", v, &PrintName); }, true, false},
    {ntInfo, [](int32_t v, const TShowContext&) { return Format("Info %d", v); }, true, false},
    {ntUpdateClass, [](int32_t v, const TShowContext&) { return Named("Update class %d [%s]", v, &ClassName); }, true,
     false},
    {ntUpdate, [](int32_t, const TShowContext& c) { return "Update " + ImageText(c.Images->Header(c.Selected)); }, true,
     true},
    {ntCheck, [](int32_t v, const TShowContext& c) { return "Check " + ImageText(c.Images->Header(v)); }, true, false},
    {ntUpdateInfo, [](int32_t v, const TShowContext&) { return "Update Info " + Unsigned("%.4X", v); }, true, false},
    {ntFormat, [](int32_t, const TShowContext&) { return std::string("Format.."); }, true, true},
    // The two bracketed numbers belong to a serial-number check that this tool never makes.
    {ntSerial, [](int32_t v, const TShowContext&) { return Format("SN %d [%d %d]", v, 0, 0); }, true, false},
    {ntVectorTable,
     [](int32_t v, const TShowContext&) {
         // A value other than 0 or 1 gives an empty text, which Show drops, so nothing is shown.
         return std::string(v == 0 ? "Vector table is saved." : v == 1 ? "Vector table is programmed." : "");
     },
     true, false},
};

}  // namespace

namespace
{

void Say(std::vector<TShowStep>& steps, const std::string& sText, bool bReport, bool bStatus, bool bNotice)
{
    if (bReport)
        steps.push_back({TShowKind::Report, sText});
    if (bStatus)
        steps.push_back({TShowKind::Status, sText});
    if (bNotice)
        steps.push_back({TShowKind::Notice, sText});
}

void SayError(std::vector<TShowStep>& steps, int32_t iError, const std::string& sPort)
{
    const std::string text = TNotifyHandler::ErrorText(iError, sPort);
    // A code without a row goes to all three places, so that an error the table does not know is
    // not lost.
    if (const TErrorInfo* row = FindError(iError))
        Say(steps, text, row->Report, row->Status, row->Notice);
    else
        Say(steps, text, true, true, true);
}

}  // namespace

std::vector<TShowStep> TNotifyHandler::Show(uint32_t nCode, int32_t iValue, const TShowContext& context)
{
    std::vector<TShowStep> steps;
    switch (nCode) {
    case ntDone:
        // The End step stands before the words, so it is reached before the modal notice.
        steps = {{TShowKind::Progress, "", 100}, {TShowKind::End, ""}};
        Say(steps, DoneText(context.Images->Header(context.Selected)), true, true, true);
        return steps;
    case ntProgress: {
        // The title follows the bar, which keeps within its range.
        const int percent = iValue < 0 ? 0 : iValue > 100 ? 100 : iValue;
        // The report line keeps the raw value and the other two the limited one: 130 gives
        // "Progress 130%" in the report, a full bar and the title 100%.
        return {{TShowKind::Report, ProgressReportLine(iValue)},
                {TShowKind::Progress, "", percent},
                {TShowKind::Title, Format("%d%%", percent)}};
    }
    case ntError:
        steps = {{TShowKind::End, ""}, {TShowKind::Alert, ""}};
        SayError(steps, iValue, context.Port);
        return steps;
    case ntCommRetry: {
        // The status first, then the report line.
        const std::string text = "Repeat update because communication error!";
        return {{TShowKind::Status, text}, {TShowKind::Report, text}, {TShowKind::End, ""}};
    }
    default:
        break;
    }
    for (const auto& row : TextRows)
        if (row.Code == nCode) {
            const std::string text = row.Text(iValue, context);
            if (!text.empty())
                Say(steps, text, row.Report, row.Status, false);
            break;
        }
    return steps;
}

std::string ProgressReportLine(int32_t iValue)
{
    return Format("Progress %d%%", iValue);
}

std::optional<int> ProgressInReportLine(const std::string& sLine)
{
    int value = 0;
    int used = 0;
    // %n stores how many characters were read and does not count in sscanf's result; it stays 0
    // when the percent sign is not there. For "Progress 45%" it is 12, the line's whole length.
    // Building the line again and comparing rejects forms that %d also accepts, such as 045 or
    // +45.
    if (std::sscanf(sLine.c_str(), "Progress %d%%%n", &value, &used) == 1 && used > 0 &&
        static_cast<size_t>(used) == sLine.size() && sLine == ProgressReportLine(value))
        return value;
    return std::nullopt;
}
