// Drives kvt500_up_date.exe as a user would, from another process: finds its
// windows and controls, presses buttons, answers its boxes and reads what it
// shows. Run under wine by scripts/test-windows.sh against kvt500-sim.
//   kvt_window_driver.exe SCENARIO PATH-TO-kvt500_up_date.exe PORT
// Scenarios: update, internal, close, devices. Exit status 0 when every check
// held; each failed check is printed.
#include "uWideText.h"
#include "uWinIds.h"

#include <windows.h>

#include <commctrl.h>
#include <dbt.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{

int Failures = 0;
std::string Port;  // the COM port the window is started on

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

const std::string Title = "KVT500 Firmware Update v2018-05-09";
const std::string Done = "Update KVT500 V2.02 succesfully completed.";

void Click(const TProgram& program, int iId)
{
    PostMessageW(program.Control(iId), BM_CLICK, 0, 0);
}

// The notice at the end of a run, pressed away; its text.
std::string FinalNotice(const TProgram& program, int iTimeoutMs)
{
    HWND box = WaitForBox(program.Main, Title, iTimeoutMs);
    if (!box)
        return "<no notice>";
    const std::string text = BoxText(box);
    PressButton(box, "OK");
    WaitFor([&] { return !IsWindow(box); }, 5000);
    return text;
}

// Info > History: the list of the runs, the one just made among them; Escape
// closes it.
void History(TProgram& program)
{
    PostMessageW(program.Main, WM_COMMAND, idmHistory, 0);
    HWND list = nullptr;
    WaitFor(
        [&] {
            HWND window = FindWindowW(KVT_OVERVIEW_CLASS, L"History");
            list = window ? GetDlgItem(window, idOverviewList) : nullptr;
            return list != nullptr && IsWindowVisible(window);
        },
        10000);
    Check(list != nullptr, "Info > History opens the list");
    if (!list)
        return;
    const LRESULT rows = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
    Check(rows >= 1, "the history lists the run: " + std::to_string(rows) + " rows");
    HWND window = GetParent(list);
    SetForegroundWindow(window);
    SendMessageW(window, WM_COMMAND, IDCANCEL, 0);
    Check(WaitFor([&] { return !IsWindow(window); }, 5000), "the list closes as Escape closes it");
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
    const std::string notice = FinalNotice(program, 600000);
    Check(notice == Done, "the success notice: " + notice);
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
    Check(IsWindowVisible(program.Control(idInfoOnly)), "\"Read info only\" in the internal mode");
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
    PressButton(ask, "No");
    Check(WaitFor([&] { return SendMessageW(program.Control(idProgress), PBM_GETPOS, 0, 0) > before; }, 120000),
          "No keeps the run going");
    Check(IsWindow(program.Main), "the window is still there");
    PostMessageW(program.Main, WM_CLOSE, 0, 0);
    if (HWND again = WaitForBox(program.Main, "Confirm", 10000))
        PressButton(again, "Yes");
    Check(program.Ended(20000), "Yes ends the program");
}

// A port that arrives in the registry's serial map is in the list after the
// device-change broadcast; after its removal it is gone.
void Devices(TProgram& program)
{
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

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: kvt_window_driver SCENARIO PROGRAM PORT\n");
        return 2;
    }
    const std::wstring scenario = argv[1];
    Port = Utf8FromWide(argv[3]);
    TProgram program;
    if (!program.Start(L"\"" + std::wstring(argv[2]) + L"\" port:" + argv[3])) {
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
