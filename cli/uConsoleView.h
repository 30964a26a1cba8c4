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
    void Restarted(int, int iCount, int iBound) override
    {
        FRestart = iCount;
        FRestartBound = iBound;
    }
    void RunStarted() override;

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
    std::chrono::steady_clock::time_point FRunStarted = std::chrono::steady_clock::now();
    int FRestart = 0;
    int FRestartBound = 0;
    size_t FShownLength = 0;
};

// What takes the progress line off the screen: "erase the line" where the
// terminal acts on escape sequences, blanks over it where it does not, so
// that no escape code is ever shown as text.
std::string BarEraser(bool bEscapes, size_t nWidth);

struct TProgressState {
    int Percent = 0;
    long TotalSeconds = 0;  // since the command started, restarts included
    long RunSeconds = 0;    // since the present run started: its rate and time left
    int Restart = 0;        // automatic restarts so far
    int RestartBound = 0;   // the most allowed; 0 none
};
// The progress line: bar, percentage, elapsed time, restart count, rate and
// time left, then the status, in nWidth - 1 columns so that it never wraps.
// Too narrow a terminal costs the rate first, then the restart count, the
// time and the bar; the percentage stays.
std::string ProgressLine(const TProgressState& state, const std::string& sStatus, size_t nWidth);
