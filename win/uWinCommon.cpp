/*
 * Helpers the windows share: measuring DPI and screen boxes, making the message font, finding the
 * window object behind a handle, filling a list and running a window modally. They keep no state
 * but the looked-up DPI function, and those that touch windows work by sending messages or running
 * a message loop on the calling thread.
 */
#include "win/uWinCommon.h"

#include "run/platform/uPlatformWin.h"

#include <commctrl.h>

#include <algorithm>

namespace winface
{

std::wstring W(const std::string& sText)
{
    return WideFromUtf8(sText);
}

int DpiOf(HWND hWindow)
{
    using TGetDpiForWindow = UINT(WINAPI*)(HWND);
    // Looked up at run time, once, because older Windows versions lack this function and a direct
    // import would keep the program from starting there.
    static const auto getDpi = reinterpret_cast<TGetDpiForWindow>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpi && hWindow)
        if (const UINT dpi = getDpi(hWindow))
            return static_cast<int>(dpi);
    // Reached without the function, without a window, or when it returns 0 for an invalid handle;
    // the screen's DPI then stands in.
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return dpi > 0 ? dpi : 96;
}

HFONT MessageFont(int iDpi)
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    LOGFONTW font = metrics.lfMessageFont;
    HDC dc = GetDC(nullptr);
    const int systemDpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    // The metrics come at the system's DPI, so the height is scaled from there: -12 at 96 becomes
    // -18 at 144. The caller owns the font returned.
    font.lfHeight = MulDiv(font.lfHeight, iDpi, systemDpi > 0 ? systemDpi : 96);
    return CreateFontIndirectW(&font);
}

TBox WorkAreaOf(HWND hWindow)
{
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(hWindow, MONITOR_DEFAULTTONEAREST), &info);
    const RECT& r = info.rcWork;
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

TBox BoxOf(HWND hWindow)
{
    RECT r{};
    GetWindowRect(hWindow, &r);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

TWinMain* Of(HWND hWindow)
{
    // Null until the pointer has been stored in the window, so messages that arrive during
    // creation can find none.
    return reinterpret_cast<TWinMain*>(GetWindowLongPtrW(hWindow, GWLP_USERDATA));
}

std::vector<int> FillList(HWND list, const TOverviewRow& columns, const std::vector<TOverviewRow>& rows, int iDpi)
{
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    for (int c = 0; c < 6; ++c) {
        // A named copy, because pszText wants writable text that lives until the message returns.
        std::wstring caption = W(columns[static_cast<size_t>(c)]);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_SUBITEM;
        column.pszText = caption.data();
        column.iSubItem = c;
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
    }
    int row = 0;
    for (const auto& cells : rows) {
        for (int c = 0; c < 6; ++c) {
            std::wstring text = W(cells[static_cast<size_t>(c)]);
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = row;
            item.iSubItem = c;
            item.pszText = text.data();
            // Column 0 inserts the row and the others fill it in, so cell 0 must come first.
            SendMessageW(list, c == 0 ? LVM_INSERTITEMW : LVM_SETITEMTEXTW, static_cast<WPARAM>(row),
                         reinterpret_cast<LPARAM>(&item));
        }
        ++row;
    }
    std::vector<int> widths;
    for (int c = 0; c < 6; ++c) {
        int column = static_cast<int>(SendMessageW(
            list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(W(columns[static_cast<size_t>(c)]).c_str())));
        for (const auto& cells : rows)
            column = std::max(column, static_cast<int>(SendMessageW(
                                          list, LVM_GETSTRINGWIDTHW, 0,
                                          reinterpret_cast<LPARAM>(W(cells[static_cast<size_t>(c)]).c_str()))));
        // The measured width covers the text alone; without this extra the cell margins would cut
        // it off.
        column += ScaleToDpi(16, iDpi);
        SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(c), column);
        widths.push_back(column);
    }
    return widths;
}

void RunModally(HWND hWindow, HWND hFocus, HWND hMain, HWND hReport)
{
    EnableWindow(hMain, FALSE);
    if (hReport)
        EnableWindow(hReport, FALSE);
    ShowWindow(hWindow, SW_SHOW);
    SetFocus(hFocus);
    MSG msg;
    // IsWindow is tested before each wait: once a handler has destroyed the window, GetMessageW
    // could block with nothing left to close.
    while (IsWindow(hWindow) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Handles Tab, Enter and Escape; a message it has taken must not be dispatched a second
        // time.
        if (IsDialogMessageW(hWindow, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // This loop took the quit message off the queue, so it is posted again, with its exit code,
    // for the outer loop to end too.
    if (msg.message == WM_QUIT)
        PostQuitMessage(static_cast<int>(msg.wParam));
    EnableWindow(hMain, TRUE);
    if (hReport)
        EnableWindow(hReport, TRUE);
    // The window closed while the main window was still disabled, so Windows may have activated
    // another program instead.
    SetForegroundWindow(hMain);
}

}  // namespace winface
