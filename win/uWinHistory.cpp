// The update history: every run newest first, as wide as its columns
// within the screen; the selected run's whole hint in a pane below the
// list; where the file is; Copy (the selected rows, also Ctrl+C), Save as
// CSV and Open folder.
#include "run/history/uHistoryCsv.h"
#include "run/layout/uHistoryLayout.h"
#include "run/platform/uPlatform.h"
#include "run/platform/uPlatformWin.h"
#include "win/uWinCommon.h"
#include "win/uWinIds.h"
#include "win/uWinMain.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

using namespace winface;

namespace
{

// What the window shows, kept with it for its own window procedure.
struct THistoryWindow {
    THistoryTable Table;                 // every record, as read
    std::vector<THistoryEntry> Entries;  // those listed, oldest first
    std::vector<TOverviewRow> Rows;      // newest first, as listed
    std::string File;
};

THistoryWindow* StateOf(HWND hWindow)
{
    return reinterpret_cast<THistoryWindow*>(GetWindowLongPtrW(hWindow, GWLP_USERDATA));
}

const struct {
    int Id;
    THistoryControl Box;
    const wchar_t* Class;
    DWORD Style;
    DWORD ExStyle;
} HistoryControls[] = {
    {idHistoryList, THistoryControl::List, WC_LISTVIEWW,
     WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER | WS_HSCROLL | WS_VSCROLL, WS_EX_CLIENTEDGE},
    {idHistoryHint, THistoryControl::Hint, L"EDIT", WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY,
     WS_EX_CLIENTEDGE},
    {idHistoryChecks, THistoryControl::Checks, L"BUTTON", WS_TABSTOP | BS_AUTOCHECKBOX, 0},
    {idHistoryFile, THistoryControl::Location, L"EDIT", ES_READONLY | ES_AUTOHSCROLL, 0},
    {idHistoryCopy, THistoryControl::Copy, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 0},
    {idHistorySave, THistoryControl::Save, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 0},
    {idHistoryFolder, THistoryControl::OpenFolder, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 0},
    {idHistoryOk, THistoryControl::Ok, L"BUTTON", WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
};

int FocusedRow(HWND hList)
{
    return static_cast<int>(SendMessageW(hList, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
}

void ShowHint(HWND hWindow)
{
    const THistoryWindow& state = *StateOf(hWindow);
    const int row = FocusedRow(GetDlgItem(hWindow, idHistoryList));
    const std::string hint =
        row >= 0 && row < static_cast<int>(state.Rows.size()) ? state.Rows[static_cast<size_t>(row)][5] : std::string();
    SetWindowTextW(GetDlgItem(hWindow, idHistoryHint), W(hint).c_str());
}

// The listed runs, newest first and the newest selected: the updates, and
// the inventory's checks when their box is ticked.
void FillRows(HWND hWindow)
{
    THistoryWindow& state = *StateOf(hWindow);
    const bool checks = SendMessageW(GetDlgItem(hWindow, idHistoryChecks), BM_GETCHECK, 0, 0) == BST_CHECKED;
    state.Entries = ListedRuns(state.Table, checks);
    state.Rows = NewestFirst(state.Entries);
    HWND list = GetDlgItem(hWindow, idHistoryList);
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    for (size_t row = 0; row < state.Rows.size(); ++row)
        for (int c = 0; c < 6; ++c) {
            std::wstring text = W(state.Rows[row][static_cast<size_t>(c)]);
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = static_cast<int>(row);
            item.iSubItem = c;
            item.pszText = text.data();
            SendMessageW(list, c == 0 ? LVM_INSERTITEMW : LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
        }
    EnableWindow(GetDlgItem(hWindow, idHistoryCopy), !state.Rows.empty());
    EnableWindow(GetDlgItem(hWindow, idHistorySave), !state.Rows.empty());
    if (!state.Rows.empty()) {
        LVITEMW item{};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        item.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&item));
    }
    ShowHint(hWindow);
}

void CopyRows(HWND hWindow)
{
    const THistoryWindow& state = *StateOf(hWindow);
    HWND list = GetDlgItem(hWindow, idHistoryList);
    std::vector<TOverviewRow> rows;
    for (int i = -1;
         (i = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))) >= 0;)
        rows.push_back(state.Rows[static_cast<size_t>(i)]);
    if (rows.empty() || !OpenClipboard(hWindow))
        return;
    const std::wstring text = W(HistoryCopyText(rows));
    EmptyClipboard();
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t))) {
        std::copy(text.c_str(), text.c_str() + text.size() + 1, static_cast<wchar_t*>(GlobalLock(memory)));
        GlobalUnlock(memory);
        if (!SetClipboardData(CF_UNICODETEXT, memory))
            GlobalFree(memory);
    }
    CloseClipboard();
}

void Complain(HWND hWindow, const std::string& sText)
{
    MessageBoxW(hWindow, W(sText).c_str(), L"History", MB_OK | MB_ICONERROR);
}

// The listed records, oldest first, as --history --csv writes them, with
// the separator of the user's region.
void SaveCsv(HWND hWindow)
{
    const THistoryWindow& state = *StateOf(hWindow);
    wchar_t file[32768] = L"kvt500-history.csv";
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = hWindow;
    dialog.lpstrFilter = L"CSV files (*.csv)\0*.csv\0All files (*.*)\0*.*\0";
    dialog.lpstrFile = file;
    dialog.nMaxFile = 32768;
    dialog.lpstrDefExt = L"csv";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (!GetSaveFileNameW(&dialog))
        return;
    std::ofstream out(std::filesystem::path(file), std::ios::binary | std::ios::trunc);
    out << HistoryCsv(state.Entries, UserListSeparator());
    out.close();
    if (!out)
        Complain(hWindow, "The history could not be saved to " + Utf8FromWide(file) + ".");
}

void OpenFolder(HWND hWindow)
{
    const std::filesystem::path folder = std::filesystem::path(W(StateOf(hWindow)->File)).parent_path();
    const auto done =
        reinterpret_cast<INT_PTR>(ShellExecuteW(hWindow, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (done <= 32)
        Complain(hWindow, "The folder " + Utf8FromWide(folder.wstring()) + " could not be opened.");
}

}  // namespace

void TWinMain::ShowHistory()
{
    THistoryWindow state;
    if (const THistory* history = FSession.History()) {
        state.Table = history->Read();
        state.Entries = ListedRuns(state.Table, false);
        state.Rows = NewestFirst(state.Entries);
        state.File = history->FilePath();
    }
    const TBox main = BoxOf(FMain);
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    HWND window = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, KVT_HISTORY_CLASS, L"History", style,
                                  main.Left, main.Top, 100, 100, FMain, nullptr, FInstance, &state);
    for (const auto& c : HistoryControls) {
        HWND h = CreateWindowExW(c.ExStyle, c.Class, W(HistoryControlCaption(c.Box)).c_str(),
                                 WS_CHILD | WS_VISIBLE | c.Style, 0, 0, 10, 10, window,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.Id)), FInstance, nullptr);
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
    }
    HWND list = GetDlgItem(window, idHistoryList);
    SetWindowTextW(GetDlgItem(window, idHistoryFile), W(HistoryLocationText(state.File)).c_str());
    EnableWindow(GetDlgItem(window, idHistoryCopy), !state.Rows.empty());
    EnableWindow(GetDlgItem(window, idHistorySave), !state.Rows.empty());

    // Every column as its widest text wants; the hint takes what is left
    // of the screen, since the pane shows it whole.
    const std::vector<int> wanted = FillList(list, HistoryColumns(), state.Rows, FDpi);
    const TBox work = WorkAreaOf(FMain);
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
    const int frameWidth = frame.right - frame.left;
    const int frameHeight = frame.bottom - frame.top;
    const int chrome = ScaleToDpi(30, FDpi);  // the list's border and its scroll bar
    const std::vector<int> widths = FitColumns(wanted, work.Width - frameWidth - chrome, ScaleToDpi(120, FDpi));
    for (size_t c = 0; c < widths.size(); ++c)
        SendMessageW(list, LVM_SETCOLUMNWIDTH, c, widths[c]);
    const int sum = std::accumulate(widths.begin(), widths.end(), 0);
    const int width =
        std::min(std::max(sum + chrome, ScaleToDpi(HistoryMinClientWidth, FDpi)), work.Width - frameWidth);
    const int height = std::min(std::max(main.Height - frameHeight, ScaleToDpi(HistoryMinClientHeight, FDpi)),
                                work.Height - frameHeight);
    const TBox box = KeepInside(work, {main.Left, main.Top, width + frameWidth, height + frameHeight});
    SetWindowPos(window, nullptr, box.Left, box.Top, box.Width, box.Height, SWP_NOZORDER);
    RECT client{};
    GetClientRect(window, &client);
    for (const auto& c : HistoryControls) {
        const TBox b = HistoryControlBox(c.Box, client.right, client.bottom, FDpi);
        MoveWindow(GetDlgItem(window, c.Id), b.Left, b.Top, b.Width, b.Height, FALSE);
    }
    // The newest run selected, its hint in the pane.
    if (!state.Rows.empty()) {
        LVITEMW item{};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        item.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&item));
    }
    ShowHint(window);
    RunModally(window, list, FMain, FReport);
}

LRESULT CALLBACK TWinMain::HistoryProc(HWND h, UINT msg, WPARAM w, LPARAM l)
{
    switch (msg) {
    case WM_NCCREATE:
        SetWindowLongPtrW(h, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
        break;
    case WM_COMMAND:
        switch (LOWORD(w)) {
        case idHistoryCopy:
            CopyRows(h);
            return 0;
        case idHistorySave:
            SaveCsv(h);
            return 0;
        case idHistoryFolder:
            OpenFolder(h);
            return 0;
        case idHistoryChecks:
            if (HIWORD(w) == BN_CLICKED)
                FillRows(h);
            return 0;
        case idHistoryOk:
        case IDOK:
        case IDCANCEL:
            DestroyWindow(h);
            return 0;
        default:
            break;
        }
        break;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(l);
        if (header->idFrom != idHistoryList)
            break;
        if (header->code == LVN_ITEMCHANGED && (reinterpret_cast<const NMLISTVIEW*>(l)->uChanged & LVIF_STATE))
            ShowHint(h);
        if (header->code == LVN_KEYDOWN && reinterpret_cast<const NMLVKEYDOWN*>(l)->wVKey == 'C' &&
            GetKeyState(VK_CONTROL) < 0)
            CopyRows(h);
        return 0;
    }
    case WM_CLOSE:
        DestroyWindow(h);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(h, msg, w, l);
}
