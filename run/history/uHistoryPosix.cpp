#include "uHistory.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

std::string DefaultHistoryFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/')
        return std::string(state) + "/kvt500_up_date";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/state/kvt500_up_date";
}

std::string ComputerName()
{
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

std::string UserName()
{
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
        return entry.pw_name;
    return std::to_string(getuid());
}

// Another process holds the lock only while it writes a line: a short wait
// in small steps, bounded, so that a stopped process never holds a run's
// end for longer.
THistoryLock::THistoryLock(const std::string& sPath, int iWaitMs)
{
    const int fd = open(sPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        FError = sPath + ": " + std::strerror(errno);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iWaitMs);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            FError = sPath + ": " + std::strerror(errno);
            close(fd);
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            FError = "another program held the history for " + std::to_string(iWaitMs / 1000) + " s";
            close(fd);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FHandle = fd;
}

THistoryLock::~THistoryLock()
{
    if (FHandle >= 0)
        close(static_cast<int>(FHandle));
}

namespace
{

std::string WriteAll(int iFd, const std::string& sText)
{
    size_t done = 0;
    while (done < sText.size()) {
        const ssize_t n = write(iFd, sText.data() + done, sText.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::strerror(errno);
        done += static_cast<size_t>(n);
    }
    return fdatasync(iFd) == 0 ? "" : std::strerror(errno);
}

}  // namespace

std::string AppendDurably(const std::string& sPath, const std::string& sText)
{
    const int fd = open(sPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return sPath + ": " + std::strerror(errno);
    std::string why = WriteAll(fd, sText);
    if (close(fd) != 0 && why.empty())
        why = std::strerror(errno);
    return why.empty() ? "" : sPath + ": " + why;
}

std::string ReplaceDurably(const std::string& sPath, const std::string& sText)
{
    const std::string temporary = sPath + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return temporary + ": " + std::strerror(errno);
    std::string why = WriteAll(fd, sText);
    close(fd);
    if (why.empty() && rename(temporary.c_str(), sPath.c_str()) != 0)
        why = std::strerror(errno);
    if (!why.empty())
        unlink(temporary.c_str());
    return why.empty() ? "" : sPath + ": " + why;
}
