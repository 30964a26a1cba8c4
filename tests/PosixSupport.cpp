/*
 * Forks a child that opens the device and then sleeps until killed. One byte through a pipe tells
 * the waiting constructor whether the open succeeded.
 */
#include "tests/PosixSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

TPortHolder::TPortHolder(const std::string& sPath, int iCloseInChild)
{
    int ready[2];
    if (pipe(ready) != 0)
        return;
    FPid = fork();
    if (FPid == 0) {
        if (iCloseInChild >= 0)
            close(iCloseInChild);
        int fd = open(sPath.c_str(), O_RDWR | O_NOCTTY);
        [[maybe_unused]] ssize_t n = write(ready[1], fd >= 0 ? "y" : "n", 1);
        pause();
        _exit(0);
    }
    // With our write end closed, a child that dies before reporting gives end of file below, not
    // an endless read.
    close(ready[1]);
    char c = 0;
    FHolds = FPid > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
}

void TPortHolder::Stop()
{
    if (FPid > 0) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
    // Makes a repeated Stop, such as the destructor's, do nothing.
    FPid = -1;
    FHolds = false;
}
