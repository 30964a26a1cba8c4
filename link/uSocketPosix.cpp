/*
 * Runs non-blocking sockets over the POSIX calls, with a few options of Linux's own. A socket from
 * Open goes through Connect, Send and Receive, and when one of them gives an error that WouldBlock
 * accepts, Wait holds the caller until poll reports the descriptor. Wait and WaitFlag share
 * PollWith, so cancelling and timing out work alike for both. Errors stay in errno, so LastError
 * must be asked before another system call can overwrite it.
 */
#include "link/uSocket.h"
#include "link/uSocketApi.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace sockapi
{

size_t AddressBytes(const std::string& sText, uint8_t (&bytes)[16])
{
    // Only 1 means the text was an address. An IPv4 result fills the first 4 bytes and leaves the
    // other 12 as they were.
    if (inet_pton(AF_INET, sText.c_str(), bytes) == 1)
        return 4;
    return inet_pton(AF_INET6, sText.c_str(), bytes) == 1 ? 16 : 0;
}

namespace
{

using TSteady = std::chrono::steady_clock;

int MsLeft(TSteady::time_point deadline)
{
    // Rounded up, so 0 means that the deadline has really passed: 0.3 ms left gives 1, where
    // rounding down would end the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TSteady::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for fd (events) or the cancel's descriptor, going on after a signal
// with the time that is left.
TReady PollWith(int iFd, short nEvents, int iTimeoutMs, const TEventFlag& cancel, short& nRevents)
{
    // Fixed once, before the loop, so that repeated signals cannot stretch the wait.
    const auto deadline = TSteady::now() + std::chrono::milliseconds(iTimeoutMs);
    for (;;) {
        if (cancel.IsSet())
            return TReady::Cancelled;
        // The second entry starts with revents 0, so the test of p[1] below holds even when poll
        // is given just the first.
        pollfd p[2] = {{iFd, nEvents, 0}, {static_cast<int>(cancel.WakeHandle()), POLLIN, 0}};
        const int ready = poll(p, cancel.WakeHandle() >= 0 ? 2 : 1, MsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return TReady::Failed;
        // Cancel wins over a socket that became ready in the same moment.
        if (p[1].revents || cancel.IsSet())
            return TReady::Cancelled;
        nRevents = p[0].revents;
        // Ready also covers POLLERR and POLLHUP, which poll reports unasked; the caller's next
        // call on the socket then tells what happened.
        return ready == 0 ? TReady::TimedOut : TReady::Yes;
    }
}

}  // namespace

bool Startup()
{
    return true;
}

int LastError()
{
    return errno;
}

bool WouldBlock(int iError)
{
    // EINPROGRESS is a non-blocking connect's usual answer. EINTR is here because a signal says
    // nothing against the connection.
    return iError == EAGAIN || iError == EWOULDBLOCK || iError == EINPROGRESS || iError == EINTR;
}

TPortFailureKind KindOf(int iError)
{
    switch (iError) {
    case ECONNREFUSED:
        return TPortFailureKind::Refused;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
    case EACCES:
    case EPERM:
    case EINVAL:
        return TPortFailureKind::Unreachable;
    // Also what a connection ends with when the keep-alive probes or the user timeout set in Tune
    // run out.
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

std::string ErrorText(int iError)
{
    return std::strerror(iError);
}

std::string LookupErrorText(int iError)
{
    // The lookup has its own error numbers, apart from errno, so ErrorText would give the wrong
    // words for them.
    return gai_strerror(iError);
}

// What Linux answers a connection for: a route of the kind "blackhole"
// gives EINVAL, one of the kind "prohibit" (or a firewall's reject) EACCES
// or EPERM.
std::string RouteText(int iError)
{
    switch (iError) {
    case EINVAL:
        return "the route to the host leads nowhere (a blackhole route)";
    case EACCES:
    case EPERM:
        return "the route to the host is prohibited (a prohibit route or a firewall)";
    case EHOSTUNREACH:
        return "no route to the host";
    case ENETUNREACH:
        return "the network is unreachable";
    default:
        return "";
    }
}

TSock Open(const addrinfo& address)
{
    TSock sock;
    // Both flags are set in the call itself, so no other thread can start a program in between
    // that inherits the descriptor. A failure gives -1, which is just what Valid() tests for.
    sock.Socket = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
    return sock;
}

void Close(TSock& sock)
{
    if (sock.Valid())
        close(static_cast<int>(sock.Socket));
    // Forgotten at once: the system reuses descriptor numbers, and a second close could hit
    // somebody else's.
    sock.Socket = -1;
}

int Connect(TSock& sock, const addrinfo& address)
{
    return connect(static_cast<int>(sock.Socket), address.ai_addr, address.ai_addrlen) == 0 ? 0 : errno;
}

void Tune(TSock& sock)
{
    const int fd = static_cast<int>(sock.Socket);
    // These options count in seconds, so the constants should be whole seconds: 1500 ms would
    // become 1.
    const int on = 1, idle = KeepAliveIdleMs / 1000, interval = KeepAliveIntervalMs / 1000, probes = KeepAliveProbes;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    // Data the server never acknowledges ends the connection as well.
    const unsigned userTimeout = KeepAliveIdleMs + KeepAliveIntervalMs * KeepAliveProbes;
    // In milliseconds, unlike the options above. With an idle time of 10000, an interval of 1000
    // and 3 probes it would be 13000.
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

long Send(TSock& sock, const uint8_t* pData, size_t nCount)
{
    // Without MSG_NOSIGNAL, sending on a connection the peer has closed would raise SIGPIPE and by
    // default end the process; so it is EPIPE, which KindOf turns into ServerClosed.
    return static_cast<long>(send(static_cast<int>(sock.Socket), pData, nCount, MSG_NOSIGNAL));
}

long Receive(TSock& sock, uint8_t* pData, size_t nCount)
{
    // nCount must not be 0, or the 0 returned would look like the end of the connection.
    return static_cast<long>(recv(static_cast<int>(sock.Socket), pData, nCount, 0));
}

void AcknowledgeAtOnce(TSock& sock)
{
    const int quick = 1;
    // Linux can leave this mode again by itself, so one call does not hold for the socket's life.
    setsockopt(static_cast<int>(sock.Socket), IPPROTO_TCP, TCP_QUICKACK, &quick, sizeof quick);
}

TReady Wait(TSock& sock, TWaitFor what, int iTimeoutMs, const TEventFlag& cancel, int* pError)
{
    short revents = 0;
    const TReady ready =
        PollWith(static_cast<int>(sock.Socket), what == TWaitFor::Read ? POLLIN : POLLOUT, iTimeoutMs, cancel, revents);
    // Writable only says that the attempt is over; SO_ERROR says how it ended. After any other
    // outcome *pError is left untouched.
    if (ready == TReady::Yes && what == TWaitFor::Connect && pError) {
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(static_cast<int>(sock.Socket), SOL_SOCKET, SO_ERROR, &error, &size);
        *pError = error;
    }
    return ready;
}

TReady WaitFlag(const TEventFlag& flag, int iTimeoutMs, const TEventFlag& cancel)
{
    // A flag already set wins over cancel; once the wait has begun, cancel comes first.
    if (flag.IsSet())
        return TReady::Yes;
    short revents = 0;
    return PollWith(static_cast<int>(flag.WakeHandle()), POLLIN, iTimeoutMs, cancel, revents);
}

}  // namespace sockapi
