// Windows serial port: the comm API, one synchronous handle per run.
#include "uSerialPort.h"

#include <windows.h>

#include <algorithm>

namespace
{

// What a failed call said, in the system's own words.
std::string SystemText(DWORD nError)
{
    char* buffer = nullptr;
    DWORD n =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, nError, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = n && buffer ? std::string(buffer, n) : "error " + std::to_string(nError);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text;
}

std::unique_ptr<TSerialPort> Fail(TPortFailure* pFailure, TPortFailureKind kind, const char* sCall)
{
    const DWORD error = GetLastError();
    if (pFailure) {
        pFailure->Kind = kind;
        pFailure->Call = sCall;
        pFailure->SystemText = SystemText(error);
    }
    return nullptr;
}

TPortFailureKind KindOfOpenError(DWORD nError)
{
    switch (nError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return TPortFailureKind::Missing;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        // Share mode 0: a port that another program holds is refused as
        // access denied.
        return TPortFailureKind::InUse;
    default:
        return TPortFailureKind::Unknown;
    }
}

class TWinPort : public TSerialPort
{
public:
    TWinPort(HANDLE h, int iBaud) : Fh(h), FBaud(iBaud) {}
    ~TWinPort() override { CloseHandle(Fh); }

    bool ClearCommError() override
    {
        DWORD errors = 0;
        COMSTAT status{};
        return Kept(::ClearCommError(Fh, &errors, &status));
    }

    bool PurgeComm() override { return Kept(::PurgeComm(Fh, PURGE_RXCLEAR | PURGE_TXCLEAR)); }

    std::string LastErrorText() const override { return FError ? SystemText(FError) : ""; }

    bool WriteFile(const uint8_t* pData, uint32_t nCount, uint32_t& nWritten) override
    {
        DWORD written = 0;
        FReadNotBefore = GetTickCount64() + static_cast<ULONGLONG>(WireTimeMs(nCount, FBaud));
        BOOL ok = ::WriteFile(Fh, pData, nCount, &written, nullptr);
        nWritten = written;
        return Kept(ok);
    }

    bool ReadFile(uint8_t* pData, uint32_t nCount, uint32_t& nRead) override
    {
        // The comm time-out counts from the call; an adapter may still be
        // sending the last written bytes, so the call waits for their wire time.
        const ULONGLONG now = GetTickCount64();
        if (now < FReadNotBefore)
            Sleep(static_cast<DWORD>(FReadNotBefore - now));
        DWORD got = 0;
        BOOL ok = ::ReadFile(Fh, pData, nCount, &got, nullptr);
        nRead = got;
        return Kept(ok);
    }

private:
    // The system's error of a failed call, kept for the run's outcome.
    bool Kept(BOOL bOk)
    {
        if (!bOk)
            FError = GetLastError();
        return bOk != 0;
    }

    HANDLE Fh;
    int FBaud;
    DWORD FError = 0;
    ULONGLONG FReadNotBefore = 0;
};

DCB LineSettings(int iBaud)
{
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = static_cast<DWORD>(iBaud);
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
    dcb.wReserved = 0;
    dcb.XonLim = 0;
    dcb.XoffLim = 0;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = ' ';
    dcb.XoffChar = ' ';
    dcb.ErrorChar = ' ';
    dcb.EofChar = ' ';
    dcb.EvtChar = ' ';
    dcb.wReserved1 = 0;
    return dcb;
}

}  // namespace

std::unique_ptr<TSerialPort> OpenComPort(const std::string& sName, int iBaud, TPortFailure* pFailure)
{
    std::wstring path = L"\\\\.\\";
    for (unsigned char c : sName)
        path += static_cast<wchar_t>(c);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return Fail(pFailure, KindOfOpenError(GetLastError()), "CreateFileW");
    auto port = std::make_unique<TWinPort>(h, iBaud);  // closes h on every failure below
    DCB dcb = LineSettings(iBaud);
    if (!SetCommState(h, &dcb))
        return Fail(pFailure, TPortFailureKind::Config, "SetCommState");
    if (!SetupComm(h, DriverQueueBytes, DriverQueueBytes))
        return Fail(pFailure, TPortFailureKind::Config, "SetupComm");
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = ReadTotalTimeoutMultiplierMs;
    timeouts.ReadTotalTimeoutConstant = ReadTotalTimeoutConstantMs;
    timeouts.WriteTotalTimeoutMultiplier = WriteTotalTimeoutMultiplierMs;
    timeouts.WriteTotalTimeoutConstant = 0;
    if (!SetCommTimeouts(h, &timeouts))
        return Fail(pFailure, TPortFailureKind::Config, "SetCommTimeouts");
    if (!EscapeCommFunction(h, SETDTR))
        return Fail(pFailure, TPortFailureKind::Config, "EscapeCommFunction");
    return port;
}
