#include "link/uSocket.h"

#include "link/uSocketApi.h"
#include "link/uThread.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <chrono>
#include <mutex>

namespace
{

using TSteady = std::chrono::steady_clock;

int MsLeft(TSteady::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TSteady::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void Fail(TPortFailure& failure, TPortFailureKind kind, const char* sCall, const std::string& sText)
{
    failure.Kind = kind;
    failure.Call = sCall;
    failure.SystemText = sText;
}

void Cancelled(TPortFailure& failure, const char* sCall)
{
    Fail(failure, TPortFailureKind::Cancelled, sCall, "cancelled");
}

class TTcpSocket : public TSocket
{
public:
    TTcpSocket(sockapi::TSock sock, const TCancelToken& cancel) : FSock(sock), FCancel(cancel) {}
    ~TTcpSocket() override { sockapi::Close(FSock); }

    bool SendAll(const uint8_t* pData, size_t nCount, int iTimeoutMs) override
    {
        const auto deadline = TSteady::now() + std::chrono::milliseconds(iTimeoutMs);
        while (nCount > 0) {
            const long n = sockapi::Send(FSock, pData, nCount);
            if (n > 0) {
                pData += n;
                nCount -= static_cast<size_t>(n);
                continue;
            }
            const int error = sockapi::LastError();
            if (n < 0 && !sockapi::WouldBlock(error))
                return Failed("send", error);
            switch (sockapi::Wait(FSock, sockapi::TWaitFor::Write, MsLeft(deadline), FCancel)) {
            case sockapi::TReady::Yes:
                continue;
            case sockapi::TReady::Cancelled:
                Cancelled(FFailure, "send");
                return false;
            case sockapi::TReady::TimedOut:
                Fail(FFailure, TPortFailureKind::ConnectionSilent, "send", "the server takes no more data");
                return false;
            case sockapi::TReady::Failed:
                return Failed("poll", sockapi::LastError());
            }
        }
        return true;
    }

    int Receive(uint8_t* pData, size_t nCount, int iTimeoutMs) override
    {
        // The socket does not block: a look at what is there needs no poll.
        if (iTimeoutMs > 0) {
            switch (sockapi::Wait(FSock, sockapi::TWaitFor::Read, iTimeoutMs, FCancel)) {
            case sockapi::TReady::Yes:
                break;
            case sockapi::TReady::TimedOut:
            case sockapi::TReady::Cancelled:
                return 0;
            case sockapi::TReady::Failed:
                Failed("poll", sockapi::LastError());
                return -1;
            }
        }
        const long n = sockapi::Receive(FSock, pData, nCount);
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0) {
            Fail(FFailure, TPortFailureKind::ServerClosed, "recv", "the connection was closed");
            return -1;
        }
        const int error = sockapi::LastError();
        if (sockapi::WouldBlock(error))
            return 0;
        Failed("recv", error);
        return -1;
    }

    void AcknowledgeAtOnce() override { sockapi::AcknowledgeAtOnce(FSock); }

private:
    bool Failed(const char* sCall, int iError)
    {
        Fail(FFailure, sockapi::KindOf(iError), sCall, sockapi::ErrorText(iError));
        return false;
    }

    sockapi::TSock FSock;
    const TCancelToken& FCancel;
};

// A lookup on a thread of its own: the system's resolver cannot be
// interrupted, so a cancel leaves it to end in its own time, and whatever
// it finds then is dropped with this state.
struct TLookupState {
    std::mutex Lock;
    int Result = -1;
    std::vector<TAddress> Addresses;
    TEventFlag Done;
};

// The addresses, or the failure (a cancel included); -1 when the lookup
// could not even start.
bool Resolve(const std::string& sHost, int nPort, TSteady::time_point deadline, const TCancelToken& cancel,
             const TLookup& lookup, std::vector<TAddress>& addresses, TPortFailure& failure)
{
    auto state = std::make_shared<TLookupState>();
    const bool started = StartDetachedThread([state, sHost, nPort, lookup] {
        std::vector<TAddress> found;
        const int result = lookup(sHost, nPort, found);
        std::lock_guard<std::mutex> guard(state->Lock);
        state->Result = result;
        state->Addresses = std::move(found);
        state->Done.Set();
    });
    if (!started) {
        Fail(failure, TPortFailureKind::HostUnknown, "getaddrinfo", "no thread for the name lookup");
        return false;
    }
    switch (sockapi::WaitFlag(state->Done, MsLeft(deadline), cancel)) {
    case sockapi::TReady::Yes:
        break;
    case sockapi::TReady::Cancelled:
        Cancelled(failure, "getaddrinfo");
        return false;
    default:
        Fail(failure, TPortFailureKind::HostUnknown, "getaddrinfo", "the name lookup took too long");
        return false;
    }
    std::lock_guard<std::mutex> guard(state->Lock);
    if (state->Result != 0) {
        Fail(failure, TPortFailureKind::HostUnknown, "getaddrinfo", sockapi::LookupErrorText(state->Result));
        return false;
    }
    addresses = std::move(state->Addresses);
    return true;
}

// One address within its share of the time: the socket, or invalid with
// the error (ETIMEDOUT's kind when the share ran out).
sockapi::TSock ConnectOne(const TAddress& address, int iShareMs, const TCancelToken& cancel, int& iError,
                          bool& bCancelled)
{
    addrinfo a{};
    a.ai_family = address.Family;
    a.ai_socktype = address.SockType;
    a.ai_protocol = address.Protocol;
    a.ai_addr = reinterpret_cast<sockaddr*>(const_cast<char*>(address.Bytes.data()));
    a.ai_addrlen = static_cast<decltype(a.ai_addrlen)>(address.Bytes.size());
    sockapi::TSock sock = sockapi::Open(a);
    if (!sock.Valid()) {
        iError = sockapi::LastError();
        return sock;
    }
    iError = sockapi::Connect(sock, a);
    if (iError != 0 && sockapi::WouldBlock(iError)) {
        int result = 0;
        switch (sockapi::Wait(sock, sockapi::TWaitFor::Connect, iShareMs, cancel, &result)) {
        case sockapi::TReady::Yes:
            iError = result;
            break;
        case sockapi::TReady::Cancelled:
            bCancelled = true;
            break;
        case sockapi::TReady::TimedOut:
            iError = -1;  // no answer in its share
            break;
        case sockapi::TReady::Failed:
            iError = sockapi::LastError();
            break;
        }
    }
    if (iError != 0 || bCancelled)
        sockapi::Close(sock);
    return sock;
}

}  // namespace

bool TAddress::V6() const
{
    return Family == AF_INET6;
}

int TAddress::FamilyV4()
{
    return AF_INET;
}

int TAddress::FamilyV6()
{
    return AF_INET6;
}

int SystemLookup(const std::string& sHost, int nPort, std::vector<TAddress>& addresses)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int found = getaddrinfo(sHost.c_str(), std::to_string(nPort).c_str(), &hints, &list);
    if (found != 0)
        return found;
    for (const addrinfo* a = list; a; a = a->ai_next)
        addresses.push_back({a->ai_family, a->ai_socktype, a->ai_protocol,
                             std::string(reinterpret_cast<const char*>(a->ai_addr), a->ai_addrlen)});
    freeaddrinfo(list);
    return 0;
}

std::vector<TAddress> InterleavedFamilies(const std::vector<TAddress>& addresses)
{
    std::vector<TAddress> v6, v4, order;
    for (const auto& a : addresses)
        (a.V6() ? v6 : v4).push_back(a);
    // The family the system put first goes first.
    const bool sixFirst = !addresses.empty() && addresses.front().V6();
    std::vector<TAddress>& first = sixFirst ? v6 : v4;
    std::vector<TAddress>& second = sixFirst ? v4 : v6;
    for (size_t i = 0; i < std::max(v6.size(), v4.size()); ++i) {
        if (i < first.size())
            order.push_back(first[i]);
        if (i < second.size())
            order.push_back(second[i]);
    }
    return order;
}

namespace
{

std::unique_ptr<TSocket> ConnectInto(const std::string& sHost, int nPort, int iTimeoutMs, const TCancelToken& cancel,
                                     TPortFailure& failure, const TLookup& lookup)
{
    if (!sockapi::Startup()) {
        Fail(failure, TPortFailureKind::Io, "WSAStartup", "the system has no sockets");
        return nullptr;
    }
    const auto deadline = TSteady::now() + std::chrono::milliseconds(iTimeoutMs);
    std::vector<TAddress> addresses;
    if (!Resolve(sHost, nPort, deadline, cancel, lookup, addresses, failure))
        return nullptr;
    addresses = InterleavedFamilies(addresses);
    int error = -1;
    for (size_t i = 0; i < addresses.size() && MsLeft(deadline) > 0; ++i) {
        const int share = MsLeft(deadline) / static_cast<int>(addresses.size() - i);
        bool cancelled = false;
        int tried = 0;
        sockapi::TSock sock = ConnectOne(addresses[i], std::max(1, share), cancel, tried, cancelled);
        if (cancelled) {
            Cancelled(failure, "connect");
            return nullptr;
        }
        if (sock.Valid()) {
            sockapi::Tune(sock);
            sockapi::AcknowledgeAtOnce(sock);
            return std::make_unique<TTcpSocket>(sock, cancel);
        }
        // A refusal or an unreachable network says more than a time-out.
        if (tried != -1 || error == -1)
            error = tried;
    }
    if (cancel.Cancelled()) {
        Cancelled(failure, "connect");
        return nullptr;
    }
    if (error == -1) {
        // No answer to the connection at all: the host is not reached.
        Fail(failure, TPortFailureKind::Unreachable, "connect", "no answer to the connection");
        return nullptr;
    }
    const TPortFailureKind kind = sockapi::KindOf(error);
    const std::string route = sockapi::RouteText(error);
    Fail(failure, kind == TPortFailureKind::ConnectionSilent ? TPortFailureKind::Unreachable : kind, "connect",
         route.empty() ? sockapi::ErrorText(error) : route);
    return nullptr;
}

}  // namespace

TOpened<TSocket> ConnectTcp(const std::string& sHost, int nPort, int iTimeoutMs, const TCancelToken& cancel,
                            const TLookup& lookup)
{
    TPortFailure failure;
    std::unique_ptr<TSocket> socket = ConnectInto(sHost, nPort, iTimeoutMs, cancel, failure, lookup);
    return {std::move(socket), std::move(failure)};
}
