// The overview of the firmware images: a modal list, as wide as its
// columns and as tall as the main window.
#include "uOverview.h"
#include "uWinCommon.h"
#include "uWinIds.h"
#include "uWinMain.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

using namespace winface;

namespace
{

// The overview's columns and rows; each column as wide as its widest text,
// caption included, measured in the list's own font. Returns their width.
int FillOverview(HWND list, const TOverviewRow& columns, const std::vector<TOverviewRow>& rows, int iDpi)
{
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    for (int c = 0; c < 6; ++c) {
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
            SendMessageW(list, c == 0 ? LVM_INSERTITEMW : LVM_SETITEMTEXTW, static_cast<WPARAM>(row),
                         reinterpret_cast<LPARAM>(&item));
        }
        ++row;
    }
    int width = 0;
    for (int c = 0; c < 6; ++c) {
        int column = static_cast<int>(SendMessageW(
            list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(W(columns[static_cast<size_t>(c)]).c_str())));
        for (const auto& cells : rows)
            column = std::max(column, static_cast<int>(SendMessageW(
                                          list, LVM_GETSTRINGWIDTHW, 0,
                                          reinterpret_cast<LPARAM>(W(cells[static_cast<size_t>(c)]).c_str()))));
        column += ScaleToDpi(16, iDpi);
        SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(c), column);
        width += column;
    }
    return width;
}

// Modal: the main window (and its report) wait until the overview is closed.
void RunModally(HWND hOverview, HWND hFocus, HWND hMain, HWND hReport)
{
    EnableWindow(hMain, FALSE);
    if (hReport)
        EnableWindow(hReport, FALSE);
    ShowWindow(hOverview, SW_SHOW);
    SetFocus(hFocus);
    MSG msg;
    while (IsWindow(hOverview) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(hOverview, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (msg.message == WM_QUIT)
        PostQuitMessage(static_cast<int>(msg.wParam));
    EnableWindow(hMain, TRUE);
    if (hReport)
        EnableWindow(hReport, TRUE);
    SetForegroundWindow(hMain);
}

}  // namespace

void TWinMain::ShowOverview()
{
    ShowList(L"Overview", OverviewColumns(), FSession.Overview());
}

// Every run's record, newest first, in a list like the overview's.
void TWinMain::ShowHistory()
{
    std::vector<TOverviewRow> rows;
    if (const THistory* history = FSession.History()) {
        rows = NewestFirst(history->Read());
    }
    ShowList(L"History", HistoryColumns(), rows);
}

void TWinMain::ShowList(const wchar_t* sTitle, const TOverviewRow& columns, const std::vector<TOverviewRow>& rows)
{
    const TBox main = BoxOf(FMain);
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
    const int width = FillOverview(list, columns, rows, FDpi);
    // As wide as its columns, as tall as the main window, over it, and inside the screen.
    RECT frame{0, 0, width + ScaleToDpi(30, FDpi), 100};
    AdjustWindowRectEx(&frame, WS_POPUP | WS_CAPTION | WS_SYSMENU, FALSE, WS_EX_DLGMODALFRAME);
    const TBox box = KeepInside(WorkAreaOf(FMain), {main.Left, main.Top, frame.right - frame.left, main.Height});
    SetWindowPos(overview, nullptr, box.Left, box.Top, box.Width, box.Height, SWP_NOZORDER);
    RECT client{};
    GetClientRect(overview, &client);
    const int panel = ScaleToDpi(37, FDpi);
    MoveWindow(list, 0, 0, client.right, client.bottom - panel, FALSE);
    MoveWindow(ok, ScaleToDpi(13, FDpi), client.bottom - panel + ScaleToDpi(7, FDpi), ScaleToDpi(98, FDpi),
               ScaleToDpi(24, FDpi), FALSE);
    RunModally(overview, ok, FMain, FReport);
}

LRESULT CALLBACK TWinMain::OverviewProc(HWND h, UINT msg, WPARAM w, LPARAM l)
{
    if ((msg == WM_COMMAND && (LOWORD(w) == idOverviewOk || LOWORD(w) == IDCANCEL)) || msg == WM_CLOSE) {
        DestroyWindow(h);
        return 0;
    }
    return DefWindowProcW(h, msg, w, l);
}
