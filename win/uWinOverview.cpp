// The overview of the firmware images: a modal list, as wide as its
// columns and as tall as the main window.
#include "run/layout/uOverview.h"
#include "win/uWinCommon.h"
#include "win/uWinIds.h"
#include "win/uWinMain.h"

#include <commctrl.h>

#include <algorithm>
#include <numeric>
#include <vector>

using namespace winface;

void TWinMain::ShowOverview()
{
    ShowList(L"Overview", OverviewColumns(), FSession.Overview());
}

// The size of the frame depends on the columns, so the steps run in a fixed order: create the
// window, fill the list, add up its widths, size the frame, then place the list and button.
void TWinMain::ShowList(const wchar_t* sTitle, const TOverviewRow& columns, const std::vector<TOverviewRow>& rows)
{
    const TBox main = BoxOf(FMain);
    // Without WS_VISIBLE the resizing below stays unseen. The width given here is provisional and
    // is replaced by SetWindowPos.
    HWND overview = CreateWindowExW(WS_EX_DLGMODALFRAME, KVT_OVERVIEW_CLASS, sTitle,
                                    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, main.Left, main.Top,
                                    ScaleToDpi(318, FDpi), main.Height, FMain, nullptr, FInstance, this);
    HWND list = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                                WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER, 0,
                                0, 10, 10, overview, reinterpret_cast<HMENU>(static_cast<INT_PTR>(idOverviewList)),
                                FInstance, nullptr);
    HWND ok =
        CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 10, 10,
                        overview, reinterpret_cast<HMENU>(static_cast<INT_PTR>(idOverviewOk)), FInstance, nullptr);
    for (HWND h : {list, ok})
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
    const std::vector<int> widths = FillList(list, columns, rows, FDpi);
    const int width = std::accumulate(widths.begin(), widths.end(), 0);
    // As wide as its columns, as tall as the main window, over it, and inside the screen.
    RECT frame{0, 0, width + ScaleToDpi(30, FDpi), 100};
    // Turns the client width into an outer width, so the styles must match those of the window.
    // The left edge comes back negative, hence right minus left below. The 100 is a filler, as the
    // height is taken from the main window.
    AdjustWindowRectEx(&frame, WS_POPUP | WS_CAPTION | WS_SYSMENU, FALSE, WS_EX_DLGMODALFRAME);
    const TBox box = KeepInside(WorkAreaOf(FMain), {main.Left, main.Top, frame.right - frame.left, main.Height});
    SetWindowPos(overview, nullptr, box.Left, box.Top, box.Width, box.Height, SWP_NOZORDER);
    // Read back after the move, because KeepInside may have changed the box.
    RECT client{};
    GetClientRect(overview, &client);
    // Unscaled, the bottom strip of 37 holds a button 24 high, 7 from its top, which leaves 6
    // below it.
    const int panel = ScaleToDpi(37, FDpi);
    MoveWindow(list, 0, 0, client.right, client.bottom - panel, FALSE);
    MoveWindow(ok, ScaleToDpi(13, FDpi), client.bottom - panel + ScaleToDpi(7, FDpi), ScaleToDpi(98, FDpi),
               ScaleToDpi(24, FDpi), FALSE);
    RunModally(overview, ok, FMain, FReport);
}

LRESULT CALLBACK TWinMain::OverviewProc(HWND h, UINT msg, WPARAM w, LPARAM l)
{
    // Dialog keyboard handling sends IDCANCEL for Esc. Destroying the window takes the list and
    // button with it.
    if ((msg == WM_COMMAND && (LOWORD(w) == idOverviewOk || LOWORD(w) == IDCANCEL)) || msg == WM_CLOSE) {
        DestroyWindow(h);
        return 0;
    }
    return DefWindowProcW(h, msg, w, l);
}
