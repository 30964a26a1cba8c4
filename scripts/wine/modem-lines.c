/* Test-only, for the Windows end-to-end run under wine: a pseudo-terminal
 * has no modem lines, so the modem ioctls that wine's EscapeCommFunction and
 * SetCommState use fail on it. Loaded with LD_PRELOAD into wine, this gives
 * every pseudo-terminal a DTR and RTS state of its own and writes each change
 * to $KVT_MODEM_LOG ("DTR=1 RTS=0"), so that the test can check the order.
 * Real devices are passed through untouched; the product's code is not
 * changed by it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

static int Lines[1024];

static int IsPty(int fd)
{
    char link[64], target[256];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return 0;
    target[n] = 0;
    return strncmp(target, "/dev/pts/", 9) == 0;
}

static void Log(int fd)
{
    const char* path = getenv("KVT_MODEM_LOG");
    FILE* f = path ? fopen(path, "a") : NULL;
    if (!f)
        return;
    fprintf(f, "DTR=%d RTS=%d\n", (Lines[fd] & TIOCM_DTR) != 0, (Lines[fd] & TIOCM_RTS) != 0);
    fclose(f);
}

int ioctl(int fd, unsigned long request, ...)
{
    static int (*real)(int, unsigned long, ...) = NULL;
    if (!real)
        real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    const int modem = request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
    if (!modem || fd < 0 || fd >= 1024 || !IsPty(fd))
        return real(fd, request, arg);
    int* value = (int*)arg;
    const int before = Lines[fd];
    if (request == TIOCMGET)
        *value = Lines[fd];
    else if (request == TIOCMSET)
        Lines[fd] = *value & (TIOCM_DTR | TIOCM_RTS);
    else if (request == TIOCMBIS)
        Lines[fd] |= *value & (TIOCM_DTR | TIOCM_RTS);
    else
        Lines[fd] &= ~*value;
    if (request != TIOCMGET && Lines[fd] != before)
        Log(fd);
    return 0;
}
