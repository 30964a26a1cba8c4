// What a worker notification changes for the user: report lines, status
// text, progress, notices, the alert. Whether and when a run starts again is
// the run object's decision; it is this handler's view, and the faces see
// only what the run object passes on.
#pragma once

#include "uFormatCheck.h"
#include "uKvtData.h"
#include "uSerialPort.h"

#include <cstdint>
#include <string>

constexpr const char* ApplicationTitle = "KVT500 Firmware Update v2018-05-09";

class TWorkerView
{
public:
    virtual ~TWorkerView() = default;
    virtual void AddToReport(const std::string& sText) = 0;
    virtual void SetStatus(const std::string& sText) = 0;
    // Modal; returns when closed.
    virtual void ShowNotice(const std::string& sText) = 0;
    virtual void UpdateFinished() = 0;
    virtual void StartUpdate(int32_t iCmd) = 0;
    virtual void SetProgressPosition(int iPercent) = 0;
    virtual int ProgressPosition() const = 0;  // as the bar reports it
    virtual void SetApplicationTitle(const std::string& sTitle) = 0;
    virtual void Alert() = 0;                  // one default system beep
    virtual std::string PortText() const = 0;  // the port box's current text
    virtual int SelectedImage() const = 0;     // the image the run's search chose
    // The header of image iImage of the run's own image source (0 its file).
    virtual TBl3FileHeader ImageHeader(int iImage) const = 0;
};

// printf-style formatting into a std::string.
std::string Format(const char* sPattern, ...) KVT_PRINTF_FORMAT(1, 2);

class TNotifyHandler
{
public:
    explicit TNotifyHandler(TWorkerView& view) : FView(view) {}

    // Called on the view's thread once per notification, in posting order.
    // Raises nothing.
    void WMWorkerNotify(uint32_t nCode, int32_t iValue);

    // The text of an error code as the user sees it.
    static std::string ErrorText(int32_t iError, const std::string& sPort);
    // The text of a successful end with the image of this header.
    static std::string DoneText(const TBl3FileHeader& header);

private:
    void HandleError(int32_t iError);
    void Say(const std::string& sText, bool bReport, bool bStatus, bool bNotice);

    TWorkerView& FView;
};
