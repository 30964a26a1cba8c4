// One update per COM port on Windows. Not every driver refuses a second open
// of a port (wine's does not, nor do some virtual-port drivers), so each
// update holds a named lock for its port that a second one finds: a named
// shared memory block that carries the holder's PID, in this session's
// namespace.
#pragma once

#include "link/uSerialPort.h"

#include <memory>
#include <string>

// "Local\kvt500_up_date.port.COM7": the name of a port's lock, the same for
// "COM7", "com7" and "\\.\COM7".
std::wstring ComPortLockName(const std::string& sPort);

class TComPortLock
{
public:
    // The lock of sPort; or who holds it, when another update does.
    static TOpened<TComPortLock> Acquire(const std::string& sPort);
    ~TComPortLock();
    TComPortLock(const TComPortLock&) = delete;
    TComPortLock& operator=(const TComPortLock&) = delete;

private:
    TComPortLock(void* hMapping, void* pView) : FMapping(hMapping), FView(pView) {}
    static std::unique_ptr<TComPortLock> AcquireInto(const std::string& sPort, TPortFailure& failure);
    void* FMapping;
    void* FView;
};

// The program's file name of a PID ("" when it cannot be read).
std::string ProcessProgramName(unsigned long nPid);
