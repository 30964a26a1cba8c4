// Drives kvt500_up_date.exe as a user would, from another process: finds its
// windows and controls, presses buttons, answers its boxes and reads what it
// shows. Run under wine by scripts/test-windows.sh against kvt500-sim.
//   kvt_window_driver.exe SCENARIO PATH-TO-kvt500_up_date.exe PORT
// Scenarios: update, internal, close, devices, keyboard, history (and About). Exit status 0 when every check
// held; each failed check is printed.
#include "link/uWideText.h"
#include "win/uWinIds.h"

#include <windows.h>

#include <commctrl.h>
#include <dbt.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace
{

int Failures = 0;
std::string Port;         // the COM port the window is started on
std::string ProgramPath;  // the window's program, as the driver starts it

void Check(bool bOk, const std::string& sWhat)
{
    std::printf("%s %s\n", bOk ? "ok  " : "FAIL", sWhat.c_str());
    std::fflush(stdout);
    Failures += !bOk;
}

// Polls until the condition holds or iTimeoutMs have passed: the program
// under test runs in another process and tells nobody when it is done.
bool WaitFor(const std::function<bool()>& condition, int iTimeoutMs)
{
    for (int waited = 0; waited <= iTimeoutMs; waited += 50) {
        if (condition())
            return true;
        Sleep(50);
    }
    return false;
}

std::string TextOf(HWND hWindow)
{
    wchar_t text[65536] = {};
    SendMessageTimeoutW(hWindow, WM_GETTEXT, 65535, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, nullptr);
    return Utf8FromWide(text);
}

struct TProgram {
    PROCESS_INFORMATION Info{};
    HWND Main = nullptr;

    bool Start(const std::wstring& sCommandLine)
    {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring line = sCommandLine;
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &Info))
            return false;
        WaitForInputIdle(Info.hProcess, 30000);
        const bool shown = WaitFor(
            [&] {
                Main = FindWindowW(KVT_MAIN_CLASS, nullptr);
                return Main != nullptr && IsWindowVisible(Main);
            },
            60000);
        if (!shown)
            Kill();  // it would hold the driver's output open
        return shown;
    }
    bool Ended(int iTimeoutMs) const { return WaitForSingleObject(Info.hProcess, iTimeoutMs) == WAIT_OBJECT_0; }
    void Kill()
    {
        if (Info.hProcess && !Ended(0))
            TerminateProcess(Info.hProcess, 1);
    }
    HWND Control(int iId) const { return GetDlgItem(Main, iId); }
};

// A message box of the program: a dialog owned by its main window with the
// given caption.
HWND FindBox(HWND hOwner, const std::string& sCaption)
{
    struct TSearch {
        HWND Owner;
        std::string Caption;
        HWND Found;
    } search{hOwner, sCaption, nullptr};
    EnumWindows(
        [](HWND h, LPARAM p) {
            auto* s = reinterpret_cast<TSearch*>(p);
            wchar_t cls[64] = {};
            GetClassNameW(h, cls, 63);
            if (std::wstring(cls) == L"#32770" && GetWindow(h, GW_OWNER) == s->Owner && IsWindowVisible(h) &&
                TextOf(h) == s->Caption) {
                s->Found = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

HWND WaitForBox(HWND hOwner, const std::string& sCaption, int iTimeoutMs)
{
    HWND box = nullptr;
    WaitFor([&] { return (box = FindBox(hOwner, sCaption)) != nullptr; }, iTimeoutMs);
    return box;
}

std::string BoxText(HWND hBox)
{
    return TextOf(GetDlgItem(hBox, 0xFFFF));
}

// Presses the box's button whose caption, without "&", is sCaption.
// The caption of a box's default button, the one Enter presses ("" for none).
std::string DefaultButton(HWND hBox)
{
    std::string found;
    EnumChildWindows(
        hBox,
        [](HWND h, LPARAM p) {
            if ((GetWindowLongW(h, GWL_STYLE) & BS_TYPEMASK) != BS_DEFPUSHBUTTON)
                return TRUE;
            auto* text = reinterpret_cast<std::string*>(p);
            *text = TextOf(h);
            std::erase(*text, '&');
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

bool PressButton(HWND hBox, const std::string& sCaption)
{
    struct TSearch {
        std::string Caption;
        HWND Found;
    } search{sCaption, nullptr};
    EnumChildWindows(
        hBox,
        [](HWND h, LPARAM p) {
            auto* s = reinterpret_cast<TSearch*>(p);
            std::string text = TextOf(h);
            std::erase(text, '&');
            if (text == s->Caption) {
                s->Found = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (!search.Found)
        return false;
    PostMessageW(search.Found, BM_CLICK, 0, 0);
    return true;
}

// The focus and the active window of the program's window thread.
GUITHREADINFO ThreadInfo(const TProgram& program)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(program.Main, nullptr), &info);
    return info;
}

// Whether the control (or, for the port box, its edit field) has the focus,
// within a few seconds.
bool FocusOn(const TProgram& program, int iId)
{
    return WaitFor(
        [&] {
            HWND focus = ThreadInfo(program).hwndFocus;
            return focus && (focus == program.Control(iId) || GetParent(focus) == program.Control(iId));
        },
        5000);
}

// Keys as a user types them, to whatever window has the focus: pressed in
// their order, let go in the other.
void Keys(std::initializer_list<WORD> keys)
{
    std::vector<INPUT> input;
    for (WORD key : keys) {
        INPUT down{};
        down.type = INPUT_KEYBOARD;
        down.ki.wVk = key;
        input.push_back(down);
    }
    for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
        INPUT up{};
        up.type = INPUT_KEYBOARD;
        up.ki.wVk = *key;
        up.ki.dwFlags = KEYEVENTF_KEYUP;
        input.push_back(up);
    }
    SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT));
}

// Which of the system's notice icons a message box shows ("none" for
// none), told by its pixels on the screen: an icon's handle belongs to its
// process, so the box's own cannot be compared with the driver's.
std::string IconKind(HWND hBox)
{
    HWND icon = nullptr;
    EnumChildWindows(
        hBox,
        [](HWND h, LPARAM p) {
            if ((GetWindowLongW(h, GWL_STYLE) & SS_TYPEMASK) != SS_ICON || !IsWindowVisible(h))
                return TRUE;
            *reinterpret_cast<HWND*>(p) = h;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&icon));
    if (!icon)
        return "none";
    SetForegroundWindow(hBox);
    Sleep(300);  // drawn and in front
    RECT r{};
    GetWindowRect(icon, &r);
    const int w = GetSystemMetrics(SM_CXICON);
    const int h = GetSystemMetrics(SM_CYICON);
    HDC screen = GetDC(nullptr);
    const COLORREF back = GetPixel(screen, r.left - 1, r.top);
    std::vector<COLORREF> seen;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            seen.push_back(GetPixel(screen, r.left + x, r.top + y));
    HDC drawn = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(drawn, bitmap);
    auto close = [](COLORREF a, COLORREF b) {
        return std::abs(GetRValue(a) - GetRValue(b)) + std::abs(GetGValue(a) - GetGValue(b)) +
                   std::abs(GetBValue(a) - GetBValue(b)) <
               48;
    };
    std::string best = "unknown";
    int bestScore = w * h * 9 / 10;  // a kind must match nine pixels in ten
    for (const auto& [name, id] : {std::pair{"error", IDI_ERROR}, std::pair{"warning", IDI_WARNING},
                                   std::pair{"information", IDI_INFORMATION}}) {
        HBRUSH brush = CreateSolidBrush(back);
        RECT all{0, 0, w, h};
        FillRect(drawn, &all, brush);
        DeleteObject(brush);
        DrawIconEx(drawn, 0, 0, LoadIconW(nullptr, id), w, h, 0, nullptr, DI_NORMAL);
        int score = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                score += close(GetPixel(drawn, x, y), seen[static_cast<size_t>(y * w + x)]);
        if (score > bestScore) {
            bestScore = score;
            best = name;
        }
    }
    SelectObject(drawn, old);
    DeleteObject(bitmap);
    DeleteDC(drawn);
    ReleaseDC(nullptr, screen);
    return best;
}

const std::string Title = "KVT500 Firmware Update v2018-05-09";
const std::string Done = "Update KVT500 V2.02 succesfully completed.";

void Click(const TProgram& program, int iId)
{
    PostMessageW(program.Control(iId), BM_CLICK, 0, 0);
}

// The notice at the end of a run, pressed away; its text. pIcon, when given,
// receives the icon it showed.
std::string FinalNotice(const TProgram& program, int iTimeoutMs, std::string* pIcon = nullptr)
{
    HWND box = WaitForBox(program.Main, Title, iTimeoutMs);
    if (!box)
        return "<no notice>";
    const std::string text = BoxText(box);
    if (pIcon)
        *pIcon = IconKind(box);
    PressButton(box, "OK");
    WaitFor([&] { return !IsWindow(box); }, 5000);
    return text;
}

// What the clipboard holds as text ("" for nothing).
std::string ClipboardText()
{
    std::string text;
    if (!OpenClipboard(nullptr))
        return text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        text = Utf8FromWide(static_cast<const wchar_t*>(GlobalLock(data)));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

size_t Lines(const std::string& sText)
{
    size_t n = 0;
    for (size_t at = 0; (at = sText.find("\r\n", at)) != std::string::npos; at += 2)
        ++n;
    return n;
}

// Info > History: the list of the runs, the one just made among them; Escape
// closes it. Its window; nullptr when it did not open.
HWND OpenHistory(TProgram& program)
{
    PostMessageW(program.Main, WM_COMMAND, idmHistory, 0);
    HWND window = nullptr;
    WaitFor(
        [&] {
            window = FindWindowW(KVT_HISTORY_CLASS, L"History");
            return window != nullptr && IsWindowVisible(window);
        },
        10000);
    Check(window != nullptr, "Info > History opens the list");
    return window;
}

void CloseHistory(HWND hWindow)
{
    SetForegroundWindow(hWindow);
    Keys({VK_ESCAPE});
    Check(WaitFor([&] { return !IsWindow(hWindow); }, 5000), "Escape closes the history");
}

void History(TProgram& program)
{
    HWND window = OpenHistory(program);
    if (!window)
        return;
    const LRESULT rows = SendMessageW(GetDlgItem(window, idHistoryList), LVM_GETITEMCOUNT, 0, 0);
    Check(rows >= 1, "the history lists the run: " + std::to_string(rows) + " rows");
    CloseHistory(window);
}

// A hint wider than any screen, in the newest of six records of a site's
// runs: the list keeps its columns on the screen, the pane shows it whole.
const std::string WideHint = [] {
    std::string hint = "The connection to the serial server ended during the run:";
    while (hint.size() < 500)
        hint += " check the network to the site and that the server is running;";
    return hint + " then run the update again.";
}();

std::string HistoryFile()
{
    wchar_t folder[MAX_PATH] = {};
    GetEnvironmentVariableW(L"LOCALAPPDATA", folder, MAX_PATH);
    return Utf8FromWide(folder) + "\\kvt500_up_date\\history.jsonl";
}

void AddSiteRuns()
{
    CreateDirectoryW(WideFromUtf8(HistoryFile().substr(0, HistoryFile().rfind('\\'))).c_str(), nullptr);
    FILE* file = _wfopen(WideFromUtf8(HistoryFile()).c_str(), L"ab");
    if (!file)
        return;
    // An inventory's check before them: listed only when asked for.
    std::fprintf(file,
                 "{\"time\":\"2026-12-19T08:00:00+01:00\",\"port\":\"rfc2217://gw9.example:4001\",\"exit\":0,"
                 "\"error\":73,\"state\":\"ended\",\"text\":\"Identified\",\"check\":true}\n");
    for (int i = 0; i < 6; ++i) {
        const bool last = i == 5;
        std::fprintf(
            file,
            "{\"time\":\"2026-12-2%dT08:00:00+01:00\",\"port\":\"rfc2217://gw%d.example:4001\",\"name\":\"Hall "
            "%d\",\"exit\":%d,\"error\":%d,\"state\":\"ended\",\"text\":\"Aborted\",\"hint\":\"%s (read: "
            "WSAECONNRESET)\",\"plain_hint\":\"%s\"}\n",
            i, i, i, last ? 11 : 0, last ? 11 : 0, last ? WideHint.c_str() : "", last ? WideHint.c_str() : "");
    }
    std::fclose(file);
}

// History with six runs more: inside the screen, the newest run's whole
// hint in the pane, the file's place, Copy and Ctrl+C on the clipboard.
void HistoryWindow(TProgram& program)
{
    HWND window = OpenHistory(program);
    if (!window)
        return;
    HWND list = GetDlgItem(window, idHistoryList);
    const LRESULT rows = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
    Check(rows >= 6, "the six runs are listed: " + std::to_string(rows) + " rows");
    RECT box{};
    GetWindowRect(window, &box);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& work = monitor.rcWork;
    Check(box.left >= work.left && box.top >= work.top && box.right <= work.right && box.bottom <= work.bottom,
          "the history fits the screen: " + std::to_string(box.right - box.left) + " x " +
              std::to_string(box.bottom - box.top) + " in " + std::to_string(work.right - work.left) + " x " +
              std::to_string(work.bottom - work.top));
    const std::string pane = TextOf(GetDlgItem(window, idHistoryHint));
    Check(pane == WideHint, "the pane shows the newest run's whole hint, without the call (" +
                                std::to_string(pane.size()) + " characters)");
    Check(TextOf(GetDlgItem(window, idHistoryFile)) == "History file: " + HistoryFile(),
          "the file's place: " + TextOf(GetDlgItem(window, idHistoryFile)));
    // The keys first: a clicked button takes the focus from the list.
    SetForegroundWindow(window);
    Keys({VK_CONTROL, 'C'});
    std::string copied;
    WaitFor([&] { return Lines(copied = ClipboardText()) == 2; }, 5000);
    Check(copied.rfind("Time\tPort\tLogger\tImage written\tResult\tHint\r\n", 0) == 0 &&
              copied.find("\tfailed: port or connection failed\t" + WideHint + "\r\n") != std::string::npos,
          "Ctrl+C puts the captions and the selected row on the clipboard");
    Keys({VK_SHIFT, VK_END});
    PostMessageW(GetDlgItem(window, idHistoryCopy), BM_CLICK, 0, 0);
    const bool all = WaitFor([&] { return Lines(ClipboardText()) == static_cast<size_t>(rows) + 1; }, 5000);
    Check(all, "Shift+End and Copy put every row there: " + std::to_string(Lines(ClipboardText())) + " lines");
    // The inventory's checks, last: the clicked box takes the focus from the list.
    HWND checks = GetDlgItem(window, idHistoryChecks);
    Check(TextOf(checks) == "Inventory chec&ks too", "the checks' box: " + TextOf(checks));
    PostMessageW(checks, BM_CLICK, 0, 0);
    const bool ticked = WaitFor([&] { return SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == rows + 1; }, 5000);
    Check(ticked, "ticked, the check is listed too: " + std::to_string(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)) +
                      " rows, " + std::to_string(rows) + " without it");
    PostMessageW(checks, BM_CLICK, 0, 0);
    Check(WaitFor([&] { return SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == rows; }, 5000),
          "unticked, the updates alone again");
    CloseHistory(window);
}

// Info > About: the version and build, and where the history is kept.
void About(TProgram& program)
{
    PostMessageW(program.Main, WM_COMMAND, idmAbout, 0);
    HWND box = WaitForBox(program.Main, "About", 10000);
    Check(box != nullptr, "Info > About opens its box");
    if (!box)
        return;
    const std::string text = BoxText(box);
    Check(text.find(", build ") != std::string::npos &&
              text.find("The update history: " + HistoryFile()) != std::string::npos,
          "About names the build and the history's file: " + text.substr(0, text.find('\n')));
    Check(IconKind(box) == "information", "with the information icon");
    PressButton(box, "OK");
    Check(WaitFor([&] { return !IsWindow(box); }, 5000), "OK closes it");
}

// Normal mode: the question, the run, the success notice, the status line,
// the title back to the caption, and the run in the history.
void Update(TProgram& program)
{
    Check(!IsWindowVisible(program.Control(idInfoOnly)), "no \"Read info only\" in the normal mode");
    Check(FindWindowW(KVT_REPORT_CLASS, nullptr) == nullptr || !IsWindowVisible(FindWindowW(KVT_REPORT_CLASS, nullptr)),
          "no report window in the normal mode");
    Click(program, idUpdate);
    HWND question = WaitForBox(program.Main, "Confirm", 10000);
    Check(question != nullptr, "Update asks");
    if (!question)
        return;
    Check(BoxText(question) == "Do you save your measurements ?\nDo you really continue without saving ?",
          "the question's text: " + BoxText(question));
    Check(DefaultButton(question) == "No", "the question defaults to No: " + DefaultButton(question));
    PressButton(question, "Yes");
    Check(WaitFor([&] { return !IsWindowVisible(program.Control(idClose)); }, 10000),
          "busy: Close gives way to Cancel");
    std::string title;
    const bool percentage = WaitFor(
        [&] {
            title = TextOf(program.Main);
            return title.find('%') != std::string::npos;
        },
        60000);
    Check(percentage, "the title shows the percentage: " + title);
    std::string icon;
    const std::string notice = FinalNotice(program, 600000, &icon);
    Check(notice == Done, "the success notice: " + notice);
    Check(icon == "information", "the success notice has the information icon: " + icon);
    Check(TextOf(program.Control(idStatus)) == Done, "the status line: " + TextOf(program.Control(idStatus)));
    Check(SendMessageW(program.Control(idProgress), PBM_GETPOS, 0, 0) == 100, "the bar at 100");
    Check(TextOf(program.Main) == Title, "the title is the caption again: " + TextOf(program.Main));
    Check(IsWindowVisible(program.Control(idClose)) && IsWindowEnabled(program.Control(idUpdate)), "idle again");
    History(program);
}

// Internal mode: the check box and the report, docked below and owned; a run
// without a question, and its report lines in their order.
void Internal(TProgram& program)
{
    Check(WaitFor([&] { return ThreadInfo(program).hwndActive == program.Main; }, 10000),
          "the main window, not the report, is the active one at start");
    Check(FocusOn(program, idUpdate), "Update has the focus at start");
    Check(IsWindowVisible(program.Control(idInfoOnly)), "\"Read info only\" in the internal mode");
    auto checked = [&] { return SendMessageW(program.Control(idInfoOnly), BM_GETCHECK, 0, 0) == BST_CHECKED; };
    const bool before = checked();
    Keys({VK_MENU, 'O'});
    Check(WaitFor([&] { return checked() != before; }, 5000), "Alt+O toggles \"Read info only\"");
    Keys({VK_MENU, 'O'});
    Check(WaitFor([&] { return checked() == before; }, 5000), "Alt+O again toggles it back");
    if (IsWindowVisible(program.Control(idFile))) {
        Keys({VK_MENU, 'F'});
        HWND open = nullptr;
        WaitFor([&] { return (open = FindBox(program.Main, "Open")) != nullptr; }, 10000);
        Check(open != nullptr, "Alt+F opens the file dialog");
        if (open)
            PostMessageW(open, WM_COMMAND, IDCANCEL, 0);
        Check(WaitFor([&] { return !IsWindow(open); }, 5000) && FocusOn(program, idFile),
              "after the file dialog the focus is on File again");
    }
    HWND report = FindWindowW(KVT_REPORT_CLASS, nullptr);
    Check(report && IsWindowVisible(report), "the report window");
    if (!report)
        return;
    Check(GetWindow(report, GW_OWNER) == program.Main, "owned by the main window");
    RECT main{};
    RECT below{};
    GetWindowRect(program.Main, &main);
    GetWindowRect(report, &below);
    Check(below.top == main.bottom && below.left == main.left && below.right == main.right,
          "docked below the main window");
    Click(program, idUpdate);
    const std::string notice = FinalNotice(program, 600000);
    Check(notice == Done, "no question, and the success notice: " + notice);
    const std::string text = TextOf(GetDlgItem(report, idReportText));
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        std::string line = text.substr(at, end - at);
        if (line.size() > 12)
            lines.push_back(line.substr(12));  // without "hh-nn-ss -> "
        if (end == std::string::npos)
            break;
        at = end + 2;
    }
    const std::vector<std::string> expected = {"Start at serial port \"" + Port + "\"",
                                               "Class 26119 [KVT500]",
                                               "Version 2.1",
                                               "Class 51202 [BL3]",
                                               "Version 0.0",
                                               "Platform 12 [F5328 A]",
                                               "Print 30 [A9d]",
                                               "Info 0",
                                               "Update class 26119 [KVT500]",
                                               "Check KVT500 V1.06, A2, BL2.0"};
    bool order = lines.size() > expected.size();
    for (size_t i = 0; order && i < expected.size(); ++i)
        order = lines[i] == expected[i];
    Check(order, "the report's first lines in their order (" + std::to_string(lines.size()) + " lines)");
    Check(!lines.empty() && lines.back() == Done, "the report's last line: " + (lines.empty() ? "" : lines.back()));
    bool vector = false;
    for (const auto& l : lines)
        vector = vector || l == "Vector table is programmed.";
    Check(vector, "the vector table written last is reported");
}

// Closing during a run asks; No keeps the run going, Yes ends the program.
void Close(TProgram& program)
{
    Click(program, idUpdate);
    if (HWND question = WaitForBox(program.Main, "Confirm", 10000))
        PressButton(question, "Yes");
    Check(WaitFor([&] { return SendMessageW(program.Control(idProgress), PBM_GETPOS, 0, 0) > 0; }, 120000),
          "the run is under way");
    PostMessageW(program.Main, WM_CLOSE, 0, 0);
    HWND ask = WaitForBox(program.Main, "Confirm", 10000);
    Check(ask != nullptr && BoxText(ask) == "The update is not finished!\nDo you really close the program ?",
          "closing during a run asks");
    if (!ask)
        return;
    Check(DefaultButton(ask) == "No", "the close question defaults to No: " + DefaultButton(ask));
    const LRESULT before = SendMessageW(program.Control(idProgress), PBM_GETPOS, 0, 0);
    Keys({VK_RETURN});
    Check(WaitFor([&] { return !IsWindow(ask); }, 5000), "Enter answers the close question");
    Check(WaitFor([&] { return SendMessageW(program.Control(idProgress), PBM_GETPOS, 0, 0) > before; }, 120000),
          "Enter (No) keeps the run going");
    Check(FocusOn(program, idCancel), "after the question the focus is on Cancel again");
    Check(IsWindow(program.Main), "the window is still there");
    PostMessageW(program.Main, WM_CLOSE, 0, 0);
    if (HWND again = WaitForBox(program.Main, "Confirm", 10000))
        PressButton(again, "Yes");
    Check(program.Ended(20000), "Yes ends the program");
}

// A port that arrives in the registry's serial map is in the list after the
// device-change broadcast; after its removal it is gone.
// No USB serial port: one line that says so; choosing it with the keys
// leaves the box's text as it was.
void NoPortLine(TProgram& program)
{
    HWND box = program.Control(idPort);
    if (SendMessageW(box, CB_GETCOUNT, 0, 0) != 1 || SendMessageW(box, CB_GETITEMDATA, 0, 0) != NoPortItem) {
        Check(SendMessageW(box, CB_GETCOUNT, 0, 0) > 0, "the list has ports, or the line that there is none");
        return;
    }
    wchar_t line[128] = {};
    SendMessageW(box, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(line));
    Check(Utf8FromWide(line) == "No USB serial port was found", "an empty list says so: " + Utf8FromWide(line));
    const std::string before = TextOf(box);
    SetForegroundWindow(program.Main);
    Keys({VK_MENU, 'P'});
    FocusOn(program, idPort);
    Keys({VK_F4});
    Sleep(300);
    Keys({VK_DOWN});
    Keys({VK_RETURN});
    const bool kept = WaitFor([&] { return TextOf(box) == before; }, 3000);
    Check(kept, "choosing the line leaves the box's text: \"" + TextOf(box) + "\"");
    // The question that Enter may have raised for an Update is answered No.
    if (HWND ask = WaitForBox(program.Main, "Confirm", 1000))
        PressButton(ask, "No");
}

void Devices(TProgram& program)
{
    NoPortLine(program);
    HKEY map = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr, REG_OPTION_VOLATILE,
                    KEY_ALL_ACCESS, nullptr, &map, nullptr);
    Check(map != nullptr, "the serial map can be written");
    if (!map)
        return;
    // The system carries the broadcast header of an arrival or removal over
    // to the receiving process, as it does for the real broadcast.
    auto broadcast = [&](WPARAM nEvent, DWORD nType) {
        DEV_BROADCAST_HDR header{sizeof header, nType, 0};
        SendMessageTimeoutW(program.Main, WM_DEVICECHANGE, nEvent, reinterpret_cast<LPARAM>(&header), SMTO_ABORTIFHUNG,
                            5000, nullptr);
        // A list that dropped down for the new port goes up again.
        SendMessageTimeoutW(program.Control(idPort), CB_SHOWDROPDOWN, FALSE, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
    };
    auto listed = [&] {
        return SendMessageW(program.Control(idPort), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                            reinterpret_cast<LPARAM>(L"COM33")) != CB_ERR;
    };
    const wchar_t port[] = L"COM33";
    RegSetValueExW(map, L"\\Device\\VCP9", 0, REG_SZ, reinterpret_cast<const BYTE*>(port), sizeof port);
    broadcast(DBT_DEVICEARRIVAL, 2);  // a volume: not a port
    Check(!listed(), "a volume's arrival leaves the list alone");
    broadcast(DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT);
    Check(listed(), "a port's arrival adds COM33 (" +
                        std::to_string(SendMessageW(program.Control(idPort), CB_GETCOUNT, 0, 0)) + " ports listed)");
    RegDeleteValueW(map, L"\\Device\\VCP9");
    broadcast(DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_PORT);
    Check(!listed(), "its removal takes COM33 away");
    RegCloseKey(map);
}

// The keyboard alone: the focus at start and after each box, Enter on the
// focused control, the mnemonics, and the notices' icons by their kind.
void Keyboard(TProgram& program)
{
    Check(WaitFor([&] { return ThreadInfo(program).hwndActive == program.Main; }, 10000),
          "the main window is the active one at start");
    Check(FocusOn(program, idUpdate), "Update has the focus at start");
    Keys({VK_MENU, 'P'});
    Check(FocusOn(program, idPort), "Alt+P: the port box has the focus");
    Keys({VK_RETURN});
    HWND question = WaitForBox(program.Main, "Confirm", 10000);
    Check(question != nullptr, "Enter in the port box presses Update: the question");
    Keys({VK_RETURN});
    Check(WaitFor([&] { return !IsWindow(question); }, 5000), "Enter answers the question with its default");
    Check(IsWindowVisible(program.Control(idClose)), "the default is No: no run");
    Check(FocusOn(program, idPort), "after the question the focus is in the port box again");
    Keys({VK_MENU, 'U'});
    question = WaitForBox(program.Main, "Confirm", 10000);
    Check(question != nullptr, "Alt+U presses Update");
    PressButton(question, "Yes");
    Check(FocusOn(program, idCancel), "busy: Cancel has the focus");
    Keys({VK_RETURN});
    HWND notice = WaitForBox(program.Main, Title, 60000);
    Check(notice && BoxText(notice).rfind("Process cancelled!", 0) == 0,
          "Enter on Cancel cancels: " + (notice ? BoxText(notice) : "<no notice>"));
    const std::string cancelIcon = notice ? IconKind(notice) : "none";
    Check(cancelIcon == "warning", "a cancel's notice has the warning icon: " + cancelIcon);
    Keys({VK_RETURN});
    Check(WaitFor([&] { return !IsWindow(notice); }, 5000), "Enter closes the notice");
    Check(FocusOn(program, idUpdate), "after the notice the focus is on Update");

    // Escape: nothing while idle; Cancel while busy.
    Keys({VK_ESCAPE});
    Check(!program.Ended(1000) && IsWindowVisible(program.Control(idUpdate)), "Escape leaves the idle window alone");
    Keys({VK_MENU, 'U'});
    question = WaitForBox(program.Main, "Confirm", 10000);
    Check(question != nullptr, "Alt+U presses Update again");
    PressButton(question, "Yes");
    Keys({VK_ESCAPE});
    notice = WaitForBox(program.Main, Title, 60000);
    Check(notice && BoxText(notice).rfind("Process cancelled!", 0) == 0,
          "Escape while busy cancels: " + (notice ? BoxText(notice) : "<no notice>"));
    Keys({VK_RETURN});
    Check(WaitFor([&] { return !IsWindow(notice); }, 5000), "Enter closes the notice");

    // A port that is not there: an error box, the cause in words.
    SendMessageW(program.Control(idPort), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"COM98"));
    Keys({VK_MENU, 'U'});
    if (HWND again = WaitForBox(program.Main, "Confirm", 10000))
        PressButton(again, "Yes");
    std::string icon;
    const std::string error = FinalNotice(program, 60000, &icon);
    Check(icon == "error", "a port error's notice has the error icon: " + icon);
    Check(error.find("CreateFileW") == std::string::npos && error.find("No such device") != std::string::npos,
          "the notice names the cause without the system call: " + error);

    Keys({VK_MENU, 'I'});
    Check(WaitFor([&] { return (ThreadInfo(program).flags & GUI_INMENUMODE) != 0; }, 5000),
          "Alt+I opens the Info menu");
    Keys({VK_ESCAPE});
    Keys({VK_ESCAPE});
    Check(WaitFor([&] { return (ThreadInfo(program).flags & GUI_INMENUMODE) == 0; }, 5000), "Escape leaves the menu");

    // F1: the guide beside the program; a build's folder has none, and says so.
    Keys({VK_F1});
    HWND guide = WaitForBox(program.Main, "User guide", 10000);
    const std::string folder = ProgramPath.substr(0, ProgramPath.rfind('\\'));
    Check(guide && BoxText(guide) == "The user guide is not installed: " + folder + "\\user-guide.html was not found.",
          "F1 looks for the guide beside the program: " + (guide ? BoxText(guide) : "<no box>"));
    Check(guide && IconKind(guide) == "warning", "with the warning icon");
    Keys({VK_RETURN});
    Check(WaitFor([&] { return !IsWindow(guide); }, 5000), "Enter closes it");
    Keys({VK_MENU, 'C'});
    Check(program.Ended(20000), "Alt+C closes the idle window");
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: kvt_window_driver SCENARIO PROGRAM PORT\n");
        return 2;
    }
    const std::wstring scenario = argv[1];
    Port = Utf8FromWide(argv[3]);
    ProgramPath = Utf8FromWide(argv[2]);
    TProgram program;
    if (scenario == L"history")
        AddSiteRuns();
    // The internal mode with files allowed: File and its mnemonic as well.
    const std::wstring files = scenario == L"internal" ? L" f:+" : L"";
    if (!program.Start(L"\"" + std::wstring(argv[2]) + L"\" port:" + argv[3] + files)) {
        std::printf("FAIL the window did not appear\n");
        return 1;
    }
    if (scenario == L"update")
        Update(program);
    else if (scenario == L"internal")
        Internal(program);
    else if (scenario == L"close")
        Close(program);
    else if (scenario == L"devices")
        Devices(program);
    else if (scenario == L"keyboard")
        Keyboard(program);
    else if (scenario == L"history") {
        HistoryWindow(program);
        About(program);
    }
    if (!program.Ended(0)) {
        PostMessageW(program.Main, WM_CLOSE, 0, 0);
        if (HWND ask = WaitForBox(program.Main, "Confirm", 2000))
            PressButton(ask, "Yes");
        if (!program.Ended(10000))
            program.Kill();
    }
    std::printf("%s: %d failed\n", Utf8FromWide(scenario).c_str(), Failures);
    return Failures == 0 ? 0 : 1;
}
