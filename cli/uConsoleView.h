// The command line for people: the report on standard output ("hh-nn-ss ->
// text"), notices, hints and one progress line on standard error.
#pragma once

#include "uCliView.h"

class TConsoleView : public TCliView
{
public:
    TConsoleView(std::string sPort, bool bYes);

    void AddToReport(const std::string& sText) override;
    void SetStatus(const std::string& sText) override;
    void Alert() override;
    void Finish(const TRunOutcome& outcome) override;

protected:
    void Notice(const std::string& sText, const std::string& sHint) override;
    void Progress() override { DrawBar(); }
    void Restarted(int, int, int) override {}

private:
    void ClearBar();
    void DrawBar();

    bool FBar;
    bool FEscapes;  // the terminal acts on "erase the line"
    bool FBarShown = false;
    // A person at a terminal that shows both streams reads each final
    // message once: as its report line.
    bool FNoticeRepeatsReport;
    std::string FLastReport;
    std::string FStatus;
};

// What takes the progress line off the screen: "erase the line" where the
// terminal acts on escape sequences, blanks over it where it does not, so
// that no escape code is ever shown as text.
std::string BarEraser(bool bEscapes, size_t nWidth);

// The progress line: bar, percentage, elapsed time, rate and time left, then
// the status, cut to iWidth - 1 columns so that it never wraps.
std::string ProgressLine(int iPercent, long nElapsedSeconds, const std::string& sStatus, size_t nWidth);
