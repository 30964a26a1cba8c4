#include "link/uProcess.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace
{

constexpr int SlotsPerChunk = 64;
constexpr size_t PathBytes = 512;

// A slot is published by its descriptor (release) after its path is
// written, so that a signal handler reading the descriptor (acquire) sees
// the path whole.
struct TCleanupSlot {
    std::atomic<int> Fd{-1};
    char LockPath[PathBytes];
};

// As many ports as a run opens at once: chunks of slots, each added by the
// registering thread before it is linked in (release), and never freed, so
// that a signal handler can walk the chain (acquire) without a lock.
struct TCleanupChunk {
    TCleanupSlot Slots[SlotsPerChunk];
    bool Claimed[SlotsPerChunk] = {};  // under ChunkLock
    std::atomic<TCleanupChunk*> Next{nullptr};
};

TCleanupChunk FirstChunk;
std::mutex ChunkLock;

// The PID in a lock file, in its text or its binary form; -1 when unreadable.
// Only read(2) and plain arithmetic: safe in a signal handler.
long LockFilePid(const char* sPath)
{
    const int fd = open(sPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buf[32];
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    if (n == 4) {
        int pid = 0;
        std::memcpy(&pid, buf, 4);
        return pid;
    }
    long pid = 0;
    bool digits = false;
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] >= '0' && buf[i] <= '9') {
            pid = pid * 10 + (buf[i] - '0');
            digits = true;
        } else if (digits) {
            break;
        }
    }
    return digits ? pid : -1;
}

}  // namespace

void EnsureStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open() takes the lowest free descriptor: this one.
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

int RegisterPortCleanup(int iFd, const char* sLockPath)
{
    std::lock_guard<std::mutex> guard(ChunkLock);
    int base = 0;
    for (TCleanupChunk* chunk = &FirstChunk;; chunk = chunk->Next.load(std::memory_order_acquire)) {
        for (int i = 0; i < SlotsPerChunk; ++i) {
            if (chunk->Claimed[i])
                continue;
            chunk->Claimed[i] = true;
            TCleanupSlot& slot = chunk->Slots[i];
            std::strncpy(slot.LockPath, sLockPath ? sLockPath : "", PathBytes - 1);
            slot.LockPath[PathBytes - 1] = '\0';
            slot.Fd.store(iFd, std::memory_order_release);
            return base + i;
        }
        base += SlotsPerChunk;
        if (!chunk->Next.load(std::memory_order_acquire))
            chunk->Next.store(new TCleanupChunk, std::memory_order_release);
    }
}

void UnregisterPortCleanup(int iSlot)
{
    if (iSlot < 0)
        return;
    std::lock_guard<std::mutex> guard(ChunkLock);
    TCleanupChunk* chunk = &FirstChunk;
    for (int n = iSlot / SlotsPerChunk; n > 0 && chunk; --n)
        chunk = chunk->Next.load(std::memory_order_acquire);
    if (!chunk)
        return;
    chunk->Slots[iSlot % SlotsPerChunk].Fd.store(-1, std::memory_order_release);
    chunk->Claimed[iSlot % SlotsPerChunk] = false;
}

void RunPortCleanup()
{
    for (TCleanupChunk* chunk = &FirstChunk; chunk; chunk = chunk->Next.load(std::memory_order_acquire))
        for (auto& slot : chunk->Slots) {
            const int fd = slot.Fd.load(std::memory_order_acquire);
            if (fd < 0)
                continue;
            ioctl(fd, TIOCNXCL);
            if (slot.LockPath[0] != '\0' && LockFilePid(slot.LockPath) == static_cast<long>(getpid()))
                unlink(slot.LockPath);
        }
}
