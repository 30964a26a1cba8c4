/*
 * Turns one worker notification at a time into report lines, status text, progress, notices and a
 * beep on the view. WMWorkerNotify is the way in; for ntError it hands the code to HandleError,
 * which takes the words from ErrorText and the places to show them from ErrorRows, and Say then
 * does the showing. The handler holds nothing but the view, so the order of effects is the order
 * of the calls. Two cases ask the view to start again: ntCommRetry with the notified value, and
 * erProgramming with 0.
 */
#include "uNotifyHandler.h"

#include "uFWVersions.h"
#include "uKvtData.h"
#include "uNotify.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

std::string Format(const char* sPattern, ...)
{
    // The arguments are walked twice, once to measure and once to write. vsnprintf uses up the
    // list it is given, so the measuring pass works on a copy. The count leaves out the
    // terminator, hence size() + 1 in the second pass; a negative count gives an empty string.
    va_list args;
    va_start(args, sPattern);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, sPattern, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, sPattern, args);
    va_end(args);
    return text;
}

namespace
{

// "KVT500 V2.02, A9d, BL3.0" of an image header.
std::string ImageText(const TBl3FileHeader& h)
{
    // The minor version is padded to two digits: 2 and 2 read "V2.02", 2 and 10 read "V2.10".
    return Format("%s V%d.%.2d, %s, BL%d.%d", ClassName(h.kvt_class).c_str(), h.kvt_verH, h.kvt_verL,
                  PrintName(h.kvt_print).c_str(), h.kvt_bl, h.kvt_bl_ver);
}

struct TErrorRow {
    int32_t Code;
    const char* Text;
    bool Report;
    bool Status;
    bool Notice;
};

// erPortNotReady has no row because its text needs the port's name. erProgramming is the one row
// without a notice: HandleError follows it with a new start, which a modal box would hold up.
const TErrorRow ErrorRows[] = {
    {erPortIo, "Aborted because error when reading/writing to serial port!", true, true, true},
    {erCancelled, "Process cancelled!", true, true, true},
    {erNoUpdate, "Aborted because no update is available for this logger!", true, true, true},
    {erLoggerNotReady, "Aborted because the logger is not ready!", true, true, true},
    {erLastLine, "Aborted because last line is wrong !", true, true, true},
    {erConversion, "Aborted because conversion error!", false, false, true},
    {erProgramming, "Repeat because programming error!", true, true, false},
    {erUpdateFailed, "Update was not successfull!", true, true, true},
    {erInvalidAnswer, "Aborted because the logger transmitted an invalid answer!", true, true, true},
    {erNoMatchingImage, "There is no update available or the logger has another update ID!", true, true, true},
    {erSdAnswer, "Aborted because wrong answer from SD controller!", true, true, true},
    {erFormatFailed, "Format was not successfull!", true, true, true},
    {erInfoOnly, "Only read update info!", true, true, true},
    {erInvalidSn, "Invalid SN!", true, true, true},
};

}  // namespace

std::string TNotifyHandler::ErrorText(int32_t iError, const std::string& sPort)
{
    if (iError == erPortNotReady)
        return Format("Aborted because serial port \"%s\" is not ready!", sPort.c_str());
    for (const auto& row : ErrorRows)
        if (row.Code == iError)
            return row.Text;
    return "Fatal Exception has occurred!";
}

std::string TNotifyHandler::DoneText(const TBl3FileHeader& h)
{
    return Format("Update %s V%d.%.2d succesfully completed.", ClassName(h.kvt_class).c_str(), h.kvt_verH, h.kvt_verL);
}

void TNotifyHandler::Say(const std::string& sText, bool bReport, bool bStatus, bool bNotice)
{
    // The notice comes last because it is modal: the report and the status already show the text
    // while the box is open.
    if (bReport)
        FView.AddToReport(sText);
    if (bStatus)
        FView.SetStatus(sText);
    if (bNotice)
        FView.ShowNotice(sText);
}

void TNotifyHandler::WMWorkerNotify(uint32_t nCode, int32_t iValue)
{
    switch (nCode) {
    case ntDone: {
        FView.SetProgressPosition(100);
        FView.UpdateFinished();
        Say(DoneText(FView.ImageHeader(FView.SelectedImage())), true, true, true);
        break;
    }
    case ntProgress:
        FView.AddToReport(Format("Progress %d%%", iValue));
        FView.SetProgressPosition(iValue);
        // The title reads the position back from the view instead of using iValue, so that it
        // agrees with the bar.
        FView.SetApplicationTitle(Format("%d%%", FView.ProgressPosition()));
        break;
    case ntError:
        // The view goes idle before the error is handled, since HandleError may call StartUpdate;
        // the other order would mark the new start as finished.
        FView.UpdateFinished();
        FView.Alert();
        HandleError(iValue);
        break;
    case ntProgramErrorLine:
        Say(Format("Aborted because programming error at line %d !", iValue), true, true, false);
        break;
    case ntConversionErrorLine:
        Say(Format("Aborted because conversion error at line  %d !", iValue), true, false, false);
        break;
    case ntCommRetry: {
        const std::string text = "Repeat update because communication error!";
        FView.SetStatus(text);
        FView.AddToReport(text);
        FView.StartUpdate(iValue);
        break;
    }
    case ntSdTx:
        FView.AddToReport(Format("Wrong answer from SD controller [TX %.3X] !", static_cast<unsigned>(iValue)));
        break;
    case ntSdRx:
        FView.AddToReport(Format("Wrong answer from SD controller [RX %.3X] !", static_cast<unsigned>(iValue)));
        break;
    case ntClass:
        FView.AddToReport(Format("Class %d [%s]", iValue, ClassName(static_cast<uint16_t>(iValue)).c_str()));
        break;
    case ntBlVersion:
        // High byte, then low byte, without padding: 0x0201 reads "Version 2.1".
        FView.AddToReport(Format("Version %d.%d", (iValue >> 8) & 0xFF, iValue & 0xFF));
        break;
    case ntPlatform:
        FView.AddToReport(Format("Platform %d [%s]", iValue, PlatformName(static_cast<uint16_t>(iValue)).c_str()));
        break;
    case ntPrint:
        FView.AddToReport(Format("Print %d [%s]", iValue, PrintName(static_cast<uint16_t>(iValue)).c_str()));
        break;
    case ntInfo:
        FView.AddToReport(Format("Info %d", iValue));
        break;
    case ntUpdateClass:
        FView.AddToReport(Format("Update class %d [%s]", iValue, ClassName(static_cast<uint16_t>(iValue)).c_str()));
        break;
    case ntUpdate:
        // The value is not used here; the header is that of the chosen image. ntCheck below names
        // its image by the value.
        Say("Update " + ImageText(FView.ImageHeader(FView.SelectedImage())), true, true, false);
        break;
    case ntCheck:
        FView.AddToReport("Check " + ImageText(FView.ImageHeader(iValue)));
        break;
    case ntUpdateInfo:
        FView.AddToReport(Format("Update Info %s", Format("%.4X", static_cast<unsigned>(iValue)).c_str()));
        break;
    case ntFormat:
        Say("Format..", true, true, false);
        break;
    case ntSerial:
        // The two bracketed numbers belong to a serial-number check that this tool never makes.
        FView.AddToReport(Format("SN %d [%d %d]", iValue, 0, 0));
        break;
    case ntVectorTable:
        if (iValue == 0)
            FView.AddToReport("Vector table is saved.");
        else if (iValue == 1)
            FView.AddToReport("Vector table is programmed.");
        break;
    default:
        break;
    }
}

void TNotifyHandler::HandleError(int32_t iError)
{
    const std::string text = ErrorText(iError, FView.PortText());
    if (iError == erProgramming) {
        Say(text, true, true, false);
        FView.StartUpdate(0);
        return;
    }
    for (const auto& row : ErrorRows)
        if (row.Code == iError) {
            Say(text, row.Report, row.Status, row.Notice);
            return;
        }
    // Reached by codes without a row, erPortNotReady among them: they are shown in all three
    // places.
    Say(text, true, true, true);
}
