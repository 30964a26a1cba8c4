// Test helpers that need a POSIX host (fork, pseudo-terminals).
#pragma once

#include <sys/types.h>

#include <string>

// Another program that keeps a device open, as a terminal program would:
// a child process that has opened sPath when the constructor returns, and is
// killed by Stop or the destructor. iCloseInChild is a descriptor of ours
// that the child must not hold (a pty's master would make it the device's
// other end, not a competing user).
class TPortHolder
{
public:
    explicit TPortHolder(const std::string& sPath, int iCloseInChild = -1);
    ~TPortHolder() { Stop(); }
    TPortHolder(const TPortHolder&) = delete;
    TPortHolder& operator=(const TPortHolder&) = delete;

    bool Holds() const { return FHolds; }
    pid_t Pid() const { return FPid; }
    void Stop();

private:
    pid_t FPid = -1;
    bool FHolds = false;
};
