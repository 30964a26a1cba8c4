// What a worker notification changes for the user: report lines, status
// text, progress, notices, the alert, and the automatic restarts. Both faces
// (the window and the command line) implement the view and share this handler.
#pragma once

#include "uClock.h"
#include "uSerialPort.h"

#include <cstdint>
#include <string>

constexpr const char* ApplicationTitle = "KVT500 Firmware Update v2018-05-09";
constexpr int CommRetryRestartPauseMs = 1500;

class TWorkerView
{
public:
    virtual ~TWorkerView() = default;
    virtual void AddToReport(const std::string& sText) = 0;
    virtual void SetStatus(const std::string& sText) = 0;
    // Modal; returns when closed. sHint, when not empty, is the user's next
    // step after a failure, shown with the text.
    virtual void ShowNotice(const std::string& sText, const std::string& sHint) = 0;
    virtual void UpdateFinished() = 0;
    virtual void StartUpdate(int32_t iCmd) = 0;
    virtual void SetProgressPosition(int iPercent) = 0;
    virtual int ProgressPosition() const = 0;  // as the bar reports it
    virtual void SetApplicationTitle(const std::string& sTitle) = 0;
    virtual void Alert() = 0;                  // one default system beep
    virtual std::string PortText() const = 0;  // the port box's current text
};

// printf-style formatting into a std::string.
std::string Format(const char* sPattern, ...) __attribute__((format(printf, 1, 2)));

class TNotifyHandler
{
public:
    // bCommandLine: hints name the command line's options instead of the window's controls.
    TNotifyHandler(TWorkerView& view, TClock& clock, bool bCommandLine = false)
        : FView(view), FClock(clock), FCommandLine(bCommandLine)
    {
    }

    // Called on the view's thread once per notification, in posting order.
    // Raises nothing.
    void WMWorkerNotify(uint32_t nCode, int32_t iValue);

    // The text of an error code as the user sees it.
    static std::string ErrorText(int32_t iError, const std::string& sPort);

    // What the user can do after a run ended with iError ("" when the text
    // says it all). The cause of a port that did not open comes from the
    // port layer.
    static std::string FailureHint(int32_t iError, const TPortFailure& failure, const std::string& sPort,
                                   bool bCommandLine);

private:
    void HandleError(int32_t iError);
    void Say(const std::string& sText, bool bReport, bool bStatus, bool bNotice, const std::string& sHint = {});

    TWorkerView& FView;
    TClock& FClock;
    bool FCommandLine;
};
