/*
 * Opens a TCP connection and moves bytes over it on a non-blocking descriptor, so that poll() with
 * a time limit does the waiting instead of connect, send or recv. ConnectTcp resolves the name,
 * hands the addresses to ConnectOne in turn under one shared deadline, sets the keep-alive and
 * gives the descriptor to a TPosixSocket, which closes it when destroyed. System errors pass
 * through KindOf into a TPortFailure: the caller's own while connecting, the socket's FFailure
 * afterwards.
 */
#include "uSocket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace
{

using TSteady = std::chrono::steady_clock;

// Never negative: poll() takes a negative time-out as a wait without end, so a deadline already
// past must give 0.
int MsLeft(TSteady::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TSteady::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// ETIMEDOUT is how the keep-alive and the user time-out end an open connection, hence
// ConnectionSilent; ConnectTcp turns that kind into Unreachable.
TPortFailureKind KindOf(int iErrno)
{
    switch (iErrno) {
    case ECONNREFUSED:
        return TPortFailureKind::Refused;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
        return TPortFailureKind::Unreachable;
    case ETIMEDOUT:
        return TPortFailureKind::ConnectionSilent;
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
        return TPortFailureKind::ServerClosed;
    default:
        return TPortFailureKind::Io;
    }
}

void Fail(TPortFailure& failure, TPortFailureKind kind, const char* sCall, const std::string& sText)
{
    failure.Kind = kind;
    failure.Call = sCall;
    failure.SystemText = sText;
}

class TPosixSocket : public TSocket
{
public:
    explicit TPosixSocket(int iFd) : FFd(iFd) {}
    ~TPosixSocket() override { close(FFd); }

    bool SendAll(const uint8_t* pData, size_t nCount, int iTimeoutMs) override
    {
        const auto deadline = TSteady::now() + std::chrono::milliseconds(iTimeoutMs);
        while (nCount > 0) {
            // Without MSG_NOSIGNAL, sending on a connection the server has closed would raise
            // SIGPIPE, which by default ends the process; now it comes back as EPIPE.
            const ssize_t n = send(FFd, pData, nCount, MSG_NOSIGNAL);
            if (n > 0) {
                // send may take only a part: of 10 bytes with 4 taken, the next round offers the
                // remaining 6.
                pData += n;
                nCount -= static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return Failed("send", errno);
            pollfd p{FFd, POLLOUT, 0};
            // The deadline covers the whole call, not each wait. A poll cut short by a signal
            // gives -1, not 0, and the loop just tries send again.
            if (MsLeft(deadline) == 0 || poll(&p, 1, MsLeft(deadline)) == 0) {
                Fail(FFailure, TPortFailureKind::ConnectionSilent, "send", "the server takes no more data");
                return false;
            }
        }
        return true;
    }

    int Receive(uint8_t* pData, size_t nCount, int iTimeoutMs) override
    {
        pollfd p{FFd, POLLIN, 0};
        const int ready = poll(&p, 1, iTimeoutMs);
        // A signal ended the wait: reported as no data, so 0 can come before iTimeoutMs has
        // passed.
        if (ready < 0 && errno == EINTR)
            return 0;
        if (ready <= 0)
            return ready == 0 ? 0 : (Failed("poll", errno), -1);
        const ssize_t n = recv(FFd, pData, nCount, 0);
        // The answer to an answer comes at once: a server that waits for
        // our acknowledgement before it sends the rest of an echo (Nagle's
        // rule) would otherwise wait out our delayed one, every exchange.
        const int quick = 1;
        // Linux does not keep this option set for good, so it is set again after each recv.
        setsockopt(FFd, IPPROTO_TCP, TCP_QUICKACK, &quick, sizeof quick);
        if (n > 0)
            return static_cast<int>(n);
        // On a stream, 0 bytes means the server ended its side. nCount must be above 0, or an
        // empty request would look the same.
        if (n == 0) {
            Fail(FFailure, TPortFailureKind::ServerClosed, "recv", "the connection was closed");
            return -1;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return 0;
        Failed("recv", errno);
        return -1;
    }

private:
    // Returns false so that SendAll can pass it on directly; Receive ignores the result and gives
    // -1.
    bool Failed(const char* sCall, int iErrno)
    {
        Fail(FFailure, KindOf(iErrno), sCall, std::strerror(iErrno));
        return false;
    }

    int FFd;
};

void KeepAlive(int iFd)
{
    // These options count whole seconds: 5000 and 2000 ms become 5 and 2. A constant under 1000
    // would become 0, which is no valid value.
    const int on = 1, idle = KeepAliveIdleMs / 1000, interval = KeepAliveIntervalMs / 1000, probes = KeepAliveProbes;
    setsockopt(iFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(iFd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(iFd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(iFd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(iFd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    // Data the server never acknowledges ends the connection as well.
    const unsigned userTimeout = KeepAliveIdleMs + KeepAliveIntervalMs * KeepAliveProbes;
    // This one is in milliseconds: 5000 + 2000 * 3 = 11000, the same 11 seconds after which
    // unanswered probes end a silent connection.
    setsockopt(iFd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

// One address, within the deadline; the descriptor or -1 with errno set.
int ConnectOne(const addrinfo& a, TSteady::time_point deadline)
{
    const int fd = socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
    if (fd < 0)
        return -1;
    if (connect(fd, a.ai_addr, a.ai_addrlen) == 0)
        return fd;
    if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        const int ready = poll(&p, 1, MsLeft(deadline));
        // Stands when poll times out. A refused connection also becomes writable, so only SO_ERROR
        // tells success (0) from failure.
        int error = ETIMEDOUT;
        socklen_t size = sizeof error;
        if (ready > 0)
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error == 0)
            return fd;
        errno = error;
    }
    // close may change errno, which the caller reads as the reason.
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}

}  // namespace

std::unique_ptr<TSocket> ConnectTcp(const std::string& sHost, int nPort, int iTimeoutMs, TPortFailure& failure)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int found = getaddrinfo(sHost.c_str(), std::to_string(nPort).c_str(), &hints, &list);
    if (found != 0) {
        Fail(failure, TPortFailureKind::HostUnknown, "getaddrinfo", gai_strerror(found));
        return nullptr;
    }
    const auto deadline = TSteady::now() + std::chrono::milliseconds(iTimeoutMs);
    // Reported when no time is left to try even one address; otherwise the last address tried sets
    // it.
    int error = ETIMEDOUT;
    int fd = -1;
    for (const addrinfo* a = list; a && fd < 0 && MsLeft(deadline) > 0; a = a->ai_next) {
        fd = ConnectOne(*a, deadline);
        if (fd < 0)
            error = errno;
    }
    freeaddrinfo(list);
    if (fd < 0) {
        const TPortFailureKind kind = KindOf(error);
        // No answer to the connection at all: the host is not reached.
        Fail(failure, kind == TPortFailureKind::ConnectionSilent ? TPortFailureKind::Unreachable : kind, "connect",
             std::strerror(error));
        return nullptr;
    }
    KeepAlive(fd);
    return std::make_unique<TPosixSocket>(fd);
}
