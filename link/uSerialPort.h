// The serial port as the device link sees it: one open, configured port for
// one run, and the four operations of an exchange. Closing is the
// destructor, so a port is closed on every path out of a run.
//
// Contracts of the blocking calls:
// - WriteFile returns once the bytes have left the computer (the driver's
//   output queue drained), or after WriteTotalTimeoutMultiplierMs per byte
//   plus the bytes' wire time; nWritten tells how many went out. false only
//   when the OS call failed. What WriteFile reported as written is never
//   thrown away by a later PurgeComm.
// - ReadFile waits until nCount bytes have arrived or ReadTotalTimeoutConstantMs
//   + ReadTotalTimeoutMultiplierMs * nCount have passed, and returns what
//   arrived in nRead (0 included). The time-out counts from the call, but never
//   from before the last written bytes had time to cross the line: a USB
//   adapter may hold them after the driver let go of them. A time-out is not
//   a failure.
// - PurgeComm discards received bytes not yet read, so that a late answer to
//   an earlier attempt is never taken for the answer to the next one.
#pragma once

#include "link/uCancel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

constexpr int ReadTotalTimeoutConstantMs = 200;
constexpr int ReadTotalTimeoutMultiplierMs = 1;
constexpr int WriteTotalTimeoutMultiplierMs = 1;
constexpr int DriverQueueBytes = 1000;
// 8N1: a start bit, eight data bits and a stop bit for every byte.
constexpr int BitsPerByte = 10;

inline int ReadTimeoutMs(uint32_t nCount)
{
    return ReadTotalTimeoutConstantMs + ReadTotalTimeoutMultiplierMs * static_cast<int>(nCount);
}

// Time the bytes need on the wire, rounded up to whole milliseconds.
inline int WireTimeMs(uint32_t nCount, int iBaud)
{
    if (iBaud <= 0)
        return 0;
    const int64_t bits = static_cast<int64_t>(nCount) * BitsPerByte * 1000;
    return static_cast<int>((bits + iBaud - 1) / iBaud);
}

// Why an open failed, as far as the system tells. The run still ends with
// the one error code for a port that is not ready; this is for the user's
// next step.
enum class TPortFailureKind {
    Unknown,
    Missing,        // no such device
    Permission,     // the user may not open it
    NotSerial,      // a file, a directory, or a device that is no terminal
    InUse,          // another program holds it (Pid and Program when known)
    InUseByUpdate,  // another run of this tool holds it
    Config,         // the driver refused a setting (Call names which)
    Io,             // a call on the open port failed during the run (Call names which)
    AdapterFault,   // the adapter stalled, reset or went away (an I/O, protocol or time-out error)
    NotSending,     // the output did not drain in the time the bytes need: the adapter holds them
    LockFailed,     // the lock directory takes files, yet the port's lock file could not be written
    // A port behind a network serial server:
    BadName,           // a network port name that is not HOST:PORT (SystemText says what is wrong)
    HostUnknown,       // the host's name is not known
    Refused,           // nothing listens on the server's port
    Unreachable,       // no route to the host, or no answer to the connection
    ServerClosed,      // the server ended the connection
    ConnectionSilent,  // neither data nor the keep-alive's answer came back
    NoComPortControl,  // an rfc2217:// server that refused or never answered COM-PORT-OPTION
    NoBinary,          // an rfc2217:// server that refused binary transmission
    SpeaksTelnet,      // a socket:// server that opened with a Telnet negotiation (an RFC 2217 port)
    // A port over TLS (SystemText says which check failed, for which name):
    TlsUntrusted,          // the server's certificate chains to no trusted CA
    TlsExpired,            // the server's certificate is not valid now
    TlsWrongHost,          // the server's certificate is for another name or address
    TlsClientCertificate,  // the server wants a client certificate, or refused ours
    TlsNotSpoken,          // a +tls port whose server speaks no TLS
    SpeaksTls,             // a plain port whose server speaks TLS
    TlsFailed,             // any other failure of the handshake, or a handshake that stalled
    Cancelled,             // the run was cancelled while it waited for the port
};

struct TPortFailure {
    TPortFailureKind Kind = TPortFailureKind::Unknown;
    int Pid = 0;             // the holder, when known
    std::string Program;     // the holder's program name, when known
    std::string Call;        // the system call that failed
    std::string SystemText;  // the system's own text for the failure
    std::string Group;       // Permission: the group whose members may use the device, when there is one
    std::string Owner;       // Permission: the device's owner and group ("root:dialout"), when known
    int Mode = -1;           // Permission: the device's permission bits (0660), -1 when unknown
};

// What an open gives back: the thing opened, or why there is none, never
// both and never neither. Every open of the link has this one shape (a
// serial port, a network port, a TCP connection, a TLS session, a port's
// lock), so a caller cannot take a missing port for an open one or lose the
// reason on the way.
template <class T>
class TOpened
{
public:
    template <class U>
    TOpened(std::unique_ptr<U> value) : FValue(std::move(value))  // NOLINT(google-explicit-constructor)
    {
        if (!FValue)
            FFailure.SystemText = "nothing was opened, and nothing said why";
    }
    TOpened(TPortFailure failure) : FFailure(std::move(failure)) {}  // NOLINT(google-explicit-constructor)
    // What an open that reports through a failure it was handed gave: the
    // value when there is one, the failure otherwise.
    template <class U>
    TOpened(std::unique_ptr<U> value, TPortFailure failure)
        : TOpened(value ? TOpened(std::move(value)) : TOpened(std::move(failure)))
    {
    }
    template <class U>
    TOpened(TOpened<U>&& other)  // NOLINT(google-explicit-constructor)
        : FFailure(other.Failure()), FValue(other.Take())
    {
    }

    explicit operator bool() const { return FValue != nullptr; }
    T* operator->() const { return FValue.get(); }
    T& operator*() const { return *FValue; }
    // Why nothing was opened (Kind Unknown and no text when something was).
    const TPortFailure& Failure() const { return FFailure; }
    // The thing opened, for its owner; null afterwards, or when nothing was.
    std::unique_ptr<T> Take() { return std::move(FValue); }
    void Close() { FValue.reset(); }

private:
    TPortFailure FFailure;
    std::unique_ptr<T> FValue;
};

// Fills in who may use a device the user was refused: the group only when
// its permission bits let a member read and write, the owner and mode always.
void DescribeDeviceAccess(TPortFailure& failure, unsigned nMode, const std::string& sUser, const std::string& sGroup);

class TSerialPort
{
public:
    virtual ~TSerialPort() = default;
    virtual bool ClearCommError() = 0;
    virtual bool PurgeComm() = 0;
    virtual bool WriteFile(const uint8_t* pData, uint32_t nCount, uint32_t& nWritten) = 0;
    virtual bool ReadFile(uint8_t* pData, uint32_t nCount, uint32_t& nRead) = 0;
    // What the system said of the last call that returned false: Kind Io,
    // or AdapterFault for the errors that stalled or reset USB adapters give,
    // with the system's text. The caller fills in the call.
    virtual TPortFailure LastFailure() const;
    // What the open had to set right for the run to go on (a flag that a
    // killed program left), for the report; "" when nothing.
    virtual std::string OpenNote() const { return ""; }
};

// A Windows port's name as the system knows it, whatever way the user wrote
// it: "COM8" for "com8", "COM8:" and "\\.\COM8".
std::string ComPortKey(const std::string& sName);

// What tells two port names apart as devices: the real path of a device on
// POSIX (a symlink, /dev/serial/by-id/... or a relative path give the device
// itself), the port's key on Windows. The name itself when it cannot be told.
std::string PortIdentity(const std::string& sName);

// One line that names the cause, e.g. "permission denied (open: Permission denied)".
std::string DescribePortFailure(const TPortFailure& failure);

// Opens and configures a port: the port, or why there is none; a failed
// open leaves nothing open. The port's waits, the open's included, end at
// once when cancel is cancelled; the token outlives the port.
using TPortOpen = TOpened<TSerialPort>;
using TPortOpener = std::function<TPortOpen(const std::string& sName, int iBaud, const TCancelToken& cancel)>;

// The platform's port: termios on POSIX, the comm API on Windows.
TPortOpen OpenComPort(const std::string& sName, int iBaud, const TCancelToken& cancel = NeverCancelled());

inline void CloseComPort(std::unique_ptr<TSerialPort>& hPort)
{
    hPort.reset();
}
inline void CloseComPort(TPortOpen& hPort)
{
    hPort.Close();
}
