// The report window of the internal mode: a read-only text of time-stamped
// lines, owned by the main window and docked below it (or beside it).
#include "run/platform/uPlatform.h"
#include "win/uWinCommon.h"
#include "win/uWinIds.h"
#include "win/uWinMain.h"

using namespace winface;

namespace
{

// A fixed tool window: no maximise box, no close box, no resizing.
const DWORD ReportStyle = WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN;

}  // namespace

void TWinMain::CreateReport()
{
    // Owned by the main window: it stays above it and goes with it.
    FReport = CreateWindowExW(WS_EX_TOOLWINDOW, KVT_REPORT_CLASS, L"Report", ReportStyle, 0, 0, MainPanelWidth,
                              ReportHeight, FMain, nullptr, FInstance, this);
    HWND text =
        CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                        WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0, 0, 10, 10,
                        FReport, reinterpret_cast<HMENU>(static_cast<INT_PTR>(idReportText)), FInstance, nullptr);
    SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
    // Long enough for a whole run with its restarts.
    SendMessageW(text, EM_SETLIMITTEXT, 4 * 1024 * 1024, 0);
}

void TWinMain::AddToReport(const std::string& sText)
{
    HWND text = GetDlgItem(FReport, idReportText);
    const std::wstring line = W(ReportTimeStamp() + " -> " + sText + "\r\n");
    const LRESULT end = SendMessageW(text, WM_GETTEXTLENGTH, 0, 0);
    SendMessageW(text, EM_SETSEL, end, end);
    SendMessageW(text, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
}

// The report has no close box; a close from elsewhere (a task manager, a
// window manager's menu) hides nothing.
LRESULT CALLBACK TWinMain::ReportProc(HWND h, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == WM_CLOSE)
        return 0;
    if (msg == WM_SIZE) {
        MoveWindow(GetDlgItem(h, idReportText), 0, 0, LOWORD(l), HIWORD(l), TRUE);
        return 0;
    }
    return DefWindowProcW(h, msg, w, l);
}
