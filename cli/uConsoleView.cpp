#include "uConsoleView.h"

#include "uConsolePlatform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

bool BarWanted()
{
    const char* term = std::getenv("TERM");
    return IsTerminal(TStream::Error) && !(term && std::strcmp(term, "dumb") == 0);
}

std::string Clock(long nSeconds)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", nSeconds / 60, nSeconds % 60);
    return buf;
}

}  // namespace

std::string ProgressLine(int iPercent, long nElapsedSeconds, const std::string& sStatus, size_t nWidth)
{
    constexpr int BarWidth = 20;
    const int filled = iPercent * BarWidth / 100;
    // Appended piece by piece: mingw's GCC 12 warns falsely (-Wrestrict) on
    // a chain of + that starts with a literal.
    std::string line(1, '[');
    line.append(static_cast<size_t>(filled), '#');
    line.append(static_cast<size_t>(BarWidth - filled), '.');
    line += "] " + std::to_string(iPercent) + "%  " + Clock(nElapsedSeconds);
    if (iPercent > 0 && iPercent < 100 && nElapsedSeconds > 0) {
        const double rate = iPercent * 60.0 / static_cast<double>(nElapsedSeconds);
        const long left = static_cast<long>(static_cast<double>(nElapsedSeconds) * (100 - iPercent) / iPercent);
        char buf[64];
        std::snprintf(buf, sizeof buf, "  %.0f%%/min  %s left", rate, Clock(left).c_str());
        line += buf;
    }
    line += "  " + sStatus;
    if (line.size() >= nWidth)
        line.resize(nWidth > 1 ? nWidth - 1 : 0);
    return line;
}

TConsoleView::TConsoleView(std::string sPort, bool bYes)
    : TCliView(std::move(sPort), bYes),
      FBar(BarWanted()),
      FEscapes(FBar && EnableEscapes()),
      FNoticeRepeatsReport(IsTerminal(TStream::Output) && IsTerminal(TStream::Error))
{
}

void TConsoleView::AddToReport(const std::string& sText)
{
    ClearBar();
    // A reader that went away (a closed pipe) costs the report, not the run.
    Print(TStream::Output, "%s -> %s\n", ReportTimeStamp().c_str(), sText.c_str());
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
    if (!FNoticeRepeatsReport || sText != FLastReport)
        Print(TStream::Error, "%s\n", sText.c_str());
    if (!sHint.empty())
        Print(TStream::Error, "hint: %s\n", sHint.c_str());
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
    // A run's own end was told by its notice; giving up and a No are ours to tell.
    if (outcome.Declined)
        Print(TStream::Error, "%s\n", outcome.Text.c_str());
    if (outcome.GaveUp) {
        Print(TStream::Error, "kvt500-update: %s\n", outcome.Text.c_str());
        if (!outcome.Hint.empty())
            Print(TStream::Error, "hint: %s\n", outcome.Hint.c_str());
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
    if (FBar && FBarShown) {
        WriteText(TStream::Error, BarEraser(FEscapes, TerminalWidth()));
        FBarShown = false;
    }
}

void TConsoleView::DrawBar()
{
    if (!FBar || !Busy())
        return;
    const long elapsed = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - FStarted).count());
    const size_t width = TerminalWidth();
    WriteText(TStream::Error, BarEraser(FEscapes, width) + ProgressLine(FProgress, elapsed, FStatus, width));
    FBarShown = true;
}
