/*
 * Carries the TCP connection over Winsock, with non-blocking sockets and select() doing the
 * waiting. ConnectTcp starts Winsock, resolves the host, tries the addresses through ConnectOne
 * until one connects or the deadline passes, sets the options in KeepAlive and wraps the socket in
 * a TWinSocket, which closes it when destroyed. Winsock reports errors through WSAGetLastError,
 * not errno; KindOf sorts them into failure kinds and SystemErrorText supplies the wording.
 */
#include "uSocket.h"

#include "uWideText.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <mstcpip.h>

#include <chrono>
#include <mutex>

namespace
{

using TSteady = std::chrono::steady_clock;

// Never below 0, so that a deadline already past makes WaitFor look once and return, instead of
// handing select a negative time.
int MsLeft(TSteady::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TSteady::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

TPortFailureKind KindOf(int iError)
{
    switch (iError) {
    case WSAECONNREFUSED:
        return TPortFailureKind::Refused;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
    case WSAEHOSTDOWN:
        return TPortFailureKind::Unreachable;
    case WSAETIMEDOUT:
        return TPortFailureKind::ConnectionSilent;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETRESET:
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

// Waits until the socket can be read (bWrite false) or written; false on time-out.
bool WaitFor(SOCKET s, bool bWrite, int iTimeoutMs, fd_set* pErrors = nullptr)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // select wants seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval wait{iTimeoutMs / 1000, (iTimeoutMs % 1000) * 1000};
    // Winsock reports a failed connect in the exception set, not in the write set, so ConnectOne
    // asks for it.
    if (pErrors) {
        FD_ZERO(pErrors);
        FD_SET(s, pErrors);
    }
    // Windows ignores the first argument. A failing select gives -1 and counts as not ready, like
    // a time-out. With pErrors the result is also true when only the error set fired, so the
    // caller must look into that set.
    return select(0, bWrite ? nullptr : &set, bWrite ? &set : nullptr, pErrors, &wait) > 0;
}

class TWinSocket : public TSocket
{
public:
    explicit TWinSocket(SOCKET s) : FSocket(s) {}
    ~TWinSocket() override { closesocket(FSocket); }

    bool SendAll(const uint8_t* pData, size_t nCount, int iTimeoutMs) override
    {
        const auto deadline = TSteady::now() + std::chrono::milliseconds(iTimeoutMs);
        while (nCount > 0) {
            const int n = send(FSocket, reinterpret_cast<const char*>(pData), static_cast<int>(nCount), 0);
            if (n > 0) {
                // send may accept only a part: of 300 bytes with 200 taken, the next round offers
                // the last 100.
                pData += n;
                nCount -= static_cast<size_t>(n);
                continue;
            }
            // Read at once, before another Winsock call can replace it.
            const int error = WSAGetLastError();
            if (error != WSAEWOULDBLOCK) {
                Fail(FFailure, KindOf(error), "send", SystemErrorText(error));
                return false;
            }
            // One deadline for the whole call, however many partial sends it takes.
            if (MsLeft(deadline) == 0 || !WaitFor(FSocket, true, MsLeft(deadline))) {
                Fail(FFailure, TPortFailureKind::ConnectionSilent, "send", "the server takes no more data");
                return false;
            }
        }
        return true;
    }

    int Receive(uint8_t* pData, size_t nCount, int iTimeoutMs) override
    {
        // A connection that was closed or reset also counts as readable, so it gets past this wait
        // and recv tells what happened.
        if (!WaitFor(FSocket, false, iTimeoutMs))
            return 0;
        const int n = recv(FSocket, reinterpret_cast<char*>(pData), static_cast<int>(nCount), 0);
        if (n > 0)
            return n;
        // The server ended its side. nCount must be above 0, or an empty request would look the
        // same.
        if (n == 0) {
            Fail(FFailure, TPortFailureKind::ServerClosed, "recv", "the connection was closed");
            return -1;
        }
        const int error = WSAGetLastError();
        // The socket was reported readable but holds nothing now: no data, not a failure.
        if (error == WSAEWOULDBLOCK)
            return 0;
        Fail(FFailure, KindOf(error), "recv", SystemErrorText(error));
        return -1;
    }

private:
    SOCKET FSocket;
};

#ifndef SIO_TCP_SET_ACK_FREQUENCY
// Defined only when the SDK headers in use do not have the name.
#define SIO_TCP_SET_ACK_FREQUENCY _WSAIOW(IOC_VENDOR, 23)
#endif

void KeepAlive(SOCKET s)
{
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // Switched on, then the idle time and the interval, both in milliseconds here. The structure
    // has no field for a number of probes, so the system's own count applies.
    tcp_keepalive values{1, KeepAliveIdleMs, KeepAliveIntervalMs};
    DWORD returned = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
    // Every segment acknowledged at once: a server that waits for our
    // acknowledgement before it sends the rest of an echo (Nagle's rule)
    // would otherwise wait out a delayed one, every exchange. Windows 10
    // has it; elsewhere the call fails and nothing changes.
    DWORD every = 1;
    WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &every, sizeof every, nullptr, 0, &returned, nullptr, nullptr);
}

// One address, within the deadline; the socket or INVALID_SOCKET with the error.
SOCKET ConnectOne(const addrinfo& a, TSteady::time_point deadline, int& iError)
{
    SOCKET s = socket(a.ai_family, a.ai_socktype, a.ai_protocol);
    if (s == INVALID_SOCKET) {
        iError = WSAGetLastError();
        return s;
    }
    u_long nonBlocking = 1;
    // Set before connect, which would otherwise block for as long as the system likes, whatever
    // the deadline.
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) == 0)
        return s;
    iError = WSAGetLastError();
    // The normal case: the attempt is under way. Any other error is final for this address and
    // stays in iError.
    if (iError == WSAEWOULDBLOCK) {
        fd_set errors;
        if (WaitFor(s, true, MsLeft(deadline), &errors) && !FD_ISSET(s, &errors))
            return s;
        // After a time-out select leaves the error set empty, so WSAETIMEDOUT stands; after a
        // refusal s is in the set and SO_ERROR gives the real cause.
        int error = WSAETIMEDOUT;
        int size = sizeof error;
        if (FD_ISSET(s, &errors))
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
        iError = error;
    }
    closesocket(s);
    return INVALID_SOCKET;
}

}  // namespace

std::unique_ptr<TSocket> ConnectTcp(const std::string& sHost, int nPort, int iTimeoutMs, TPortFailure& failure)
{
    static std::once_flag started;
    // Winsock must be started before getaddrinfo. call_once does it one time a process, and
    // threads that connect together wait until it is done.
    std::call_once(started, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int found = getaddrinfo(sHost.c_str(), std::to_string(nPort).c_str(), &hints, &list);
    if (found != 0) {
        Fail(failure, TPortFailureKind::HostUnknown, "getaddrinfo", SystemErrorText(found));
        return nullptr;
    }
    const auto deadline = TSteady::now() + std::chrono::milliseconds(iTimeoutMs);
    // Stands when the time is gone before an address was tried, as with iTimeoutMs 0.
    int error = WSAETIMEDOUT;
    SOCKET s = INVALID_SOCKET;
    for (const addrinfo* a = list; a && s == INVALID_SOCKET && MsLeft(deadline) > 0; a = a->ai_next)
        s = ConnectOne(*a, deadline, error);
    freeaddrinfo(list);
    if (s == INVALID_SOCKET) {
        const TPortFailureKind kind = KindOf(error);
        // A connect that timed out never had a connection that could fall silent, so it is told as
        // Unreachable.
        Fail(failure, kind == TPortFailureKind::ConnectionSilent ? TPortFailureKind::Unreachable : kind, "connect",
             SystemErrorText(error));
        return nullptr;
    }
    KeepAlive(s);
    return std::make_unique<TWinSocket>(s);
}
