#include "win/uWinMain.h"

#include "run/platform/uPlatformWin.h"
#include "run/session/uAbout.h"
#include "win/uWinCommon.h"
#include "win/uWinIds.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <ctime>

using namespace winface;

namespace
{

// The main window's controls; their boxes and captions are the form's,
// shared with the Qt window. The label comes right before the port box: its
// mnemonic moves the focus to the next control in the tab order, the box.
struct TControlRow {
    int Id;
    TMainControl Box;
    const wchar_t* Class;
    DWORD Style;
};

const TControlRow Controls[] = {
    {idBevel, TMainControl::Bevel, L"STATIC", SS_ETCHEDHORZ},
    {idLabel, TMainControl::Label, L"STATIC", SS_LEFT},
    {idPort, TMainControl::Port, WC_COMBOBOXW, CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP},
    {idProgress, TMainControl::Progress, PROGRESS_CLASSW, 0},
    {idUpdate, TMainControl::Update, L"BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP},
    {idFile, TMainControl::File, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP},
    {idClose, TMainControl::Close, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP},
    {idCancel, TMainControl::Cancel, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP},
    {idInfoOnly, TMainControl::InfoOnly, L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP},
};

const DWORD MainStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
}  // namespace

// ---------------------------------------------------------------- start and end

TWinMain::TWinMain(HINSTANCE hInstance, std::vector<std::string> args, bool bInternalMode)
    : FInstance(hInstance), FArgs(std::move(args)), FInternal(bInternalMode), FSession(FArgs, FInternal)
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
    // The report first and without the activation, so that the main window
    // is the one shown last; some window managers activate the newest
    // window whatever it asked for, so the main window asks again once the
    // loop runs.
    if (FInternal)
        ShowWindow(FReport, SW_SHOWNOACTIVATE);
    ShowWindow(FMain, SW_SHOW);
    SetForegroundWindow(FMain);
    SetFocus(Control(idUpdate));
    if (FInternal)
        PostMessageW(FMain, WM_KVT_ACTIVATE, 0, 0);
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
    if (FKeys)
        DestroyAcceleratorTable(FKeys);
}

int TWinMain::Run()
{
    // A trace asked for with trace:FILE that cannot be written is said;
    // the updates go on without it.
    for (const std::string& why : {FSession.TraceError(), FSession.TlsFault()})
        if (!why.empty())
            ShowError(why);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (TranslateAcceleratorW(FMain, FKeys, &msg) || IsDialogMessageW(FMain, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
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
    WNDCLASSEXW history = main;
    history.lpfnWndProc = HistoryProc;
    history.lpszClassName = KVT_HISTORY_CLASS;
    RegisterClassExW(&history);
}

void TWinMain::CreateMain()
{
    FMenu = CreateMenu();
    FInfoMenu = CreatePopupMenu();
    AppendMenuW(FInfoMenu, MF_STRING, idmFirmware, L"&Firmware");
    AppendMenuW(FInfoMenu, MF_STRING, idmFileVersion, L"File &version");
    AppendMenuW(FInfoMenu, MF_STRING, idmHistory, L"&History");
    AppendMenuW(FInfoMenu, MF_STRING, idmAbout, L"&About");
    AppendMenuW(FMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(FInfoMenu), L"&Info");
    HMENU help = CreatePopupMenu();
    AppendMenuW(help, MF_STRING, idmGuide, L"&User guide\tF1");
    AppendMenuW(FMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(help), L"&Help");
    ACCEL f1{FVIRTKEY, VK_F1, idmGuide};
    FKeys = CreateAcceleratorTableW(&f1, 1);
    FMain = CreateWindowExW(WS_EX_CONTROLPARENT, KVT_MAIN_CLASS, W(ApplicationTitle).c_str(), MainStyle, CW_USEDEFAULT,
                            CW_USEDEFAULT, MainPanelWidth, MainPanelHeight, nullptr, FMenu, FInstance, this);
    FDpi = DpiOf(FMain);
    FFont = MessageFont(FDpi);
    for (const auto& c : Controls) {
        HWND h =
            CreateWindowExW(0, c.Class, W(MainControlCaption(c.Box)).c_str(), WS_CHILD | WS_VISIBLE | c.Style, 0, 0, 10,
                            10, FMain, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.Id)), FInstance, nullptr);
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
    }
    HWND status = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | SBARS_TOOLTIPS, 0, 0, 0, 0, FMain,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(idStatus)), FInstance, nullptr);
    SendMessageW(status, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
    SendMessageW(Control(idProgress), PBM_SETRANGE32, 0, 100);
    ShowWindow(Control(idCancel), SW_HIDE);
}

// Start-up of the main window: the internal mode and the switches, the
// buttons of the access level, the port list and the idle state.
void TWinMain::FormCreate()
{
    ShowWindow(Control(idInfoOnly), FInternal ? SW_SHOW : SW_HIDE);
    const bool files = FSession.FilesAllowed();
    ShowWindow(Control(idFile), files ? SW_SHOW : SW_HIDE);
    if (!files)
        RemoveMenu(FInfoMenu, idmFileVersion, MF_BYCOMMAND);
    DrawMenuBar(FMain);
    LayOut();
    HWND port = Control(idPort);
    if (FillPorts())
        SendMessageW(port, CB_SETCURSEL, 0, 0);
    // For service benches and the demo: a port given as "port:NAME".
    const std::string given = ParamValue(FArgs, "port:");
    if (!given.empty())
        SetWindowTextW(port, W(given).c_str());
    SetStatus(FSession.IdleStatus());
    UpdateFinished();
}

// Every control from the table at the window's dpi; the client area is the
// panel and the status bar.
void TWinMain::LayOut()
{
    for (const auto& c : Controls) {
        TBox box = MainControlBox(c.Box, FSession.FilesAllowed());
        if (c.Id == idPort)
            box.Height = 200;  // a combo box's height is that of its drop-down list
        SetWindowPos(Control(c.Id), nullptr, ScaleToDpi(box.Left, FDpi), ScaleToDpi(box.Top, FDpi),
                     ScaleToDpi(box.Width, FDpi), ScaleToDpi(box.Height, FDpi), SWP_NOZORDER | SWP_NOACTIVATE);
    }
    HWND status = Control(idStatus);
    SendMessageW(status, WM_SIZE, 0, 0);
    RECT statusRect{};
    GetWindowRect(status, &statusRect);
    RECT client{0, 0, ScaleToDpi(MainPanelWidth, FDpi),
                ScaleToDpi(MainPanelHeight, FDpi) + (statusRect.bottom - statusRect.top)};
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

void TWinMain::RunBegins()
{
    SetWindowTextW(GetDlgItem(FReport, idReportText), L"");
}

void TWinMain::RunStarted()
{
    SendMessageW(Control(idProgress), PBM_SETPOS, 0, 0);
    SetBusy(true);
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

void TWinMain::ShowNotice(const TNotice& notice)
{
    // The failed call's name is for the report; the box says it in words.
    if (notice.Hint != notice.PlainHint)
        AddToReport(notice.Hint);
    const UINT icon = notice.Kind == TNoticeKind::Error     ? MB_ICONERROR
                      : notice.Kind == TNoticeKind::Warning ? MB_ICONWARNING
                                                            : MB_ICONINFORMATION;
    MessageBoxW(FMain, W(NoticeText(notice)).c_str(), W(ApplicationTitle).c_str(), MB_OK | icon);
}

void TWinMain::UpdateFinished()
{
    SetBusy(false);
}

// Busy, Cancel is the default button and has the focus; idle, Update is
// the default, and takes the focus that a hidden Cancel leaves behind (an
// inactive window gets its focus back on activation).
void TWinMain::SetBusy(bool bBusy)
{
    const bool focusGoes = GetFocus() == Control(idCancel);
    EnableWindow(Control(idUpdate), !bBusy);
    EnableWindow(Control(idFile), !bBusy);
    EnableWindow(Control(idPort), !bBusy);
    ShowWindow(Control(idClose), bBusy ? SW_HIDE : SW_SHOW);
    ShowWindow(Control(idCancel), bBusy ? SW_SHOW : SW_HIDE);
    SendMessageW(Control(idUpdate), BM_SETSTYLE, bBusy ? BS_PUSHBUTTON : BS_DEFPUSHBUTTON, TRUE);
    SendMessageW(Control(idCancel), BM_SETSTYLE, bBusy ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
    SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(bBusy ? 32514 : 32512)));  // IDC_WAIT, IDC_ARROW
    if (bBusy)
        SetFocus(Control(idCancel));
    else if (focusGoes)
        SetFocus(Control(idUpdate));
}

// What Enter presses: the push button that has the focus, else the default.
int TWinMain::DefaultButton() const
{
    HWND focus = GetFocus();
    for (int id : {idUpdate, idFile, idClose, idCancel})
        if (focus == Control(id))
            return id;
    return IsWindowVisible(Control(idCancel)) ? idCancel : idUpdate;
}

// The focus a message box or another window took comes back where it was,
// or to the default button when that control is gone or greyed out.
void TWinMain::OnActivate(bool bActive)
{
    HWND focus = GetFocus();
    if (!bActive) {
        if (focus && IsChild(FMain, focus))
            FLastFocus = focus;
        return;
    }
    HWND target = FLastFocus;
    HWND control = target && GetParent(target) != FMain ? GetParent(target) : target;  // the port box's edit
    if (!target || !IsWindowVisible(control) || !IsWindowEnabled(control))
        target = Control(DefaultButton());
    SetFocus(target);
}

// ---------------------------------------------------------------- actions

std::string TWinMain::PortText() const
{
    wchar_t text[1024] = {};
    GetWindowTextW(Control(idPort), text, 1023);
    return Utf8FromWide(text);
}

bool TWinMain::FillPorts()
{
    HWND port = Control(idPort);
    const std::string text = PortText();
    std::vector<std::string> ports;
    ListComPorts(ports);
    SendMessageW(port, CB_RESETCONTENT, 0, 0);
    for (const auto& p : ports)
        SendMessageW(port, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(p).c_str()));
    if (ports.empty()) {
        const LRESULT line = SendMessageW(port, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(NoPortListed).c_str()));
        SendMessageW(port, CB_SETITEMDATA, static_cast<WPARAM>(line), NoPortItem);
    }
    SetWindowTextW(port, W(text).c_str());
    return !ports.empty();
}

// A combo box's items cannot be greyed out: the line that says there is no
// port gives the box back its text when it is chosen.
void TWinMain::OnPortCommand(int iNotification)
{
    HWND port = Control(idPort);
    if (iNotification == CBN_DROPDOWN)
        FPortBeforeDrop = PortText();
    if (iNotification != CBN_SELENDOK)
        return;
    const LRESULT chosen = SendMessageW(port, CB_GETCURSEL, 0, 0);
    if (chosen != CB_ERR && SendMessageW(port, CB_GETITEMDATA, static_cast<WPARAM>(chosen), 0) == NoPortItem)
        PostMessageW(FMain, WM_KVT_PORT_TEXT, 0, 0);
}

// A run of its own for each click; the port is the box's text at the click.
TRunOrder TWinMain::Order()
{
    return {PortText(), SendMessageW(Control(idInfoOnly), BM_GETCHECK, 0, 0) == BST_CHECKED, 0, &FSink};
}

void TWinMain::ShowError(const std::string& sText)
{
    MessageBoxW(FMain, W(sText).c_str(), W(ApplicationTitle).c_str(), MB_OK | MB_ICONERROR);
}

namespace
{
std::wstring ProgramFolder()
{
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    path.resize(std::min(path.size(), path.find_last_of(L'\\')));
    return path;
}
}  // namespace

// The dialog starts in the program's own folder, wherever it was started from.
std::string TWinMain::ChooseFile()
{
    const std::wstring folder = ProgramFolder();
    wchar_t file[32768] = {};
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = FMain;
    dialog.lpstrFilter = L"Firmware files (*.hex)\0*.hex\0All files (*.*)\0*.*\0";
    dialog.lpstrFile = file;
    dialog.nMaxFile = 32768;
    dialog.lpstrInitialDir = folder.c_str();
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (!GetOpenFileNameW(&dialog))
        return "";
    return Utf8FromWide(file);
}

// The installer puts the guide beside the programs; the browser shows it.
void TWinMain::OpenGuide()
{
    const std::string guide = UserGuidePath(Utf8FromWide(ProgramFolder()));
    const DWORD attributes = GetFileAttributesW(W(guide).c_str());
    std::string why;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        why = UserGuideMissingText(guide);
    else if (reinterpret_cast<INT_PTR>(
                 ShellExecuteW(FMain, L"open", W(guide).c_str(), nullptr, nullptr, SW_SHOWNORMAL)) <= 32)
        why = UserGuideUnopenedText(guide);
    if (!why.empty())
        MessageBoxW(FMain, W(why).c_str(), W(UserGuideTitle).c_str(), MB_OK | MB_ICONWARNING);
}

void TWinMain::OnCommand(int iId)
{
    switch (iId) {
    case idUpdate:
        FSession.Update(*this, Order());
        break;
    case idFile: {
        // What the file's check raises is shown as the platform's error
        // report would; nothing escapes the window procedure.
        const std::string file = ChooseFile();
        try {
            if (!file.empty())
                FSession.UpdateFromFile(*this, Order(), file);
        } catch (const std::exception& e) {
            ShowError(e.what());
        }
        break;
    }
    case idCancel:
        FSession.Cancel();
        break;
    case IDCANCEL:
        // Escape, as the dialog manager reports it: it presses Cancel while
        // a run is busy, and does nothing while idle (Close stays a click).
        if (IsWindowVisible(Control(idCancel)))
            FSession.Cancel();
        break;
    case idClose:
        PostMessageW(FMain, WM_CLOSE, 0, 0);
        break;
    case idmFirmware:
        ShowOverview();
        break;
    case idmHistory:
        ShowHistory();
        break;
    case idmAbout: {
        const THistory* history = FSession.History();
        MessageBoxW(FMain, W(AboutText(history ? history->FilePath() : "")).c_str(), W(AboutTitle).c_str(),
                    MB_OK | MB_ICONINFORMATION);
        break;
    }
    case idmGuide:
        OpenGuide();
        break;
    case idmFileVersion: {
        const std::string file = ChooseFile();
        if (file.empty())
            break;
        try {
            FSession.ShowFileHeader(file);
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
        FSession.Notify(code, value);
    }
    FInNotify = false;
}

void TWinMain::OnDeviceChange(WPARAM w, LPARAM l)
{
    TDevBroadcastHdr storage;
    HWND port = Control(idPort);
    const TPortListAction action = PortListAfter(DecodeDeviceChange(w, reinterpret_cast<const void*>(l), storage),
                                                 GetForegroundWindow() == FMain, IsWindowEnabled(port));
    if (action.Refill)
        FillPorts();
    if (action.DropDown)
        SendMessageW(port, CB_SHOWDROPDOWN, TRUE, 0);
}

bool TWinMain::OnClose()
{
    // Yes leaves the logger in its bootloader: Ask's default is No.
    const std::vector<std::string> question = FSession.CloseQuestion();
    return question.empty() || Ask(question);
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

// Another screen's dpi: fonts, boxes and place from the new dpi, at the
// place the system suggests.
void TWinMain::OnDpiChanged(int iDpi, const RECT& suggested)
{
    FDpi = iDpi;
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
    SetWindowPos(FMain, nullptr, suggested.left, suggested.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    LayOut();
    PlaceWindows(false);
}

LRESULT TWinMain::Handle(UINT msg, WPARAM w, LPARAM l)
{
    switch (msg) {
    case WM_KVT_NOTIFY:
        OnNotify(static_cast<uint32_t>(w), static_cast<int32_t>(l));
        return 0;
    case WM_COMMAND:
        if (LOWORD(w) == idPort)
            OnPortCommand(HIWORD(w));
        else if (HIWORD(w) == BN_CLICKED || HIWORD(w) == 0 || (HIWORD(w) == 1 && l == 0))  // 1: an accelerator
            OnCommand(LOWORD(w));
        return 0;
    case WM_KVT_PORT_TEXT:
        // After the box has put the chosen line's text in.
        SendMessageW(Control(idPort), CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        SetWindowTextW(Control(idPort), W(FPortBeforeDrop).c_str());
        return 0;
    case DM_GETDEFID:
        return MAKELRESULT(DefaultButton(), DC_HASDEFID);
    case WM_ACTIVATE:
        OnActivate(LOWORD(w) != WA_INACTIVE);
        return 0;
    case WM_NEXTDLGCTL:
        // What a label's mnemonic asks for: the focus to a control, or on
        // to the next one in the tab order.
        SetFocus(l ? reinterpret_cast<HWND>(w) : GetNextDlgTabItem(FMain, GetFocus(), w != 0));
        return 0;
    case WM_KVT_ACTIVATE:
        SetForegroundWindow(FMain);
        SetActiveWindow(FMain);
        return 0;
    case WM_DEVICECHANGE:
        OnDeviceChange(w, l);
        return TRUE;
    case WM_MOVE:
        if (!FMovedByUs && FReport && FInternal)
            PlaceWindows(false);
        return 0;
    case 0x02E0:  // WM_DPICHANGED
        OnDpiChanged(HIWORD(w), *reinterpret_cast<const RECT*>(l));
        return 0;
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
