#include "uPortLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace
{

// The PID in a lock file: ASCII, right-aligned in ten columns (HDB UUCP); 0
// when the file holds none.
int ReadLockPid(const std::string& sPath)
{
    std::ifstream in(sPath);
    long pid = 0;
    if (!(in >> pid) || pid <= 0 || pid > INT_MAX)
        return 0;
    return static_cast<int>(pid);
}

bool ProcessAlive(int iPid)
{
    return iPid > 0 && (kill(iPid, 0) == 0 || errno == EPERM);
}

// Writes our lock file in one step: a file of our own, then a hard link under
// the lock's name, which fails if another process got there first.
enum class TLinkResult { Taken, Exists, NotPossible };

TLinkResult TryLink(const std::string& sPath, const std::string& sLockDir)
{
    std::string temp = sLockDir + "/LTMP.kvt500." + std::to_string(getpid());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return TLinkResult::NotPossible;
    char text[16];
    int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    bool ok = write(fd, text, static_cast<size_t>(n)) == n;
    ok = close(fd) == 0 && ok;
    TLinkResult result = TLinkResult::NotPossible;
    if (ok) {
        if (link(temp.c_str(), sPath.c_str()) == 0)
            result = TLinkResult::Taken;
        else if (errno == EEXIST)
            result = TLinkResult::Exists;
    }
    unlink(temp.c_str());
    return result;
}

// Pseudo-terminal slaves are /dev/pts/N; N is their index.
int PtyIndex(const std::string& sRealPath)
{
    const std::string prefix = "/dev/pts/";
    if (sRealPath.compare(0, prefix.size(), prefix) != 0)
        return -1;
    char* end = nullptr;
    long n = std::strtol(sRealPath.c_str() + prefix.size(), &end, 10);
    return (end && *end == '\0' && n >= 0) ? static_cast<int>(n) : -1;
}

std::vector<std::string> Entries(const std::string& sDir)
{
    std::vector<std::string> names;
    DIR* dir = opendir(sDir.c_str());
    if (!dir)
        return names;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            names.emplace_back(e->d_name);
    closedir(dir);
    return names;
}

bool AllDigits(const std::string& s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// True when the process holds the master side of pseudo-terminal iIndex.
bool HoldsPtyMaster(const std::string& sPid, int iIndex)
{
    const std::string fdDir = "/proc/" + sPid + "/fd/";
    for (const auto& fd : Entries(fdDir)) {
        char target[PATH_MAX];
        ssize_t n = readlink((fdDir + fd).c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        if (std::strcmp(target, "/dev/ptmx") != 0 && std::strcmp(target, "/dev/pts/ptmx") != 0)
            continue;
        std::ifstream info("/proc/" + sPid + "/fdinfo/" + fd);
        std::string line;
        while (std::getline(info, line))
            if (line.rfind("tty-index:", 0) == 0 && std::atoi(line.c_str() + 10) == iIndex)
                return true;
    }
    return false;
}

}  // namespace

std::string LockFilePath(const std::string& sDevice, const std::string& sLockDir)
{
    std::string name = sDevice;
    char resolved[PATH_MAX];
    if (realpath(sDevice.c_str(), resolved))
        name = resolved;
    if (name.rfind("/dev/", 0) == 0)
        name.erase(0, 5);
    else if (auto slash = name.find_last_of('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    for (char& c : name)
        if (c == '/')
            c = '_';
    return sLockDir + "/LCK.." + name;
}

std::string ProgramName(int iPid)
{
    std::ifstream in("/proc/" + std::to_string(iPid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::unique_ptr<TPortLock> TPortLock::Acquire(const std::string& sDevice, TPortFailure& failure,
                                              const std::string& sLockDir)
{
    const std::string path = LockFilePath(sDevice, sLockDir);
    // Two tries: the second after a stale lock was removed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        switch (TryLink(path, sLockDir)) {
        case TLinkResult::Taken:
            return std::unique_ptr<TPortLock>(new TPortLock(path));
        case TLinkResult::NotPossible:
            return std::unique_ptr<TPortLock>(new TPortLock(""));
        case TLinkResult::Exists:
            break;
        }
        const int pid = ReadLockPid(path);
        if (ProcessAlive(pid)) {
            failure.Kind = TPortFailureKind::InUse;
            failure.Pid = pid;
            failure.Program = ProgramName(pid);
            failure.Call = "lock file " + path;
            return nullptr;
        }
        // A lock without a live owner is left over from a program that died.
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            return std::unique_ptr<TPortLock>(new TPortLock(""));
    }
    failure.Kind = TPortFailureKind::InUse;
    failure.Call = "lock file " + path;
    return nullptr;
}

TPortLock::~TPortLock()
{
    // Only a file that still carries our PID is ours to remove.
    if (!FPath.empty() && ReadLockPid(FPath) == getpid())
        unlink(FPath.c_str());
}

std::vector<int> OtherHolders(const std::string& sDevice)
{
    std::vector<int> holders;
    struct stat device {
    };
    if (stat(sDevice.c_str(), &device) != 0 || !S_ISCHR(device.st_mode))
        return holders;
    char resolved[PATH_MAX];
    const int ptyIndex = realpath(sDevice.c_str(), resolved) ? PtyIndex(resolved) : -1;
    const std::string self = std::to_string(getpid());
    for (const auto& pid : Entries("/proc")) {
        if (!AllDigits(pid) || pid == self)
            continue;
        const std::string fdDir = "/proc/" + pid + "/fd/";
        bool holds = false;
        for (const auto& fd : Entries(fdDir)) {
            struct stat st {
            };
            if (stat((fdDir + fd).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device.st_rdev) {
                holds = true;
                break;
            }
        }
        if (holds && !(ptyIndex >= 0 && HoldsPtyMaster(pid, ptyIndex)))
            holders.push_back(std::atoi(pid.c_str()));
    }
    return holders;
}
