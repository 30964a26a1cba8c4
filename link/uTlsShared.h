// What both TLS back ends (OpenSSL, Schannel) share: their deadlines, their
// failures and the handshake's two ways of stopping early. Inside link/ only.
#pragma once

#include "uCancel.h"
#include "uSerialPort.h"

#include <chrono>
#include <string>

namespace tls
{

using TSteady = std::chrono::steady_clock;

// Milliseconds until the deadline, 0 once it has passed.
int MsLeft(TSteady::time_point deadline);
// Whether the host the user typed is an IP address (v4, or v6 by its colons)
// rather than a name: the certificate must then name the address.
bool IsAddress(const std::string& sHost);
// A failure of the TLS layer in words.
void Fail(TPortFailure& failure, TPortFailureKind kind, const std::string& sText);
// Whether the handshake must stop before its next wait: cancelled, or out of
// the open's iTimeoutMs; the failure says which.
bool HandshakeStopped(const TCancelToken& cancel, TSteady::time_point deadline, int iTimeoutMs, TPortFailure& failure);

}  // namespace tls
