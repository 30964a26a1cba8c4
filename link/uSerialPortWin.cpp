// Windows serial port: the comm API, one synchronous handle per run.
#include "link/uPortLockWin.h"
#include "link/uSerialPort.h"
#include "link/uWideText.h"

#include <windows.h>

#include <algorithm>

namespace
{

std::unique_ptr<TSerialPort> Fail(TPortFailure* pFailure, TPortFailureKind kind, const char* sCall)
{
    const DWORD error = GetLastError();
    if (pFailure) {
        pFailure->Kind = kind;
        pFailure->Call = sCall;
        pFailure->SystemText = SystemErrorText(error);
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
    case ERROR_GEN_FAILURE:
    case ERROR_SEM_TIMEOUT:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_BAD_COMMAND:
        // What USB serial drivers answer when the adapter stalls or resets.
        return TPortFailureKind::AdapterFault;
    default:
        return TPortFailureKind::Unknown;
    }
}

class TWinPort : public TSerialPort
{
public:
    TWinPort(HANDLE h, int iBaud) : Fh(h), FBaud(iBaud) {}
    ~TWinPort() override { CloseHandle(Fh); }

    std::unique_ptr<TComPortLock> FLock;  // released after the handle is closed

    bool ClearCommError() override
    {
        DWORD errors = 0;
        COMSTAT status{};
        return Kept(::ClearCommError(Fh, &errors, &status));
    }

    // Input only: every byte WriteFile let go of has left already (it waits
    // for the drain), and a driver's output purge may empty the adapter's
    // buffer, cutting a frame that was reported as written.
    bool PurgeComm() override { return Kept(::PurgeComm(Fh, PURGE_RXCLEAR)); }

    TPortFailure LastFailure() const override
    {
        TPortFailure failure;
        failure.Kind = KindOfOpenError(FError) == TPortFailureKind::AdapterFault ? TPortFailureKind::AdapterFault
                                                                                 : TPortFailureKind::Io;
        failure.SystemText = FError ? SystemErrorText(FError) : "";
        return failure;
    }

    // The comm time-out of the write (set at the open) covers the bytes'
    // wire time; after it, the call waits until the driver's queue is empty,
    // so what it reports as written has left.
    bool WriteFile(const uint8_t* pData, uint32_t nCount, uint32_t& nWritten) override
    {
        DWORD written = 0;
        const ULONGLONG start = GetTickCount64();
        const ULONGLONG wire = static_cast<ULONGLONG>(WireTimeMs(nCount, FBaud));
        FReadNotBefore = start + wire;
        BOOL ok = ::WriteFile(Fh, pData, nCount, &written, nullptr);
        nWritten = 0;
        if (!Kept(ok))
            return false;
        const ULONGLONG deadline = start + WriteTotalTimeoutMultiplierMs * static_cast<ULONGLONG>(nCount) + wire;
        const DWORD unsent = Drain(deadline);
        nWritten = written > unsent ? written - unsent : 0;
        if (unsent > 0)
            ::PurgeComm(Fh, PURGE_TXCLEAR);  // a half-sent message must not run into the next one
        return true;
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
    // Waits until the driver's output queue is empty or the deadline passes;
    // returns the bytes still queued. The wait sleeps for the wire time of
    // what is left, so it does not spin.
    DWORD Drain(ULONGLONG nDeadline)
    {
        for (;;) {
            DWORD errors = 0;
            COMSTAT status{};
            if (!::ClearCommError(Fh, &errors, &status) || status.cbOutQue == 0)
                return 0;
            const ULONGLONG now = GetTickCount64();
            if (now >= nDeadline)
                return status.cbOutQue;
            const ULONGLONG left = nDeadline - now;
            const ULONGLONG wire = static_cast<ULONGLONG>(WireTimeMs(status.cbOutQue, FBaud));
            Sleep(static_cast<DWORD>(std::max<ULONGLONG>(1, std::min(left, wire))));
        }
    }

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

std::string PortIdentity(const std::string& sName)
{
    return ComPortKey(sName);
}

namespace
{

std::unique_ptr<TSerialPort> OpenInto(const std::string& sName, int iBaud, TPortFailure* pFailure)
{
    // One update per port, whether or not the system refuses a second open.
    TOpened<TComPortLock> lock = TComPortLock::Acquire(sName);
    if (!lock) {
        if (pFailure)
            *pFailure = lock.Failure();
        return nullptr;
    }
    const std::wstring path = L"\\\\.\\" + WideFromUtf8(ComPortKey(sName));
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return Fail(pFailure, KindOfOpenError(GetLastError()), "CreateFileW");
    auto port = std::make_unique<TWinPort>(h, iBaud);  // closes h on every failure below
    port->FLock = lock.Take();
    DCB dcb = LineSettings(iBaud);
    if (!SetCommState(h, &dcb))
        return Fail(pFailure, TPortFailureKind::Config, "SetCommState");
    if (!SetupComm(h, DriverQueueBytes, DriverQueueBytes))
        return Fail(pFailure, TPortFailureKind::Config, "SetupComm");
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = ReadTotalTimeoutMultiplierMs;
    timeouts.ReadTotalTimeoutConstant = ReadTotalTimeoutConstantMs;
    // A driver that completes a write only once it is sent needs the bytes'
    // wire time (1.04 ms a byte at 9600 baud) on top of the margin.
    timeouts.WriteTotalTimeoutMultiplier = static_cast<DWORD>(WriteTotalTimeoutMultiplierMs + WireTimeMs(1, iBaud));
    timeouts.WriteTotalTimeoutConstant = 0;
    if (!SetCommTimeouts(h, &timeouts))
        return Fail(pFailure, TPortFailureKind::Config, "SetCommTimeouts");
    if (!EscapeCommFunction(h, SETDTR))
        return Fail(pFailure, TPortFailureKind::Config, "EscapeCommFunction");
    return port;
}

}  // namespace

TPortOpen OpenComPort(const std::string& sName, int iBaud, const TCancelToken&)
{
    TPortFailure failure;
    std::unique_ptr<TSerialPort> port = OpenInto(sName, iBaud, &failure);
    return {std::move(port), std::move(failure)};
}
