/*
 * Reaches the history's files through POSIX calls: an flock on a separate lock file orders the
 * writers, and the data itself is appended in place or written beside and renamed over. Both ways
 * of writing end in the same helper, which writes, flushes and closes the descriptor; a new name
 * or a rename lasts only once its folder is synced too, so callers do that last. Readers open the
 * file without the lock, and a rename leaves them on the old one. Failures travel as text built
 * from errno, which must be read before another call changes it.
 */
#include "run/history/uHistory.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

std::string DefaultHistoryFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    // Only an absolute path counts: unset, empty or relative ("state") falls through to HOME.
    if (state && *state == '/')
        return std::string(state) + "/kvt500_up_date";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/state/kvt500_up_date";
}

std::string ComputerName()
{
    char name[256] = {};
    // The last byte stays zero, so a name that fills the buffer still ends; a failed call leaves
    // "".
    gethostname(name, sizeof name - 1);
    return name;
}

std::string UserName()
{
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // The name points into the local buffer and is copied into the returned string before that
    // goes. An account without an entry is told by its number.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
        return entry.pw_name;
    return std::to_string(getuid());
}

long ProcessId()
{
    return static_cast<long>(getpid());
}

bool ProcessAlive(long nPid)
{
    // Signal 0 delivers nothing and only tests for the process. EPERM means it exists but belongs
    // to another user. Zero and negative numbers would address process groups, hence the first
    // test.
    return nPid > 0 && (kill(static_cast<pid_t>(nPid), 0) == 0 || errno == EPERM);
}

// Another process holds the lock only while it writes a line, or while a
// trim takes what came meanwhile and renames: a short wait in small steps,
// bounded, so that a stopped process never holds a run's end for longer.
THistoryLock::THistoryLock(const std::string& sPath, int iWaitMs, TMode mode)
{
    const int fd = open(sPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        FError = sPath + ": " + std::strerror(errno);
        return;
    }
    const int how = mode == TMode::Exclusive ? LOCK_EX : LOCK_SH;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iWaitMs);
    // An flock belongs to this one open of the file, so the trim's thread and a writer in the same
    // process shut each other out just as two processes do. The deadline is checked after a failed
    // try, so a wait of 0 still tries once.
    while (flock(fd, how | LOCK_NB) != 0) {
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
    // Closing the descriptor lets the lock go. The lock file stays, so that all who come later
    // lock the same one.
    if (FHandle >= 0)
        close(static_cast<int>(FHandle));
}

bool THistoryLock::ReadCount(uint64_t& nRecords, uint64_t& nBytes) const
{
    char text[64] = {};
    // A lock file just created is empty and reads 0 bytes: no count, and the caller counts the
    // records itself.
    if (FHandle < 0 || pread(static_cast<int>(FHandle), text, sizeof text - 1, 0) <= 0)
        return false;
    return std::sscanf(text, "%" SCNu64 " %" SCNu64, &nRecords, &nBytes) == 2;
}

void THistoryLock::WriteCount(uint64_t nRecords, uint64_t nBytes) const
{
    if (FHandle < 0)
        return;
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%" PRIu64 " %" PRIu64 "\n", nRecords, nBytes);
    // Not made durable: a count that a crash lost is counted again. Its
    // line end ends it, whatever was longer before.
    if (pwrite(static_cast<int>(FHandle), text, static_cast<size_t>(n), 0) == n &&
        ftruncate(static_cast<int>(FHandle), n) != 0)
        return;
}

int64_t FileBytes(const std::string& sPath)
{
    struct stat st {
    };
    // Any failure of stat gives -1, not only a missing file.
    return stat(sPath.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

std::string FileIdentity(const std::string& sPath)
{
    struct stat st {
    };
    if (stat(sPath.c_str(), &st) != 0)
        return "";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

THeldFile::THeldFile(const std::string& sPath) : FHandle(open(sPath.c_str(), O_RDONLY | O_CLOEXEC))
{
    struct stat st {
    };
    // Asked of the open descriptor, not the path, so identity and text come from one file even if
    // another is renamed over the path meanwhile.
    if (FHandle < 0 || fstat(static_cast<int>(FHandle), &st) != 0)
        return;
    FIdentity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    char buffer[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t n = pread(static_cast<int>(FHandle), buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        if (n == 0)
            break;
        FText.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    // Reached only at the file's end; after a read error the text is partial and Read() stays
    // false.
    FRead = true;
}

THeldFile::~THeldFile()
{
    if (FHandle >= 0)
        close(static_cast<int>(FHandle));
}

bool ReadBytes(const std::string& sPath, uint64_t nOffset, uint64_t nCount, std::string& sBytes)
{
    sBytes.clear();
    const int fd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file counts as read, with no bytes.
    if (fd < 0)
        return errno == ENOENT;
    sBytes.resize(nCount);
    uint64_t done = 0;
    while (done < nCount) {
        const ssize_t n = pread(fd, sBytes.data() + done, nCount - done, static_cast<off_t>(nOffset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    // Cut to what came: 10 bytes asked for at offset 95 of a 100-byte file give 5.
    sBytes.resize(done);
    close(fd);
    return true;
}

bool ReadWhole(const std::string& sPath, std::string& sText)
{
    sText.clear();
    const int fd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sText.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

namespace
{

// Returns "" on success. A short write goes on from where it stopped.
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

// Owns iFd and closes it on every path. The first failure is the one told; one from close counts
// only when the writing went well.
TDone Written(int iFd, const std::string& sPath, const std::string& sText)
{
    if (iFd < 0)
        return TDone::Not(sPath + ": " + std::strerror(errno));
    std::string why = WriteAll(iFd, sText);
    if (close(iFd) != 0 && why.empty())
        why = std::strerror(errno);
    if (!why.empty())
        return TDone::Not(sPath + ": " + why);
    return {};
}

}  // namespace

TDone AppendDurably(const std::string& sPath, const std::string& sText, bool& bCreated)
{
    int fd = open(sPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    bCreated = fd < 0 && errno == ENOENT;
    // Opened without O_CREAT first, since that flag would hide whether the file was there.
    if (bCreated)
        fd = open(sPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    return Written(fd, sPath, sText);
}

TDone WriteDurably(const std::string& sPath, const std::string& sText)
{
    return Written(open(sPath.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0600), sPath, sText);
}

TDone RenameOver(const std::string& sFrom, const std::string& sTo)
{
    if (rename(sFrom.c_str(), sTo.c_str()) != 0)
        return TDone::Not(sTo + ": " + std::strerror(errno));
    return {};
}

void SyncFolder(const std::string& sFolder)
{
    // The parent of a bare file name is "", which means the current folder.
    const int fd = open(sFolder.empty() ? "." : sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

void RemoveFile(const std::string& sPath)
{
    unlink(sPath.c_str());
}
