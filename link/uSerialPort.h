// The serial port as the device link sees it: one open, configured port for
// one run, and the four operations of an exchange. Closing is the
// destructor, so a port is closed on every path out of a run.
//
// Contracts of the blocking calls:
// - WriteFile sends all nCount bytes or stops after WriteTotalTimeoutMultiplierMs
//   per byte; nWritten tells how many went out. false only when the OS call failed.
// - ReadFile waits until nCount bytes have arrived or ReadTotalTimeoutConstantMs
//   + ReadTotalTimeoutMultiplierMs * nCount have passed since the call, and
//   returns what arrived in nRead (0 included). A time-out is not a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

constexpr int ReadTotalTimeoutConstantMs = 200;
constexpr int ReadTotalTimeoutMultiplierMs = 1;
constexpr int WriteTotalTimeoutMultiplierMs = 1;
constexpr int DriverQueueBytes = 1000;

inline int ReadTimeoutMs(uint32_t nCount)
{
    return ReadTotalTimeoutConstantMs + ReadTotalTimeoutMultiplierMs * static_cast<int>(nCount);
}

class TSerialPort
{
public:
    virtual ~TSerialPort() = default;
    virtual bool ClearCommError() = 0;
    virtual bool PurgeComm() = 0;
    virtual bool WriteFile(const uint8_t* pData, uint32_t nCount, uint32_t& nWritten) = 0;
    virtual bool ReadFile(uint8_t* pData, uint32_t nCount, uint32_t& nRead) = 0;
};

// Opens and configures a port; null is the invalid handle. A failed open
// leaves nothing open.
using TPortOpener = std::function<std::unique_ptr<TSerialPort>(const std::string& sName, int iBaud)>;

// The platform's port: termios on POSIX, the comm API on Windows.
std::unique_ptr<TSerialPort> OpenComPort(const std::string& sName, int iBaud);

inline void CloseComPort(std::unique_ptr<TSerialPort>& hPort)
{
    hPort.reset();
}
