// A TCP connection to a network serial server: connected within a deadline,
// with TCP_NODELAY (a frame goes out at once) and keep-alive (a connection
// that went silent is noticed in seconds); sends and receives that wait with
// poll() and a deadline. A failure is kept with its cause, as a port's is.
#pragma once

#include "uSerialPort.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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
    // failure kept otherwise.
    virtual bool SendAll(const uint8_t* pData, size_t nCount, int iTimeoutMs) = 0;
    // Waits at most iTimeoutMs for bytes and takes what is there: the
    // count, 0 when none came, -1 when the connection failed or ended.
    virtual int Receive(uint8_t* pData, size_t nCount, int iTimeoutMs) = 0;
    const TPortFailure& Failure() const { return FFailure; }

protected:
    TPortFailure FFailure;
};

// Connects to sHost (a name, an IPv4 address or an IPv6 address without
// brackets) at nPort, trying each address the name has, within iTimeoutMs.
// Null with the failure (HostUnknown, Refused, Unreachable) otherwise.
std::unique_ptr<TSocket> ConnectTcp(const std::string& sHost, int nPort, int iTimeoutMs, TPortFailure& failure);
