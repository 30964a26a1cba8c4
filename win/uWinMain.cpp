#include "uWinMain.h"

#include "uFWVersions.h"
#include "uKVT500CommThread.h"
#include "uOverview.h"
#include "uPlatform.h"
#include "uPlatformWin.h"
#include "uSettings.h"
#include "uWideText.h"
#include "uWinIds.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <ctime>

namespace
{

constexpr UINT WM_KVT_NOTIFY = WM_APP + 1;
constexpr int PanelWidth = 444;
constexpr int PanelHeight = 201;
constexpr int ReportHeight = 186;
constexpr int MinReportHeight = 90;

// The main window's controls at 96 dpi, as on the form.
struct TControlRow {
    int Id;
    const wchar_t* Class;
    const wchar_t* Text;
    DWORD Style;
    int X, Y, W, H;
};

const TControlRow Controls[] = {
    {idBevel, L"STATIC", L"", SS_ETCHEDHORZ, 0, 0, PanelWidth, 2},
    {idLabel, L"STATIC", L"Comport:", SS_LEFT, 16, 18, 76, 20},
    {idPort, WC_COMBOBOXW, L"", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP, 96, 14, 329, 200},
    {idProgress, PROGRESS_CLASSW, L"", 0, 16, 57, 409, 33},
    {idUpdate, L"BUTTON", L"Update", BS_DEFPUSHBUTTON | WS_TABSTOP, 50, 107, 141, 41},
    {idFile, L"BUTTON", L"File", BS_PUSHBUTTON | WS_TABSTOP, 126, 107, 65, 41},
    {idClose, L"BUTTON", L"Close", BS_PUSHBUTTON | WS_TABSTOP, 250, 107, 139, 41},
    {idCancel, L"BUTTON", L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 250, 107, 139, 41},
    {idInfoOnly, L"BUTTON", L"Read info only", BS_AUTOCHECKBOX | WS_TABSTOP, 32, 168, 145, 17},
};

const DWORD MainStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
// A fixed tool window: no maximise box, no close box, no resizing.
const DWORD ReportStyle = WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN;

std::wstring W(const std::string& sText)
{
    return WideFromUtf8(sText);
}

// The dpi of a window where the system says it per window (Windows 10), the
// system's otherwise.
int DpiOf(HWND hWindow)
{
    using TGetDpiForWindow = UINT(WINAPI*)(HWND);
    static const auto getDpi = reinterpret_cast<TGetDpiForWindow>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpi && hWindow)
        if (const UINT dpi = getDpi(hWindow))
            return static_cast<int>(dpi);
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return dpi > 0 ? dpi : 96;
}

// The system's message font at iDpi.
HFONT MessageFont(int iDpi)
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    LOGFONTW font = metrics.lfMessageFont;
    HDC dc = GetDC(nullptr);
    const int systemDpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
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

std::string TimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_s(&t, &now);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H-%M-%S", &t);
    return buf;
}

TWinMain* Of(HWND hWindow)
{
    return reinterpret_cast<TWinMain*>(GetWindowLongPtrW(hWindow, GWLP_USERDATA));
}

}  // namespace

// ---------------------------------------------------------------- sink

void TWinSink::Attach(HWND hWindow)
{
    std::lock_guard<std::mutex> guard(FLock);
    FTarget = hWindow;
}

void TWinSink::Post(uint32_t nCode, int32_t iValue)
{
    std::lock_guard<std::mutex> guard(FLock);
    if (FTarget)
        PostMessageW(FTarget, WM_KVT_NOTIFY, nCode, static_cast<LPARAM>(iValue));
}

// ---------------------------------------------------------------- start and end

TWinMain::TWinMain(HINSTANCE hInstance, std::vector<std::string> args, bool bInternalMode)
    : FInstance(hInstance), FArgs(std::move(args)), FInternal(bInternalMode)
{
    INITCOMMONCONTROLSEX init{sizeof init,
                              ICC_PROGRESS_CLASS | ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&init);
    RegisterClasses();
    CreateMain();
    CreateReport();
    FSink.Attach(FMain);
    FormCreate();
    PlaceWindows(true);
    ShowWindow(FMain, SW_SHOW);
    if (FInternal)
        ShowWindow(FReport, SW_SHOWNOACTIVATE);
    SetForegroundWindow(FMain);
    SetFocus(Control(idUpdate));
}

TWinMain::~TWinMain()
{
    FSink.Attach(nullptr);
    if (FReport)
        DestroyWindow(FReport);
    if (FMain)
        DestroyWindow(FMain);
    if (FFont)
        DeleteObject(FFont);
}

int TWinMain::Run()
{
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(FMain, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

bool TWinMain::StopRun(int iTimeoutMs)
{
    if (!FRun)
        return true;
    FRun->Cancel();
    return FRun->WaitForWorkers(iTimeoutMs);
}

void TWinMain::RegisterClasses()
{
    HICON icon = LoadIconW(FInstance, MAKEINTRESOURCEW(1));
    WNDCLASSEXW main{};
    main.cbSize = sizeof main;
    main.lpfnWndProc = MainProc;
    main.hInstance = FInstance;
    main.hIcon = icon;
    main.hIconSm = icon;
    main.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    main.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    main.lpszClassName = KVT_MAIN_CLASS;
    RegisterClassExW(&main);
    WNDCLASSEXW report = main;
    report.lpfnWndProc = ReportProc;
    report.lpszClassName = KVT_REPORT_CLASS;
    RegisterClassExW(&report);
    WNDCLASSEXW overview = main;
    overview.lpfnWndProc = OverviewProc;
    overview.lpszClassName = KVT_OVERVIEW_CLASS;
    RegisterClassExW(&overview);
}

void TWinMain::CreateMain()
{
    FMenu = CreateMenu();
    FInfoMenu = CreatePopupMenu();
    AppendMenuW(FInfoMenu, MF_STRING, idmFirmware, L"&Firmware");
    AppendMenuW(FInfoMenu, MF_STRING, idmFileVersion, L"File &version");
    AppendMenuW(FMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(FInfoMenu), L"&Info");
    FMain = CreateWindowExW(WS_EX_CONTROLPARENT, KVT_MAIN_CLASS, W(ApplicationTitle).c_str(), MainStyle, CW_USEDEFAULT,
                            CW_USEDEFAULT, PanelWidth, PanelHeight, nullptr, FMenu, FInstance, this);
    FDpi = DpiOf(FMain);
    FFont = MessageFont(FDpi);
    for (const auto& c : Controls) {
        HWND h = CreateWindowExW(0, c.Class, c.Text, WS_CHILD | WS_VISIBLE | c.Style, 0, 0, 10, 10, FMain,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.Id)), FInstance, nullptr);
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
    }
    HWND status = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | SBARS_TOOLTIPS, 0, 0, 0, 0, FMain,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(idStatus)), FInstance, nullptr);
    SendMessageW(status, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
    SendMessageW(Control(idProgress), PBM_SETRANGE32, 0, 100);
    ShowWindow(Control(idCancel), SW_HIDE);
}

void TWinMain::CreateReport()
{
    // Owned by the main window: it stays above it and goes with it.
    FReport = CreateWindowExW(WS_EX_TOOLWINDOW, KVT_REPORT_CLASS, L"Report", ReportStyle, 0, 0, PanelWidth,
                              ReportHeight, FMain, nullptr, FInstance, this);
    HWND text =
        CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                        WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0, 0, 10, 10,
                        FReport, reinterpret_cast<HMENU>(static_cast<INT_PTR>(idReportText)), FInstance, nullptr);
    SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
    // Long enough for a whole run with its restarts.
    SendMessageW(text, EM_SETLIMITTEXT, 4 * 1024 * 1024, 0);
}

// Start-up of the main window: the internal mode and the switches, the
// buttons of the access level, the port list and the idle state.
void TWinMain::FormCreate()
{
    ApplyStartupSwitches(FArgs, FInternal);
    ShowWindow(Control(idInfoOnly), FInternal ? SW_SHOW : SW_HIDE);
    const bool files = AccessLevel.load() == 2;
    ShowWindow(Control(idFile), files ? SW_SHOW : SW_HIDE);
    if (!files)
        RemoveMenu(FInfoMenu, idmFileVersion, MF_BYCOMMAND);
    DrawMenuBar(FMain);
    LayOut();
    FillPorts();
    HWND port = Control(idPort);
    if (SendMessageW(port, CB_GETCOUNT, 0, 0) > 0)
        SendMessageW(port, CB_SETCURSEL, 0, 0);
    // For service benches and the demo: a port given as "port:NAME".
    const std::string given = ParamValue(FArgs, "port:");
    if (!given.empty())
        SetWindowTextW(port, W(given).c_str());
    SetStatus(FormatAfterUpdate.load() ? "F" : "");
    UpdateFinished();
}

// Every control from the table at the window's dpi; the client area is the
// panel and the status bar.
void TWinMain::LayOut()
{
    const bool files = AccessLevel.load() == 2;
    for (const auto& c : Controls) {
        int x = c.X;
        int w = c.W;
        if (c.Id == idUpdate && files)
            w = 139 / 2;
        if (c.Id == idUpdate && !files)
            w = 139;
        if (c.Id == idFile) {
            w = 139 / 2;
            x = 50 + 139 / 2 + 8;
        }
        SetWindowPos(Control(c.Id), nullptr, ScaleToDpi(x, FDpi), ScaleToDpi(c.Y, FDpi), ScaleToDpi(w, FDpi),
                     ScaleToDpi(c.H, FDpi), SWP_NOZORDER | SWP_NOACTIVATE);
    }
    HWND status = Control(idStatus);
    SendMessageW(status, WM_SIZE, 0, 0);
    RECT statusRect{};
    GetWindowRect(status, &statusRect);
    RECT client{0, 0, ScaleToDpi(PanelWidth, FDpi),
                ScaleToDpi(PanelHeight, FDpi) + (statusRect.bottom - statusRect.top)};
    AdjustWindowRectEx(&client, MainStyle, TRUE, WS_EX_CONTROLPARENT);
    SetWindowPos(FMain, nullptr, 0, 0, client.right - client.left, client.bottom - client.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(status, WM_SIZE, 0, 0);
}

// The main window with the report docked below it, both inside the work
// area; the report gives way rather than cover a control.
void TWinMain::PlaceWindows(bool bCentre)
{
    const TBox work = WorkAreaOf(FMain);
    const TBox main = BoxOf(FMain);
    const TPairPlace place =
        PlacePair(work, main, ScaleToDpi(ReportHeight, FDpi), ScaleToDpi(MinReportHeight, FDpi), bCentre || !FInternal);
    FMovedByUs = true;
    if (!(place.Main == main))
        SetWindowPos(FMain, nullptr, place.Main.Left, place.Main.Top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(FReport, nullptr, place.Report.Left, place.Report.Top, place.Report.Width, place.Report.Height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    FMovedByUs = false;
    RECT client{};
    GetClientRect(FReport, &client);
    MoveWindow(GetDlgItem(FReport, idReportText), 0, 0, client.right, client.bottom, TRUE);
}

// ---------------------------------------------------------------- the face

bool TWinMain::Ask(const std::vector<std::string>& question)
{
    std::string text;
    for (const auto& l : question)
        text += (text.empty() ? "" : "\n") + l;
    // Yes may cost the measurements: a stray Enter must not say it.
    return MessageBoxW(FMain, W(text).c_str(), L"Confirm", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

void TWinMain::RunStarted()
{
    SendMessageW(Control(idProgress), PBM_SETPOS, 0, 0);
    SetBusy(true);
}

void TWinMain::AddToReport(const std::string& sText)
{
    HWND text = GetDlgItem(FReport, idReportText);
    const std::wstring line = W(TimeStamp() + " -> " + sText + "\r\n");
    const LRESULT end = SendMessageW(text, WM_GETTEXTLENGTH, 0, 0);
    SendMessageW(text, EM_SETSEL, end, end);
    SendMessageW(text, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
}

void TWinMain::SetStatus(const std::string& sText)
{
    const std::wstring text = W(sText);
    HWND status = Control(idStatus);
    SendMessageW(status, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(status, SB_SETTIPTEXTW, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void TWinMain::SetProgress(int iPercent)
{
    SendMessageW(Control(idProgress), PBM_SETPOS, static_cast<WPARAM>(iPercent), 0);
}

// The title is what the task bar shows: the percentage while busy.
void TWinMain::SetTitle(const std::string& sTitle)
{
    SetWindowTextW(FMain, W(sTitle).c_str());
}

void TWinMain::Alert()
{
    MessageBeep(MB_OK);
}

void TWinMain::ShowNotice(const std::string& sText, const std::string& sHint)
{
    const std::string text = sHint.empty() ? sText : sText + "\n\n" + sHint;
    MessageBoxW(FMain, W(text).c_str(), W(ApplicationTitle).c_str(), MB_OK);
}

void TWinMain::UpdateFinished()
{
    SetBusy(false);
}

void TWinMain::SetBusy(bool bBusy)
{
    EnableWindow(Control(idUpdate), !bBusy);
    EnableWindow(Control(idFile), !bBusy);
    EnableWindow(Control(idPort), !bBusy);
    ShowWindow(Control(idClose), bBusy ? SW_HIDE : SW_SHOW);
    ShowWindow(Control(idCancel), bBusy ? SW_SHOW : SW_HIDE);
    // Reading a file header while a run uses the file image would change it under the worker.
    EnableMenuItem(FInfoMenu, idmFileVersion, MF_BYCOMMAND | (bBusy ? MF_GRAYED : MF_ENABLED));
    SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(bBusy ? 32514 : 32512)));  // IDC_WAIT, IDC_ARROW
    if (bBusy)
        SetFocus(Control(idCancel));
}

// ---------------------------------------------------------------- actions

std::string TWinMain::PortText() const
{
    wchar_t text[1024] = {};
    GetWindowTextW(Control(idPort), text, 1023);
    return Utf8FromWide(text);
}

void TWinMain::FillPorts()
{
    HWND port = Control(idPort);
    const std::string text = PortText();
    std::vector<std::string> ports;
    ListComPorts(ports);
    SendMessageW(port, CB_RESETCONTENT, 0, 0);
    for (const auto& p : ports)
        SendMessageW(port, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(p).c_str()));
    SetWindowTextW(port, W(text).c_str());
}

// A run of its own for each click; the port is the box's text at the click.
void TWinMain::NewRun()
{
    TRunRequest request;
    request.Port = PortText();
    request.InfoOnly = SendMessageW(Control(idInfoOnly), BM_GETCHECK, 0, 0) == BST_CHECKED;
    request.Worker = &TKVT500CommThread::Create;
    request.Sink = &FSink;
    FRun = std::make_unique<TUpdateRun>(*this, request);
}

bool TWinMain::PrepareUpdate(const std::string& sFileName)
{
    SetWindowTextW(GetDlgItem(FReport, idReportText), L"");
    // What the store raises is shown as the platform's error report would;
    // nothing escapes the window procedure.
    try {
        LoadFileImage(sFileName);
        return true;
    } catch (const std::exception& e) {
        ShowError(e.what());
        return false;
    }
}

void TWinMain::ShowError(const std::string& sText)
{
    MessageBoxW(FMain, W(sText).c_str(), W(ApplicationTitle).c_str(), MB_OK | MB_ICONERROR);
}

// The dialog starts in the program's own folder, wherever it was started from.
std::string TWinMain::ChooseFile()
{
    wchar_t folder[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, folder, MAX_PATH);
    if (wchar_t* slash = wcsrchr(folder, L'\\'))
        *slash = 0;
    wchar_t file[32768] = {};
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = FMain;
    dialog.lpstrFilter = L"Firmware files (*.hex)\0*.hex\0All files (*.*)\0*.*\0";
    dialog.lpstrFile = file;
    dialog.nMaxFile = 32768;
    dialog.lpstrInitialDir = folder;
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (!GetOpenFileNameW(&dialog))
        return "";
    return Utf8FromWide(file);
}

void TWinMain::OnCommand(int iId)
{
    switch (iId) {
    case idUpdate:
        NewRun();
        if (FRun->Ask(false) && PrepareUpdate(""))
            FRun->Start();
        break;
    case idFile: {
        const std::string file = ChooseFile();
        if (!file.empty() && PrepareUpdate(file)) {
            NewRun();
            FRun->Start();
        }
        break;
    }
    case idCancel:
        if (FRun)
            FRun->Cancel();
        break;
    case idClose:
        PostMessageW(FMain, WM_CLOSE, 0, 0);
        break;
    case idmFirmware:
        ShowOverview();
        break;
    case idmFileVersion: {
        if (FRun && FRun->Active())
            break;
        const std::string file = ChooseFile();
        if (file.empty())
            break;
        try {
            LoadFileImageHeader(file);
            ShowOverview();
        } catch (const std::exception& e) {
            ShowError(e.what());
        }
        break;
    }
    default:
        break;
    }
}

// Notifications are handled one at a time: one that arrives while a notice
// box of an earlier one is open waits for it.
void TWinMain::OnNotify(uint32_t nCode, int32_t iValue)
{
    FPending.emplace_back(nCode, iValue);
    if (FInNotify)
        return;
    FInNotify = true;
    while (!FPending.empty()) {
        const auto [code, value] = FPending.front();
        FPending.pop_front();
        if (FRun)
            FRun->Notify(code, value);
    }
    FInNotify = false;
}

void TWinMain::OnDeviceChange(WPARAM w, LPARAM l)
{
    TDevBroadcastHdr storage;
    if (!IsPortArrivalOrRemoval(DecodeDeviceChange(w, reinterpret_cast<const void*>(l), storage)))
        return;
    FillPorts();
    // A new port is shown at once where the user can take it.
    HWND port = Control(idPort);
    if (IsWindowEnabled(port) && GetForegroundWindow() == FMain)
        SendMessageW(port, CB_SHOWDROPDOWN, TRUE, 0);
}

bool TWinMain::OnClose()
{
    if (FRun && FRun->Active() &&
        // Yes leaves the logger in its bootloader: Enter keeps the run going.
        MessageBoxW(FMain, L"The update is not finished!\nDo you really close the program ?", L"Confirm",
                    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return false;
    return true;
}

// ---------------------------------------------------------------- overview

void TWinMain::ShowOverview()
{
    const TBox main = BoxOf(FMain);
    HWND overview = CreateWindowExW(WS_EX_DLGMODALFRAME, KVT_OVERVIEW_CLASS, L"Overview",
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
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    const TOverviewRow& columns = OverviewColumns();
    for (int c = 0; c < 6; ++c) {
        std::wstring caption = W(columns[static_cast<size_t>(c)]);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_SUBITEM;
        column.pszText = caption.data();
        column.iSubItem = c;
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
    }
    int row = 0;
    for (const auto& cells : OverviewRows()) {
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
    // Each column as wide as its widest text, caption included, measured in
    // the list's own font.
    int width = 0;
    const std::vector<TOverviewRow> rows = OverviewRows();
    for (int c = 0; c < 6; ++c) {
        int column = static_cast<int>(SendMessageW(
            list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(W(columns[static_cast<size_t>(c)]).c_str())));
        for (const auto& cells : rows)
            column = std::max(column, static_cast<int>(SendMessageW(
                                          list, LVM_GETSTRINGWIDTHW, 0,
                                          reinterpret_cast<LPARAM>(W(cells[static_cast<size_t>(c)]).c_str()))));
        column += ScaleToDpi(16, FDpi);
        SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(c), column);
        width += column;
    }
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
    // Modal: the main window waits until the overview is closed.
    EnableWindow(FMain, FALSE);
    if (FReport)
        EnableWindow(FReport, FALSE);
    ShowWindow(overview, SW_SHOW);
    SetFocus(ok);
    MSG msg;
    while (IsWindow(overview) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(overview, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (msg.message == WM_QUIT)
        PostQuitMessage(static_cast<int>(msg.wParam));
    EnableWindow(FMain, TRUE);
    if (FReport)
        EnableWindow(FReport, TRUE);
    SetForegroundWindow(FMain);
}

LRESULT CALLBACK TWinMain::OverviewProc(HWND h, UINT msg, WPARAM w, LPARAM l)
{
    if ((msg == WM_COMMAND && (LOWORD(w) == idOverviewOk || LOWORD(w) == IDCANCEL)) || msg == WM_CLOSE) {
        DestroyWindow(h);
        return 0;
    }
    return DefWindowProcW(h, msg, w, l);
}

// ---------------------------------------------------------------- window procedures

LRESULT CALLBACK TWinMain::MainProc(HWND h, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<TWinMain*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->FMain = h;
    }
    TWinMain* self = Of(h);
    return self ? self->Handle(msg, w, l) : DefWindowProcW(h, msg, w, l);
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

LRESULT TWinMain::Handle(UINT msg, WPARAM w, LPARAM l)
{
    switch (msg) {
    case WM_KVT_NOTIFY:
        OnNotify(static_cast<uint32_t>(w), static_cast<int32_t>(l));
        return 0;
    case WM_COMMAND:
        if (HIWORD(w) == BN_CLICKED || HIWORD(w) == 0)
            OnCommand(LOWORD(w));
        return 0;
    case WM_DEVICECHANGE:
        OnDeviceChange(w, l);
        return TRUE;
    case WM_MOVE:
        if (!FMovedByUs && FReport && FInternal)
            PlaceWindows(false);
        return 0;
    case 0x02E0: {  // WM_DPICHANGED
        FDpi = HIWORD(w);
        HFONT old = FFont;
        FFont = MessageFont(FDpi);
        EnumChildWindows(
            FMain,
            [](HWND child, LPARAM font) {
                SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(FFont));
        SendMessageW(GetDlgItem(FReport, idReportText), WM_SETFONT, reinterpret_cast<WPARAM>(FFont), TRUE);
        if (old)
            DeleteObject(old);
        const RECT* suggested = reinterpret_cast<const RECT*>(l);
        SetWindowPos(FMain, nullptr, suggested->left, suggested->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        LayOut();
        PlaceWindows(false);
        return 0;
    }
    case WM_CLOSE:
        if (OnClose())
            DestroyWindow(FMain);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(FMain, msg, w, l);
    }
}
