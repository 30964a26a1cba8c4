// What the rooms of the Win32 window share: the window message of the
// worker's notifications, the form's sizes at 96 dpi, and small helpers for
// text, dpi, fonts and boxes.
#pragma once

#include "run/layout/uOverview.h"
#include "run/layout/uPairLayout.h"

#include <windows.h>

#include <string>
#include <vector>

class TWinMain;

namespace winface
{

constexpr UINT WM_KVT_NOTIFY = WM_APP + 1;
// Posted to the main window to make it the active one once its loop runs.
constexpr UINT WM_KVT_ACTIVATE = WM_APP + 2;
// Posted by the port box when its no-port line was chosen: its text back.
constexpr UINT WM_KVT_PORT_TEXT = WM_APP + 3;

constexpr int ReportHeight = 186;
constexpr int MinReportHeight = 90;

// UTF-8 to the system's wide text.
std::wstring W(const std::string& sText);
// The dpi of a window where the system says it per window (Windows 10), the
// system's otherwise.
int DpiOf(HWND hWindow);
// The system's message font at iDpi.
HFONT MessageFont(int iDpi);
TBox WorkAreaOf(HWND hWindow);
TBox BoxOf(HWND hWindow);
// The window object that a window of ours belongs to.
TWinMain* Of(HWND hWindow);
// A report-style list's columns and rows; each column as wide as its
// widest text, caption included, measured in the list's own font. Returns
// the columns' widths.
std::vector<int> FillList(HWND list, const TOverviewRow& columns, const std::vector<TOverviewRow>& rows, int iDpi);
// Modal: the main window (and its report) wait until hWindow is closed;
// IsDialogMessage gives it Tab, Enter and Escape.
void RunModally(HWND hWindow, HWND hFocus, HWND hMain, HWND hReport);

}  // namespace winface
