// Who else holds a serial device, on POSIX systems: the UUCP lock files that
// serial programs on Linux leave in /run/lock, and processes that have the
// device open. The exclusive flag of a terminal keeps out only programs that
// open the device after us, and not root; these two catch the others.
#pragma once

#include "link/uSerialPort.h"

#include <memory>
#include <string>
#include <vector>

constexpr const char* DefaultLockDir = "/run/lock";

// The lock file of a device: "LCK.." and the device's name below /dev, with
// "/" turned into "_" (/dev/ttyUSB0 -> LCK..ttyUSB0, /dev/pts/3 -> LCK..pts_3).
std::string LockFilePath(const std::string& sDevice, const std::string& sLockDir);

// The process name of a PID ("" when it is gone or hidden).
std::string ProgramName(int iPid);

// The lock file this process holds for a device; removed by the destructor.
class TPortLock
{
public:
    // Takes the lock; or says which live process holds it. A stale lock (its
    // PID is gone) is removed. A lock directory that is missing or not
    // writable gives a lock that holds nothing: the lock file is a courtesy
    // to other programs, not what keeps this tool's runs apart.
    static TOpened<TPortLock> Acquire(const std::string& sDevice, const std::string& sLockDir = DefaultLockDir);
    ~TPortLock();
    TPortLock(const TPortLock&) = delete;
    TPortLock& operator=(const TPortLock&) = delete;

    const std::string& Path() const { return FPath; }  // "" when nothing was written

private:
    explicit TPortLock(std::string sPath) : FPath(std::move(sPath)) {}
    static std::unique_ptr<TPortLock> AcquireInto(const std::string& sDevice, TPortFailure& failure,
                                                  const std::string& sLockDir);
    std::string FPath;
};

// PIDs of the other processes that have the device open, as far as /proc
// lets this user see. This process is left out, and so is, for a
// pseudo-terminal, a process that holds its master side: that is the device's
// other end, not a competing user. The search never blocks on another file
// system and gives up after iBudgetMs with what it found so far.
// pComplete, when given, tells whether every process was looked at: none
// was skipped for want of time or of the right to read its descriptors.
constexpr int HolderScanBudgetMs = 1000;
std::vector<int> OtherHolders(const std::string& sDevice, const std::string& sProcRoot = "/proc",
                              int iBudgetMs = HolderScanBudgetMs, bool* pComplete = nullptr);

// The PID that holds an flock() on the device, from /proc/locks; 0 for none.
int FlockHolder(const std::string& sDevice, const std::string& sLocks = "/proc/locks");
// kvt500-update or the window: a holder that is another update.
bool IsOurProgram(const std::string& sProgram);
