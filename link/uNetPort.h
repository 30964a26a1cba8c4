// A logger behind a network serial server: "rfc2217://HOST:PORT" (the
// server's line set and driven over Telnet COM-PORT-OPTION) or
// "socket://HOST:PORT" (raw bytes on the server's own line settings). The
// port keeps the contract of a local one; what the network adds to every
// exchange is measured and added to each read's deadline.
#pragma once

#include "link/uDone.h"
#include "link/uSerialPort.h"

#include <memory>
#include <string>

enum class TNetScheme { Rfc2217, Socket };

struct TNetPortName {
    TNetScheme Scheme = TNetScheme::Rfc2217;
    bool Tls = false;  // rfc2217+tls://, socket+tls://
    std::string Host;  // without the brackets of an IPv6 address
    int Port = 0;
    // "rfc2217+tls://host:4001" as it is written again from its parts.
    std::string Text() const;
};

// Any name with "://" is meant as a network port.
bool IsNetPortName(const std::string& sName);
// Done when sName is a network port name, with its parts in name; otherwise
// what is wrong with it, in words.
TDone ParseNetPortName(const std::string& sName, TNetPortName& name);
// What tells two network ports apart: the host, without case, and the port.
std::string NetPortKey(const TNetPortName& name);

// The time a network adds to an exchange, from the connection's set-up and
// the exchanges themselves (RFC 6298's estimate, with at least half the
// round trip as margin): a read waits this much longer than on a local
// line, at most MaxNetAllowanceMs.
constexpr int MaxNetAllowanceMs = 3000;
class TRoundTrip
{
public:
    void Add(int iMs);
    int AllowanceMs() const;
    int Samples() const { return FSamples; }
    int SmoothedMs() const { return static_cast<int>(FSmoothed); }

private:
    double FSmoothed = 0;
    double FVariation = 0;
    int FSamples = 0;
};

// How long a connection and the server's answer to COM-PORT-OPTION may take.
constexpr int NetConnectTimeoutMs = 10000;
constexpr int ComPortAnswerMs = 3000;

class TTrace;
struct TTlsOptions;

// Connects (over TLS for a +tls scheme, with tls's certificates; the
// handshake counts against the open's deadline), and for rfc2217:// sets
// the server's line: the port, or why there is none. With a trace, every
// byte on the connection and each read's deadline are written to it.
TPortOpen OpenNetPort(const TNetPortName& name, int iBaud, const TCancelToken& cancel = NeverCancelled(),
                      std::shared_ptr<TTrace> trace = nullptr, const TTlsOptions* tls = nullptr);
