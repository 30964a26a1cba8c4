#include "cli/uConsoleView.h"

#include "cli/uConsolePlatform.h"
#include "cli/uTextWidth.h"
#include "run/platform/uPlatform.h"
#include "run/session/uNotifyHandler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

std::string Clock(long nSeconds)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", nSeconds / 60, nSeconds % 60);
    return buf;
}

}  // namespace

bool ProgressLineWanted()
{
    const char* term = std::getenv("TERM");
    return IsTerminal(TStream::Error) && !(term && std::strcmp(term, "dumb") == 0) && !IsPipe(TStream::Output);
}

std::string ProgressLine(const TProgressState& state, const std::string& sStatus, size_t nWidth)
{
    const size_t room = nWidth > 1 ? nWidth - 1 : 0;
    const std::string percent = std::to_string(state.Percent) + "%";
    // The pieces in the order they are given up when the line is too long:
    // rate and time left first, then the restart count, the elapsed time,
    // the bar; the percentage stays as long as it fits at all.
    std::string rate;
    if (state.Percent > 0 && state.Percent < 100 && state.RunSeconds > 0) {
        const double perMinute = state.Percent * 60.0 / static_cast<double>(state.RunSeconds);
        const long left =
            static_cast<long>(static_cast<double>(state.RunSeconds) * (100 - state.Percent) / state.Percent);
        char buf[64];
        std::snprintf(buf, sizeof buf, "  %.0f%%/min  %s left", perMinute, Clock(left).c_str());
        rate = buf;
    }
    std::string restart;
    if (state.Restart > 0)
        restart = "  restart " + std::to_string(state.Restart) +
                  (state.RestartBound > 0 ? " of " + std::to_string(state.RestartBound) : "");
    const std::string elapsed = "  " + Clock(state.TotalSeconds);
    constexpr int BarWidth = 20;
    const int filled = state.Percent * BarWidth / 100;
    // Appended piece by piece: mingw's GCC 12 warns falsely (-Wrestrict) on
    // a chain of + that starts with a literal.
    std::string bar(1, '[');
    bar.append(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(BarWidth - filled), '.');
    bar += "] ";
    bool withBar = true;
    bool withElapsed = true;
    bool withRestart = true;
    bool withRate = true;
    auto assemble = [&] {
        return (withBar ? bar : std::string()) + percent + (withElapsed ? elapsed : std::string()) +
               (withRestart ? restart : std::string()) + (withRate ? rate : std::string());
    };
    for (bool* drop : {&withRate, &withRestart, &withElapsed, &withBar}) {
        if (assemble().size() <= room)
            break;
        *drop = false;
    }
    std::string line = assemble();
    if (line.size() > room)
        return "";  // not even the percentage fits
    // The status takes what is left, never the line's own numbers.
    if (!sStatus.empty() && line.size() + 3 <= room)
        line += ("  " + sStatus).substr(0, room - line.size());
    return line;
}

// Where standard output goes decides what the screen shows twice or cut:
// - both on a terminal: the final message is its report line already;
// - output into a pipe (| tee, | tail) and errors on the terminal: the report
//   reaches the screen later through the pipe, so no bar is drawn (tee's
//   lines would cut it) and the final message is its report line again;
// - both into one file or pipe (2>&1 | tail): once is enough too;
// - output into a file, errors on the terminal: the terminal shows all.
TConsoleView::TConsoleView(const TPortName& port, bool bYes, bool bQuiet, bool bAllProgress)
    : TCliView(port, bYes),
      FBar(ProgressLineWanted()),
      FEscapes(FBar && EnableEscapes()),
      FQuiet(bQuiet),
      FAllProgress(bAllProgress || IsTerminal(TStream::Output)),
      FNoticeRepeatsReport(SameFile(TStream::Output, TStream::Error) ||
                           (IsTerminal(TStream::Error) && (IsTerminal(TStream::Output) || IsPipe(TStream::Output))))
{
}

void TConsoleView::JoinBoard(TProgressBoard& board)
{
    FPrefix = FShown + ": ";
    if (FBar && board.Shown()) {
        FBoard = &board;
        FRow = board.AddRow(FShown);
    }
    FBar = false;
}

void TConsoleView::RunStarted()
{
    FRunStarted = std::chrono::steady_clock::now();
    FProgressShown = -1;
    TCliView::RunStarted();
}

void TConsoleView::AddToReport(const std::string& sText)
{
    if (FQuiet)
        return;
    // A log of forty loggers would hold a hundred progress lines each.
    if (const std::optional<int> percent = FAllProgress ? std::nullopt : ProgressInReportLine(sText)) {
        if (*percent / 10 <= FProgressShown)
            return;
        FProgressShown = *percent / 10;
    }
    ClearBar();
    // A reader that went away (a closed pipe) costs the report, not the run.
    Print(TStream::Output, "%s%s -> %s\n", FPrefix.c_str(), ReportTimeStamp().c_str(), sText.c_str());
    FLastReport = sText;
    DrawBar();
}

void TConsoleView::SetStatus(const std::string& sText)
{
    FStatus = sText;
    DrawBar();
}

void TConsoleView::Notice(const std::string& sText, const std::string& sHint)
{
    ClearBar();
    if (FQuiet || !FNoticeRepeatsReport || sText != FLastReport)
        Print(TStream::Error, "%s%s\n", FPrefix.c_str(), sText.c_str());
    if (!sHint.empty())
        Print(TStream::Error, "%shint: %s\n", FPrefix.c_str(), sHint.c_str());
    DrawBar();
}

void TConsoleView::Warn(const std::string& sText)
{
    ClearBar();
    Print(TStream::Error, "%swarning: %s\n", FPrefix.c_str(), sText.c_str());
    DrawBar();
}

void TConsoleView::Alert()
{
    if (FBar)
        Print(TStream::Error, "\a");
}

void TConsoleView::Finish(const TRunOutcome& outcome)
{
    ClearBar();
    FBar = false;
    // A run's own end, giving up included, was told by its notice; a No is
    // ours to tell.
    if (outcome.Declined && FPrefix.empty())
        Print(TStream::Error, "%s\n", outcome.Text.c_str());
    if (FBoard) {
        // The row stays until the summary, with how the run ended.
        TBoardRow& row = FBoard->Row(FRow);
        row.Busy = false;
        row.Final = outcome.Exit == 0 ? "done" : "failed (" + std::to_string(outcome.Exit) + "): " + outcome.Text;
        FBoard->Draw();
    }
}

std::string BarEraser(bool bEscapes, size_t nWidth)
{
    if (bEscapes)
        return "\r\033[K";
    std::string eraser(1, '\r');
    eraser.append(nWidth > 1 ? nWidth - 1 : 0, ' ');
    eraser += '\r';
    return eraser;
}

void TConsoleView::ClearBar()
{
    if (FBoard)
        FBoard->Clear();
    if (FBar && FBarShown) {
        WriteText(TStream::Error, BarEraser(FEscapes, TerminalWidth()));
        FBarShown = false;
    }
}

void TConsoleView::DrawBar()
{
    if ((!FBar && !FBoard) || !Busy())
        return;
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    const auto now = std::chrono::steady_clock::now();
    TProgressState state;
    state.Percent = FProgress;
    state.TotalSeconds = static_cast<long>(duration_cast<seconds>(now - FStarted).count());
    state.RunSeconds = static_cast<long>(duration_cast<seconds>(now - FRunStarted).count());
    state.Restart = FRestart;
    state.RestartBound = FRestartBound;
    if (FBoard) {
        TBoardRow& row = FBoard->Row(FRow);
        row.State = state;
        row.Status = FStatus;
        row.Busy = true;
        FBoard->Draw();
        return;
    }
    const size_t width = TerminalWidth();
    // A terminal made narrower wraps the line drawn before: go up over the
    // rows it took now, so that no piece of it stays in the scrollback.
    std::string eraser = BarEraser(FEscapes, width);
    if (FEscapes && FBarShown && width > 0 && FShownLength >= width)
        for (size_t rows = FShownLength / width; rows > 0; --rows)
            eraser += "\033[A\r\033[K";
    const std::string line = ProgressLine(state, FStatus, width);
    WriteText(TStream::Error, eraser + line);
    FShownLength = line.size();
    FBarShown = true;
}

namespace
{

// The rows that stay in view when not all fit: those at work first, then
// those waiting, then those that ended; each keeps its place among them.
std::vector<bool> RowsInView(const std::vector<TBoardRow>& rows, size_t nShown)
{
    std::vector<bool> inView(rows.size(), false);
    auto rank = [](const TBoardRow& r) { return !r.Final.empty() ? 2 : r.Busy ? 0 : 1; };
    for (int wanted = 0; wanted <= 2; ++wanted)
        for (size_t i = 0; i < rows.size() && nShown > 0; ++i)
            if (rank(rows[i]) == wanted) {
                inView[i] = true;
                --nShown;
            }
    return inView;
}

// "+ 5 more: 3 done, 2 at 40-60 %": the rows that did not fit, summed up.
std::string MoreLine(const std::vector<TBoardRow>& rows, const std::vector<bool>& inView)
{
    size_t more = 0, done = 0, failed = 0, waiting = 0, busy = 0;
    int low = 100, high = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (inView[i])
            continue;
        const TBoardRow& r = rows[i];
        ++more;
        if (!r.Final.empty()) {
            ++(r.Final == "done" ? done : failed);
        } else if (r.Busy) {
            ++busy;
            low = std::min(low, r.State.Percent);
            high = std::max(high, r.State.Percent);
        } else {
            ++waiting;
        }
    }
    std::string line = "+ " + std::to_string(more) + " more:";
    const char* separator = " ";
    auto add = [&](size_t n, const std::string& sWhat) {
        if (n == 0)
            return;
        line += separator + std::to_string(n) + " " + sWhat;
        separator = ", ";
    };
    add(done, "done");
    add(failed, "failed");
    add(busy, "at " + (low == high ? std::to_string(low) : std::to_string(low) + "-" + std::to_string(high)) + " %");
    add(waiting, "waiting");
    return line;
}

}  // namespace

std::string CampaignLine(const std::vector<TBoardRow>& rows, long nElapsedSeconds)
{
    size_t done = 0, failed = 0, running = 0, waiting = 0;
    double work = 0;  // ports' worth of work done
    for (const auto& r : rows) {
        if (!r.Final.empty()) {
            ++(r.Final == "done" ? done : failed);
            work += 1;
        } else if (r.Busy) {
            ++running;
            work += r.State.Percent / 100.0;
        } else {
            ++waiting;
        }
    }
    std::string line = "Campaign: " + std::to_string(done + failed) + " of " + std::to_string(rows.size()) +
                       " ended (" + std::to_string(done) + " done, " + std::to_string(failed) + " failed), " +
                       std::to_string(running) + " running, " + std::to_string(waiting) + " waiting";
    const double left = static_cast<double>(rows.size()) - work;
    if (work >= 0.05 && nElapsedSeconds > 0 && left > 0) {
        const long seconds = static_cast<long>(left * static_cast<double>(nElapsedSeconds) / work + 0.5);
        char text[48];
        std::snprintf(text, sizeof text, "; about %ld:%02ld left", seconds / 60, seconds % 60);
        line += text;
    }
    return line;
}

std::vector<std::string> BoardLines(const std::vector<TBoardRow>& rows, size_t nWidth, size_t nHeight, bool bEscapes,
                                    long nElapsedSeconds)
{
    const size_t room = nWidth > 1 ? nWidth - 1 : 0;
    std::vector<std::string> lines;
    const bool campaign = nElapsedSeconds >= 0 && rows.size() > 1;
    if (campaign && bEscapes) {
        lines.push_back(CutToWidth(CampaignLine(rows, nElapsedSeconds), room));
        nHeight = nHeight > 1 ? nHeight - 1 : 1;
    }
    if (!bEscapes) {
        // One line that blanks can take away: each port and its percentage.
        std::string line;
        for (const auto& r : rows) {
            std::string piece = r.Port;
            piece += ' ';
            piece += !r.Final.empty() ? (r.Final == "done" ? "done" : "failed")
                     : r.Busy         ? std::to_string(r.State.Percent) + "%"
                                      : "waiting";
            if (!line.empty())
                line += " | ";
            line += piece;
        }
        lines.push_back(CutToWidth(line, room));
        return lines;
    }
    // A row that scrolled out of view could never be taken back: the board
    // keeps to the rows of the terminal (one stays for the cursor), and what
    // does not fit is summed up in its last line.
    const size_t fit = nHeight > 1 ? nHeight - 1 : 1;
    const bool all = rows.size() <= fit;
    const std::vector<bool> inView = RowsInView(rows, all ? rows.size() : fit - 1);
    size_t portWidth = 0;
    for (const auto& r : rows)
        portWidth = std::max(portWidth, DisplayWidth(r.Port));
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!inView[i])
            continue;
        const TBoardRow& r = rows[i];
        std::string line = PadToWidth(r.Port, portWidth + 2);
        const size_t used = portWidth + 2;
        if (!r.Final.empty())
            line += r.Final;
        else if (r.Busy)
            line += ProgressLine(r.State, r.Status, room > used ? room - used + 1 : 0);
        else
            line += "waiting";
        lines.push_back(CutToWidth(line, room));
    }
    if (!all)
        lines.push_back(CutToWidth(MoreLine(rows, inView), room));
    return lines;
}

TProgressBoard::TProgressBoard() : FWanted(ProgressLineWanted()), FEscapes(FWanted && EnableEscapes())
{
}

size_t TProgressBoard::AddRow(const std::string& sPort)
{
    FRows.push_back({});
    FRows.back().Port = sPort;
    return FRows.size() - 1;
}

void TProgressBoard::Clear()
{
    WriteText(TStream::Error, Eraser());
}

std::string TProgressBoard::Eraser()
{
    if (FShownLengths.empty())
        return "";
    const size_t width = TerminalWidth();
    std::string eraser;
    if (!FEscapes) {
        eraser = BarEraser(false, width);
    } else {
        // Every row on screen, those a narrower terminal wrapped included,
        // from the last one up.
        size_t screenRows = 0;
        for (size_t length : FShownLengths)
            screenRows += width > 0 && length >= width ? length / width + 1 : 1;
        eraser = "\r\033[K";
        for (size_t i = 1; i < screenRows; ++i)
            eraser += "\033[A\r\033[K";
    }
    FShownLengths.clear();
    return eraser;
}

void TProgressBoard::Say(const std::string& sLine)
{
    WriteText(TStream::Error, Eraser() + sLine + "\n");
    Draw();
}

void TProgressBoard::Draw()
{
    if (!FWanted)
        return;
    // One write, so that the rows never show half drawn.
    std::string text = Eraser();
    bool first = true;
    const long elapsed = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - FStarted).count());
    for (const auto& line : BoardLines(FRows, TerminalWidth(), TerminalHeight(), FEscapes, elapsed)) {
        if (!first)
            text += '\n';
        first = false;
        text += line;
        FShownLengths.push_back(DisplayWidth(line));
    }
    WriteText(TStream::Error, text);
}
