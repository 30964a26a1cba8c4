// What both TLS back ends (OpenSSL, Schannel) share: their deadlines, their
// failures and the handshake's two ways of stopping early. Inside link/ only.
#pragma once

#include "link/uCancel.h"
#include "link/uSerialPort.h"
#include "link/uSocket.h"

#include <chrono>
#include <string>

struct TTlsOptions;

namespace tls
{

using TSteady = std::chrono::steady_clock;

// Milliseconds until the deadline, 0 once it has passed.
int MsLeft(TSteady::time_point deadline);
// Whether the host the user typed is an IP address as inet_pton takes it (a
// dotted quad, or IPv6) rather than a name: the certificate must then name
// the address.
bool IsAddress(const std::string& sHost);
// The dotted quad that a resolver reads from a short or numeric IPv4 form
// (127.1, 2130706433, 0x7f.0.0.1, 0177.1); "" when sHost is no such form.
std::string ShortAddressInFull(const std::string& sHost);
// Whether the certificate can be checked against sHost as typed: a short
// address form is connected to as an address but would be checked as a name,
// so it is refused with the address in full.
bool CheckableHost(const std::string& sHost, TPortFailure& failure);
// Why a session ended when the server asked to renegotiate it.
constexpr const char* RenegotiationText =
    "the server asked to renegotiate the TLS session, which is refused: the session was ended";
// A failure of the TLS layer in words.
void Fail(TPortFailure& failure, TPortFailureKind kind, const std::string& sText);
// A back end's session over a connection, its handshake still to come.
class TSessionSocket : public TSocket
{
public:
    // The handshake with sHost within iTimeoutMs: false with the failure.
    virtual bool Start(const std::string& sHost, const TTlsOptions& options, int iTimeoutMs, TPortFailure& failure) = 0;
};
// The back end's session over tcp (OpenSSL on POSIX, Schannel on Windows).
std::unique_ptr<TSessionSocket> NewSession(std::unique_ptr<TSocket> tcp, const TCancelToken& cancel);
// Whether the handshake must stop before its next wait: cancelled, or out of
// the open's iTimeoutMs; the failure says which.
bool HandshakeStopped(const TCancelToken& cancel, TSteady::time_point deadline, int iTimeoutMs, TPortFailure& failure);

}  // namespace tls
