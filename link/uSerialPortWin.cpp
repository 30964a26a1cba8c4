// Windows serial port: the comm API, one synchronous handle per run.
#include "uSerialPort.h"

#include <windows.h>

namespace
{

class TWinPort : public TSerialPort
{
public:
    explicit TWinPort(HANDLE h) : Fh(h) {}
    ~TWinPort() override { CloseHandle(Fh); }

    bool ClearCommError() override
    {
        DWORD errors = 0;
        COMSTAT status{};
        return ::ClearCommError(Fh, &errors, &status) != 0;
    }

    bool PurgeComm() override { return ::PurgeComm(Fh, PURGE_RXCLEAR | PURGE_TXCLEAR) != 0; }

    bool WriteFile(const uint8_t* pData, uint32_t nCount, uint32_t& nWritten) override
    {
        DWORD written = 0;
        BOOL ok = ::WriteFile(Fh, pData, nCount, &written, nullptr);
        nWritten = written;
        return ok != 0;
    }

    bool ReadFile(uint8_t* pData, uint32_t nCount, uint32_t& nRead) override
    {
        DWORD got = 0;
        BOOL ok = ::ReadFile(Fh, pData, nCount, &got, nullptr);
        nRead = got;
        return ok != 0;
    }

private:
    HANDLE Fh;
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

std::unique_ptr<TSerialPort> OpenComPort(const std::string& sName, int iBaud)
{
    std::wstring path = L"\\\\.\\";
    for (unsigned char c : sName)
        path += static_cast<wchar_t>(c);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    auto port = std::make_unique<TWinPort>(h);  // closes h on every failure below
    DCB dcb = LineSettings(iBaud);
    if (!SetCommState(h, &dcb))
        return nullptr;
    if (!SetupComm(h, DriverQueueBytes, DriverQueueBytes))
        return nullptr;
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = ReadTotalTimeoutMultiplierMs;
    timeouts.ReadTotalTimeoutConstant = ReadTotalTimeoutConstantMs;
    timeouts.WriteTotalTimeoutMultiplier = WriteTotalTimeoutMultiplierMs;
    timeouts.WriteTotalTimeoutConstant = 0;
    if (!SetCommTimeouts(h, &timeouts))
        return nullptr;
    if (!EscapeCommFunction(h, SETDTR))
        return nullptr;
    return port;
}
