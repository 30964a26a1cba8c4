// A byte stream to a network serial server: a TCP connection (here), or TLS
// over one. The TCP connection is made within a deadline, address by
// address, with TCP_NODELAY (a frame goes out at once) and keep-alive (a
// connection that went silent is noticed in seconds); its sends and receives
// wait with deadlines and end at once on the run's cancel. A failure is kept
// with its cause, as a port's is.
#pragma once

#include "link/uCancel.h"
#include "link/uSerialPort.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The keep-alive: the first probe after this much silence, then one a
// KeepAliveIntervalMs, and the connection is given up after KeepAliveProbes
// without an answer.
constexpr int KeepAliveIdleMs = 5000;
constexpr int KeepAliveIntervalMs = 2000;
constexpr int KeepAliveProbes = 3;

class TSocket
{
public:
    virtual ~TSocket() = default;
    // Sends every byte, waiting at most iTimeoutMs for room; false with the
    // failure kept otherwise (a cancel: Kind Cancelled).
    virtual bool SendAll(const uint8_t* pData, size_t nCount, int iTimeoutMs) = 0;
    // Waits at most iTimeoutMs for bytes and takes what is there: the
    // count, 0 when none came (or the run was cancelled), -1 when the
    // connection failed or ended. With 0 it takes what is there without a
    // wait of any kind.
    virtual int Receive(uint8_t* pData, size_t nCount, int iTimeoutMs) = 0;
    // Acknowledges what came at once instead of after the system's delay: a
    // server that holds small packets until the last one is acknowledged
    // (Nagle's rule) then sends the rest of an answer a delay sooner.
    virtual void AcknowledgeAtOnce() {}
    const TPortFailure& Failure() const { return FFailure; }
    // What a secured connection agreed on ("TLSv1.3 TLS_AES_256_GCM_SHA384,
    // the certificate of ..."), for the trace; "" for a plain one.
    virtual std::string Session() const { return ""; }

protected:
    TPortFailure FFailure;
};

// One address a name stands for, as the system's lookup gives it.
struct TAddress {
    int Family = 0;
    int SockType = 0;
    int Protocol = 0;
    std::string Bytes;  // the sockaddr
    bool V6() const;
    static int FamilyV4();
    static int FamilyV6();
};

// How a host's name becomes its addresses: the system's lookup, or a test's.
// Returns 0 with the addresses, or the lookup's error. It may block for as
// long as the system's resolver takes: it runs on a thread of its own, and
// a cancel leaves it behind.
using TLookup = std::function<int(const std::string& sHost, int nPort, std::vector<TAddress>& addresses)>;
int SystemLookup(const std::string& sHost, int nPort, std::vector<TAddress>& addresses);

// The order the addresses are tried in: IPv6 and IPv4 in turn, each family
// in the order the system gave (RFC 8305's idea, kept simple).
std::vector<TAddress> InterleavedFamilies(const std::vector<TAddress>& addresses);

// Connects to sHost (a name, an IPv4 address or an IPv6 address without
// brackets) at nPort within iTimeoutMs: each address gets an equal share of
// what is left, so one that drops packets does not hide one that answers.
// The connection, or the failure (HostUnknown, Refused, Unreachable,
// Cancelled).
TOpened<TSocket> ConnectTcp(const std::string& sHost, int nPort, int iTimeoutMs, const TCancelToken& cancel,
                            const TLookup& lookup = SystemLookup);
