/*
 * Runs non-blocking sockets over Winsock, where each TSock pairs the socket with an event. Startup
 * has to succeed before the other calls. When a call gives an error that WouldBlock accepts, Wait
 * ties the event to the kind of readiness wanted and sleeps on it together with the cancel's
 * handle. Wait and WaitFlag both end in WaitHandles, which decides between ready, cancelled, timed
 * out and failed.
 */
#include "link/uSocket.h"
#include "link/uSocketApi.h"

#include "link/uWideText.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <mstcpip.h>

#include <mutex>

#ifndef SIO_TCP_SET_ACK_FREQUENCY
// For headers that do not name this control code.
#define SIO_TCP_SET_ACK_FREQUENCY _WSAIOW(IOC_VENDOR, 23)
#endif

namespace sockapi
{

size_t AddressBytes(const std::string& sText, uint8_t (&bytes)[16])
{
    if (InetPtonA(AF_INET, sText.c_str(), bytes) == 1)
        return 4;
    return InetPtonA(AF_INET6, sText.c_str(), bytes) == 1 ? 16 : 0;
}

namespace
{

SOCKET Native(const TSock& sock)
{
    return static_cast<SOCKET>(sock.Socket);
}

// Waits for one handle, or for the cancel's event.
TReady WaitHandles(HANDLE hWhat, int iTimeoutMs, const TEventFlag& cancel)
{
    if (cancel.IsSet())
        return TReady::Cancelled;
    HANDLE handles[2] = {hWhat, reinterpret_cast<HANDLE>(cancel.WakeHandle())};
    // Without a handle to wake it, cancel is noticed only before and after the wait, not during
    // it.
    const DWORD count = cancel.WakeHandle() != -1 ? 2 : 1;
    // The timeout must not be negative: -1 would become INFINITE.
    const DWORD r = WaitForMultipleObjects(count, handles, FALSE, static_cast<DWORD>(iTimeoutMs));
    // When both handles are signalled the system reports the lower index, the awaited one, so the
    // flag is asked again to let cancel win.
    if (r == WAIT_OBJECT_0 + 1 || cancel.IsSet())
        return TReady::Cancelled;
    if (r == WAIT_OBJECT_0)
        return TReady::Yes;
    return r == WAIT_TIMEOUT ? TReady::TimedOut : TReady::Failed;
}

}  // namespace

bool Startup()
{
    static std::once_flag started;
    static bool ok = false;
    // Threads that come in together wait here until the first has finished, so none reads ok too
    // early. A failure is remembered as well, and not tried again.
    std::call_once(started, [] {
        WSADATA data;
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return ok;
}

int LastError()
{
    return WSAGetLastError();
}

bool WouldBlock(int iError)
{
    // WSAEWOULDBLOCK is what a non-blocking connect gives here while it is on its way, where POSIX
    // has EINPROGRESS.
    return iError == WSAEWOULDBLOCK || iError == WSAEINPROGRESS || iError == WSAEINTR;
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
    case WSAEACCES:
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

std::string ErrorText(int iError)
{
    return SystemErrorText(static_cast<unsigned long>(iError));
}

std::string LookupErrorText(int iError)
{
    // Lookup errors are ordinary Winsock codes here, so the system's message table serves for
    // both.
    return SystemErrorText(static_cast<unsigned long>(iError));
}

std::string RouteText(int iError)
{
    switch (iError) {
    case WSAEACCES:
        return "the route to the host is prohibited (a firewall)";
    case WSAEHOSTUNREACH:
        return "no route to the host";
    case WSAENETUNREACH:
        return "the network is unreachable";
    default:
        return "";
    }
}

TSock Open(const addrinfo& address)
{
    TSock sock;
    const SOCKET s = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    // sock is still in its initial state, so the caller sees an invalid socket.
    if (s == INVALID_SOCKET)
        return sock;
    const WSAEVENT event = WSACreateEvent();
    if (event == WSA_INVALID_EVENT) {
        // A socket without an event could not be waited for, so it is given up too and the caller
        // gets both or neither.
        closesocket(s);
        return sock;
    }
    u_long nonBlocking = 1;
    // Needed before the first Wait: Connect comes earlier and would otherwise block until the
    // attempt is over.
    ioctlsocket(s, FIONBIO, &nonBlocking);
    sock.Socket = static_cast<intptr_t>(s);
    sock.Event = reinterpret_cast<intptr_t>(event);
    return sock;
}

void Close(TSock& sock)
{
    if (sock.Valid())
        closesocket(Native(sock));
    if (sock.Event != -1)
        WSACloseEvent(reinterpret_cast<WSAEVENT>(sock.Event));
    // Both handles go back to -1, so a second Close does nothing.
    sock = TSock{};
}

int Connect(TSock& sock, const addrinfo& address)
{
    return connect(Native(sock), address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0 ? 0 : WSAGetLastError();
}

void Tune(TSock& sock)
{
    const SOCKET s = Native(sock);
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // On, then the idle time and the interval, both in milliseconds. The structure has no place
    // for KeepAliveProbes, so the number of probes stays the system's.
    tcp_keepalive values{1, KeepAliveIdleMs, KeepAliveIntervalMs};
    DWORD returned = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
}

long Send(TSock& sock, const uint8_t* pData, size_t nCount)
{
    const int n = send(Native(sock), reinterpret_cast<const char*>(pData), static_cast<int>(nCount), 0);
    // Brings the result to the -1 that callers test for on either platform.
    return n == SOCKET_ERROR ? -1 : n;
}

long Receive(TSock& sock, uint8_t* pData, size_t nCount)
{
    const int n = recv(Native(sock), reinterpret_cast<char*>(pData), static_cast<int>(nCount), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

// Windows 10 has it; elsewhere the call fails and nothing changes. Once is
// enough: it holds for the socket's life.
void AcknowledgeAtOnce(TSock& sock)
{
    DWORD every = 1;
    DWORD returned = 0;
    WSAIoctl(Native(sock), SIO_TCP_SET_ACK_FREQUENCY, &every, sizeof every, nullptr, 0, &returned, nullptr, nullptr);
}

// The socket's event is told what to signal for each wait: data or the
// end of the connection for a read, room after a send that would block, the
// connection's result.
TReady Wait(TSock& sock, TWaitFor what, int iTimeoutMs, const TEventFlag& cancel, int* pError)
{
    // FD_CLOSE is in the first two masks so that a peer that hangs up ends the wait instead of
    // letting it run to its timeout.
    const long mask = what == TWaitFor::Read    ? FD_READ | FD_CLOSE
                      : what == TWaitFor::Write ? FD_WRITE | FD_CLOSE
                                                : FD_CONNECT;
    const WSAEVENT event = reinterpret_cast<WSAEVENT>(sock.Event);
    // Each call replaces the mask of the one before, so a socket can serve one kind of wait at a
    // time.
    if (WSAEventSelect(Native(sock), event, mask) != 0)
        return TReady::Failed;
    // What is there already (data, or the end of the connection) is taken
    // at once: not every implementation signals the event for it again when
    // the socket is selected anew (wine does not).
    if (what == TWaitFor::Read) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(Native(sock), &readable);
        timeval now{0, 0};
        // A zero timeout makes this a look, not a wait. Winsock ignores the first argument.
        if (select(0, &readable, nullptr, nullptr, &now) > 0) {
            WSANETWORKEVENTS happened{};
            // Resets the event and clears its record, which a signal for this same data would
            // otherwise leave set for the next wait.
            WSAEnumNetworkEvents(Native(sock), event, &happened);
            return cancel.IsSet() ? TReady::Cancelled : TReady::Yes;
        }
    }
    const TReady ready = WaitHandles(event, iTimeoutMs, cancel);
    WSANETWORKEVENTS happened{};
    // Done after every outcome, a timeout too: the event stays signalled until it is reset, and a
    // leftover signal would end the next wait at once. It also fetches the connection's result.
    WSAEnumNetworkEvents(Native(sock), event, &happened);
    if (ready == TReady::Yes && what == TWaitFor::Connect && pError)
        *pError = happened.iErrorCode[FD_CONNECT_BIT];
    return ready;
}

TReady WaitFlag(const TEventFlag& flag, int iTimeoutMs, const TEventFlag& cancel)
{
    if (flag.IsSet())
        return TReady::Yes;
    // No socket is involved, so there are no network events to choose or to clear.
    return WaitHandles(reinterpret_cast<HANDLE>(flag.WakeHandle()), iTimeoutMs, cancel);
}

}  // namespace sockapi
