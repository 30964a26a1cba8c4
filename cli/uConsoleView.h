// The command line for people: the report on standard output ("hh-nn-ss ->
// text"), notices, hints and one progress line on standard error.
#pragma once

#include "cli/uCliView.h"

#include <string>
#include <vector>

class TProgressBoard;

class TConsoleView : public TCliView
{
public:
    // bQuiet: no report lines, only what the user must know. bAllProgress:
    // every progress line, also where the report goes to a file or a pipe
    // (there, without it, one line in ten percent).
    TConsoleView(const TPortName& port, bool bYes, bool bQuiet = false, bool bAllProgress = false);
    // One of several ports: its lines start with the port, its progress is
    // a row of the board (where there is a progress line at all).
    void JoinBoard(TProgressBoard& board);

    void AddToReport(const std::string& sText) override;
    void SetStatus(const std::string& sText) override;
    void Alert() override;
    void Warn(const std::string& sText) override;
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
    bool FEscapes;
    bool FQuiet;
    bool FAllProgress;
    int FProgressShown = -1;  // the last progress line's ten percent, this run
    TProgressBoard* FBoard = nullptr;
    size_t FRow = 0;
    std::string FPrefix;  // "port: " with several ports  // the terminal acts on "erase the line"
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
// Whether standard error shows a progress line: a terminal (not "dumb"),
// and standard output not a pipe whose lines would cut it.
bool ProgressLineWanted();

// One port's row of the board.
struct TBoardRow {
    std::string Port;
    TProgressState State;
    std::string Status;
    bool Busy = false;
    std::string Final;  // once its run ended: how
};
// The board's lines in nWidth columns: one per row where the terminal acts
// on escape sequences (each cut to nWidth - 1), else all rows in one line.
// With more rows than nHeight - 1, the rows at work stay in view and a last
// line sums up the others ("+ 5 more: 3 done, 2 at 40-60 %"). With
// nElapsedSeconds (the campaign's time so far; -1 none) and several rows, a
// first line tells the campaign as a whole (CampaignLine).
std::vector<std::string> BoardLines(const std::vector<TBoardRow>& rows, size_t nWidth, size_t nHeight, bool bEscapes,
                                    long nElapsedSeconds = -1);
// "Campaign: 12 of 40 ended (11 done, 1 failed), 4 running, 24 waiting; about
// 9:30 left": the time left from the work done so far, once there is some.
std::string CampaignLine(const std::vector<TBoardRow>& rows, long nElapsedSeconds);

// The progress lines of several ports side by side, on standard error,
// redrawn in place; whatever else is written takes them off first.
class TProgressBoard
{
public:
    TProgressBoard();
    bool Shown() const { return FWanted; }
    size_t AddRow(const std::string& sPort);
    TBoardRow& Row(size_t nRow) { return FRows[nRow]; }
    void Clear();
    void Draw();
    // A line of its own above the rows, which are drawn again below it.
    void Say(const std::string& sLine);

private:
    std::string Eraser();

    bool FWanted;
    bool FEscapes;
    std::vector<TBoardRow> FRows;
    std::vector<size_t> FShownLengths;                                                  // of the lines on screen now
    std::chrono::steady_clock::time_point FStarted = std::chrono::steady_clock::now();  // the campaign's start
};

// The progress line: bar, percentage, elapsed time, restart count, rate and
// time left, then the status, in nWidth - 1 columns so that it never wraps.
// Too narrow a terminal costs the rate first, then the restart count, the
// time and the bar; the percentage stays.
std::string ProgressLine(const TProgressState& state, const std::string& sStatus, size_t nWidth);
