#include "link/uPortLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

namespace
{

// The PID in a lock file: ASCII, right-aligned in ten columns (HDB UUCP), or
// the four bytes of a binary int (the older form); 0 when it holds none.
int ReadLockPid(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() == 4 && text.find_first_not_of(" 0123456789\n") != std::string::npos) {
        int32_t pid = 0;
        std::memcpy(&pid, text.data(), 4);
        return pid > 0 ? pid : 0;
    }
    long pid = std::strtol(text.c_str(), nullptr, 10);
    if (pid <= 0 || pid > INT_MAX)
        return 0;
    return static_cast<int>(pid);
}

// A lock file that holds no PID yet may belong to a program between creating
// and writing it: left alone while it is this young.
constexpr int YoungLockSeconds = 10;

bool YoungLockFile(const std::string& sPath)
{
    struct stat st {
    };
    return stat(sPath.c_str(), &st) == 0 && std::time(nullptr) - st.st_mtime < YoungLockSeconds;
}

bool ProcessAlive(int iPid)
{
    return iPid > 0 && (kill(iPid, 0) == 0 || errno == EPERM);
}

// Writes our lock file in one step: a file of our own, then a hard link under
// the lock's name, which fails if another process got there first. Several
// ports of one process lock side by side, so each attempt writes under a
// name of its own: a shared one would be unlinked under another port's feet.
enum class TLinkResult { Taken, Exists, NoDirectory, Failed };

std::atomic<unsigned> LinkAttempts{0};

TLinkResult TryLink(const std::string& sPath, const std::string& sLockDir, int& iErrno)
{
    const std::string temp =
        sLockDir + "/LTMP.kvt500." + std::to_string(getpid()) + "." + std::to_string(LinkAttempts.fetch_add(1));
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    int fd = open(temp.c_str(), flags, 0644);
    if (fd < 0 && errno == EEXIST) {
        // Left by an earlier process of our PID that died: no live one has it.
        unlink(temp.c_str());
        fd = open(temp.c_str(), flags, 0644);
    }
    if (fd < 0) {
        iErrno = errno;
        // A lock directory that is missing or that we may not write.
        if (iErrno == ENOENT || iErrno == EACCES || iErrno == EPERM || iErrno == EROFS || iErrno == ENOTDIR)
            return TLinkResult::NoDirectory;
        return TLinkResult::Failed;
    }
    char text[16];
    int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    bool ok = write(fd, text, static_cast<size_t>(n)) == n;
    iErrno = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        iErrno = errno;
    }
    TLinkResult result = TLinkResult::Failed;
    if (ok) {
        if (link(temp.c_str(), sPath.c_str()) == 0)
            result = TLinkResult::Taken;
        else if (errno == EEXIST)
            result = TLinkResult::Exists;
        else if (errno == EPERM || errno == EOPNOTSUPP)
            result = TLinkResult::NoDirectory;  // a file system without hard links: no lock files there
        else
            iErrno = errno;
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

std::vector<std::string> Entries(const std::string& sDir, bool* pReadable = nullptr)
{
    std::vector<std::string> names;
    DIR* dir = opendir(sDir.c_str());
    if (pReadable)
        *pReadable = dir != nullptr;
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

TOpened<TPortLock> TPortLock::Acquire(const std::string& sDevice, const std::string& sLockDir)
{
    TPortFailure failure;
    std::unique_ptr<TPortLock> lock = AcquireInto(sDevice, failure, sLockDir);
    return {std::move(lock), std::move(failure)};
}

std::unique_ptr<TPortLock> TPortLock::AcquireInto(const std::string& sDevice, TPortFailure& failure,
                                                  const std::string& sLockDir)
{
    const std::string path = LockFilePath(sDevice, sLockDir);
    auto heldBy = [&](int iPid) {
        failure.Kind = TPortFailureKind::InUse;
        failure.Pid = iPid;
        failure.Program = iPid > 0 ? ProgramName(iPid) : "";
        failure.Call = "lock file " + path;
        return nullptr;
    };
    // Two tries: the second after a stale lock was removed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Another program's lock counts whether or not ours can be written.
        if (access(path.c_str(), F_OK) == 0) {
            const int pid = ReadLockPid(path);
            if (ProcessAlive(pid))
                return heldBy(pid);
            if (pid == 0 && YoungLockFile(path))
                return heldBy(0);
            // A lock without a live owner is left over from a program that died.
            if (unlink(path.c_str()) != 0 && errno != ENOENT)
                return std::unique_ptr<TPortLock>(new TPortLock(""));
        }
        int error = 0;
        switch (TryLink(path, sLockDir, error)) {
        case TLinkResult::Taken:
            return std::unique_ptr<TPortLock>(new TPortLock(path));
        case TLinkResult::NoDirectory:
            // A lock directory we may not write: the lock file is a courtesy
            // to other programs, not what keeps this tool's runs apart.
            return std::unique_ptr<TPortLock>(new TPortLock(""));
        case TLinkResult::Failed:
            // The directory takes files, yet ours could not be made (a full
            // disk, no inodes): the port is not ours to run on unannounced.
            failure.Kind = TPortFailureKind::LockFailed;
            failure.Call = "lock file " + path;
            failure.SystemText = error ? std::strerror(error) : "";
            return nullptr;
        case TLinkResult::Exists:
            break;  // another program got there between the look and the link
        }
    }
    return heldBy(ReadLockPid(path));
}

TPortLock::~TPortLock()
{
    // Only a file that still carries our PID is ours to remove.
    if (!FPath.empty() && ReadLockPid(FPath) == getpid())
        unlink(FPath.c_str());
}

// The search compares the text of each descriptor's link with the device's
// path and never looks at what a link points to: a stat() through a
// descriptor on a stuck network or FUSE mount would hang the open.
std::vector<int> OtherHolders(const std::string& sDevice, const std::string& sProcRoot, int iBudgetMs, bool* pComplete)
{
    std::vector<int> holders;
    if (pComplete)
        *pComplete = false;
    char resolved[PATH_MAX];
    if (!realpath(sDevice.c_str(), resolved))
        return holders;
    bool complete = true;
    const std::string device = resolved;
    const int ptyIndex = PtyIndex(device);
    const std::string self = std::to_string(getpid());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iBudgetMs);
    for (const auto& pid : Entries(sProcRoot)) {
        if (!AllDigits(pid) || pid == self)
            continue;
        if (std::chrono::steady_clock::now() > deadline) {
            complete = false;
            break;  // what was found so far; the exclusive flag and the locks still guard
        }
        const std::string fdDir = sProcRoot + "/" + pid + "/fd/";
        bool holds = false;
        bool readable = true;
        for (const auto& fd : Entries(fdDir, &readable)) {
            char target[PATH_MAX];
            const ssize_t n = readlink((fdDir + fd).c_str(), target, sizeof target - 1);
            if (n > 0 && static_cast<size_t>(n) == device.size() && device.compare(0, device.size(), target, n) == 0) {
                holds = true;
                break;
            }
        }
        // A process that ended during the search holds nothing; one whose
        // descriptors we may not read may hold it.
        if (!readable && access((sProcRoot + "/" + pid).c_str(), F_OK) == 0)
            complete = false;
        if (holds && !(ptyIndex >= 0 && HoldsPtyMaster(pid, ptyIndex)))
            holders.push_back(std::atoi(pid.c_str()));
    }
    if (pComplete)
        *pComplete = complete;
    return holders;
}

int FlockHolder(const std::string& sDevice, const std::string& sLocks)
{
    struct stat st {
    };
    if (stat(sDevice.c_str(), &st) != 0)
        return 0;
    char node[64];
    std::snprintf(node, sizeof node, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::ifstream in(sLocks);
    std::string line;
    // "1: FLOCK  ADVISORY  WRITE 4711 00:05:1234 0 EOF"
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, kind, mode, access, inode;
        long pid = 0;
        if (fields >> id >> kind >> mode >> access >> pid >> inode && kind == "FLOCK" && inode == node)
            return static_cast<int>(pid);
    }
    return 0;
}

bool IsOurProgram(const std::string& sProgram)
{
    return sProgram == "kvt500-update" || sProgram == "kvt500_up_date";
}
