// kvt500-update.exe in a console window of its own, as Explorer starts it:
// it waits for a key before its window closes, and keeps its exit status;
// in a console it shares (a cmd window) it ends at once. Run under wine with
// an X display: kvt_console_driver PROGRAM SILENT-PORT LOGGER-LOG (a COM
// port whose logger never answers, and that logger's --verbose log). Exit
// status 0 when every check held.
#include <windows.h>

#include <cstdio>
#include <string>

namespace
{

int Failures = 0;

void Check(bool bOk, const std::string& sWhat)
{
    std::printf("%s %s\n", bOk ? "ok  " : "FAIL", sWhat.c_str());
    if (!bOk)
        ++Failures;
}

std::string Narrow(const std::wstring& s)
{
    std::string out;
    for (wchar_t c : s)
        out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

PROCESS_INFORMATION Start(const std::wstring& sLine, DWORD nFlags, const STARTUPINFOW* pStartup = nullptr)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (pStartup)
        startup = *pStartup;
    std::wstring line = sLine;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, pStartup != nullptr, nFlags, nullptr, nullptr, &startup,
                        &info))
        info.hProcess = nullptr;
    return info;
}

DWORD ExitCode(HANDLE hProcess)
{
    DWORD code = 0;
    GetExitCodeProcess(hProcess, &code);
    return code;
}

// The visible text of the console this process is attached to.
std::wstring ScreenText()
{
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    std::wstring text;
    if (out != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(out, &info)) {
        text.resize(static_cast<size_t>(info.dwSize.X) * info.dwSize.Y);
        DWORD read = 0;
        ReadConsoleOutputCharacterW(out, text.data(), static_cast<DWORD>(text.size()), {0, 0}, &read);
        text.resize(read);
    }
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    return text;
}

void PressKey()
{
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    INPUT_RECORD keys[2] = {};
    for (int i = 0; i < 2; ++i) {
        keys[i].EventType = KEY_EVENT;
        keys[i].Event.KeyEvent.bKeyDown = i == 0;
        keys[i].Event.KeyEvent.wRepeatCount = 1;
        keys[i].Event.KeyEvent.wVirtualKeyCode = 'A';
        keys[i].Event.KeyEvent.uChar.UnicodeChar = L'a';
    }
    DWORD written = 0;
    WriteConsoleInputW(in, keys, 2, &written);
    CloseHandle(in);
}

// The file's text from byte nFrom on; "" while it cannot be read.
std::string FileText(const std::wstring& sFile, size_t nFrom = 0)
{
    FILE* file = _wfopen(sFile.c_str(), L"rb");
    if (!file)
        return "";
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    std::fclose(file);
    return text.size() > nFrom ? text.substr(nFrom) : std::string();
}

// In a console of its own: the prompt, no end until a key, then the status.
// The driver looks at the console only once the program talks to the logger:
// it counts the processes of its console at its start, and the driver
// attached by then would be counted.
void OwnConsole(const std::wstring& sProgram, const std::wstring& sArgs, const std::wstring& sLoggerLog, DWORD nStatus)
{
    const std::string name = Narrow(sArgs);
    const size_t logged = FileText(sLoggerLog).size();  // what the logger heard before
    PROCESS_INFORMATION p = Start(L"\"" + sProgram + L"\" " + sArgs, CREATE_NEW_CONSOLE);
    Check(p.hProcess != nullptr, name + ": started in a console window of its own");
    if (!p.hProcess)
        return;
    // Attached to the child's console, the driver sees what it shows there.
    FreeConsole();
    bool talking = false;
    for (int i = 0; i < 300 && !talking && WaitForSingleObject(p.hProcess, 100) == WAIT_TIMEOUT; ++i)
        talking = FileText(sLoggerLog, logged).find("rx frame") != std::string::npos;
    Check(talking, name + ": it talks to the logger");
    bool prompt = false;
    for (int i = 0; i < 300 && !prompt && WaitForSingleObject(p.hProcess, 100) == WAIT_TIMEOUT; ++i)
        if (AttachConsole(p.dwProcessId)) {
            prompt = ScreenText().find(L"Press a key to close this window.") != std::wstring::npos;
            if (!prompt)
                FreeConsole();
        }
    Check(prompt, name + ": asks for a key before its window closes");
    Check(WaitForSingleObject(p.hProcess, 0) == WAIT_TIMEOUT, name + ": and is still there while no key came");
    if (prompt) {
        PressKey();
        FreeConsole();
    }
    const bool ended = WaitForSingleObject(p.hProcess, 20000) == WAIT_OBJECT_0;
    Check(ended, name + ": a key ends it");
    if (!ended)
        TerminateProcess(p.hProcess, 1);
    Check(ExitCode(p.hProcess) == nStatus,
          name + ": exit status " + std::to_string(ExitCode(p.hProcess)) + ", as without the wait");
    CloseHandle(p.hProcess);
    CloseHandle(p.hThread);
}

// In a console that another process shares (a cmd window): no wait.
void SharedConsole(const std::wstring& sProgram)
{
    FreeConsole();
    AllocConsole();
    // The console's own handles, as cmd gives them: a terminal on both sides.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherit, OPEN_EXISTING, 0, nullptr);
    startup.hStdOutput = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr);
    startup.hStdError = startup.hStdOutput;
    PROCESS_INFORMATION p = Start(L"\"" + sProgram + L"\" --version", 0, &startup);
    Check(p.hProcess != nullptr && WaitForSingleObject(p.hProcess, 30000) == WAIT_OBJECT_0,
          "--version in a shared console ends without a key");
    Check(p.hProcess && ExitCode(p.hProcess) == 0, "with exit status 0");
    const std::wstring screen = ScreenText();
    Check(screen.find(L"kvt500-update") != std::wstring::npos, "it wrote into that console");
    Check(screen.find(L"Press a key") == std::wstring::npos, "and asks for no key");
    if (p.hProcess) {
        TerminateProcess(p.hProcess, 1);
        CloseHandle(p.hProcess);
        CloseHandle(p.hThread);
    }
}

// A console of its own that nobody sees (a deployment tool's hidden
// window): nobody could press the key, so there is no wait.
void HiddenConsole(const std::wstring& sProgram)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION p = Start(L"\"" + sProgram + L"\" --version", CREATE_NEW_CONSOLE, &startup);
    Check(p.hProcess != nullptr && WaitForSingleObject(p.hProcess, 30000) == WAIT_OBJECT_0,
          "--version in a hidden console of its own ends without a key");
    if (p.hProcess) {
        TerminateProcess(p.hProcess, 1);
        CloseHandle(p.hProcess);
        CloseHandle(p.hThread);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: kvt_console_driver PROGRAM SILENT-PORT LOGGER-LOG\n");
        return 2;
    }
    // A run of some seconds against a silent logger: wine shows a new console
    // window some moments after the program starts (Windows before), and a
    // program that ended before it showed has nobody to wait for.
    OwnConsole(argv[1], std::wstring(L"--port ") + argv[2] + L" --yes --retries 1", argv[3], 30);
    HiddenConsole(argv[1]);
    SharedConsole(argv[1]);
    std::printf("console: %d failed\n", Failures);
    return Failures == 0 ? 0 : 1;
}
