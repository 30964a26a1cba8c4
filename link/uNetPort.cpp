#include "link/uNetPort.h"

#include "link/uSocket.h"
#include "link/uTelnet.h"
#include "link/uTls.h"
#include "link/uTrace.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <deque>
#include <optional>
#include <utility>

namespace
{

using TSteady = std::chrono::steady_clock;

int MsBetween(TSteady::time_point from, TSteady::time_point to)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

int MsLeft(TSteady::time_point deadline)
{
    return std::max(0, MsBetween(TSteady::now(), deadline));
}

// The wire time of nCount bytes at iBaud, a millisecond short of it and
// never rounded up: how long to rest before the last of them can be there.
int RestMs(uint32_t nCount, int iBaud)
{
    if (iBaud <= 0)
        return 0;
    const int64_t ms = static_cast<int64_t>(nCount) * BitsPerByte * 1000 / iBaud;
    return static_cast<int>(std::max<int64_t>(0, ms - 1));
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Whether sText is a port number, which then goes into iPort.
TDone PortNumber(const std::string& sText, int& iPort)
{
    if (sText.empty())
        return TDone::Not("no port number after the host");
    if (!std::all_of(sText.begin(), sText.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return TDone::Not("the port \"" + sText + "\" is not a number");
    if (sText.size() > 5 || std::stoi(sText) < 1 || std::stoi(sText) > 65535)
        return TDone::Not("the port " + sText + " is not between 1 and 65535");
    iPort = std::stoi(sText);
    return {};
}

}  // namespace

bool IsNetPortName(const std::string& sName)
{
    return sName.find("://") != std::string::npos;
}

TDone ParseNetPortName(const std::string& sName, TNetPortName& name)
{
    const size_t mark = sName.find("://");
    if (mark == std::string::npos)
        return TDone::Not("no scheme: write rfc2217://HOST:PORT or socket://HOST:PORT");
    std::string scheme = Lower(sName.substr(0, mark));
    // "+tls" as in git+ssh://: the same protocol inside a TLS session.
    name.Tls = scheme.size() > 4 && scheme.compare(scheme.size() - 4, 4, "+tls") == 0;
    if (name.Tls)
        scheme.resize(scheme.size() - 4);
    if (scheme == "rfc2217")
        name.Scheme = TNetScheme::Rfc2217;
    else if (scheme == "socket")
        name.Scheme = TNetScheme::Socket;
    else
        return TDone::Not("unknown scheme \"" + sName.substr(0, mark) +
                          "://\": use rfc2217://, socket://, rfc2217+tls:// or socket+tls://");
    const std::string rest = sName.substr(mark + 3);
    std::string port;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos)
            return TDone::Not("the IPv6 address has no closing \"]\"");
        name.Host = rest.substr(1, close - 1);
        if (close + 1 >= rest.size() || rest[close + 1] != ':')
            return TDone::Not("no port number after the host");
        port = rest.substr(close + 2);
    } else {
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos)
            return TDone::Not("no port number after the host");
        name.Host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (name.Host.find(':') != std::string::npos)
            return TDone::Not("an IPv6 address goes in brackets: [" + name.Host + "]:" + port);
    }
    if (name.Host.empty())
        return TDone::Not("no host before the port");
    return PortNumber(port, name.Port);
}

std::string TNetPortName::Text() const
{
    const std::string host = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
    return std::string(Scheme == TNetScheme::Rfc2217 ? "rfc2217" : "socket") + (Tls ? "+tls" : "") + "://" + host +
           ":" + std::to_string(Port);
}

std::string NetPortKey(const TNetPortName& name)
{
    return Lower(name.Host) + ":" + std::to_string(name.Port);
}

void TRoundTrip::Add(int iMs)
{
    const double sample = std::max(0, iMs);
    if (FSamples++ == 0) {
        FSmoothed = sample;
        FVariation = sample / 2;
        return;
    }
    FVariation = 0.75 * FVariation + 0.25 * std::fabs(FSmoothed - sample);
    FSmoothed = 0.875 * FSmoothed + 0.125 * sample;
}

// RFC 6298's smoothed time and four variations, but never less than half
// the smoothed time again: a steady link has no variation left, and one
// slow answer on it must not cost a repeated line. A longer deadline costs
// nothing while the logger answers; only a silent logger waits it out.
int TRoundTrip::AllowanceMs() const
{
    const double margin = std::max(4 * FVariation, FSmoothed / 2);
    return std::min(MaxNetAllowanceMs, static_cast<int>(std::ceil(FSmoothed + margin)));
}

namespace
{

// A TLS record's header: handshake (22) or alert (21), version 3.x.
bool IsTlsRecord(const uint8_t* pBytes, size_t nCount)
{
    return nCount >= 3 && (pBytes[0] == 0x15 || pBytes[0] == 0x16) && pBytes[1] == 0x03 && pBytes[2] <= 0x04;
}

// A TLS 1.2 ClientHello as servers of today answer it (with their hello,
// or an alert): the common ECDHE and DHE suites with AES-GCM and ChaCha20,
// the curves and signatures that go with them; no name, no session.
constexpr uint8_t TlsProbeHello[] = {
    0x16, 0x03, 0x01, 0x00, 0x61,  // record: handshake, 97 bytes
    0x01, 0x00, 0x00, 0x5D,        // ClientHello, 93 bytes
    0x03, 0x03,                    // TLS 1.2
    // random: "kvt500 probe for TLS on a plain!"
    0x6B, 0x76, 0x74, 0x35, 0x30, 0x30, 0x20, 0x70, 0x72, 0x6F, 0x62, 0x65, 0x20, 0x66, 0x6F, 0x72, 0x20, 0x54, 0x4C,
    0x53, 0x20, 0x6F, 0x6E, 0x20, 0x61, 0x20, 0x70, 0x6C, 0x61, 0x69, 0x6E, 0x21,
    0x00,                                                                    // no session
    0x00, 0x10, 0xC0, 0x2B, 0xC0, 0x2F, 0xC0, 0x2C, 0xC0, 0x30, 0xCC, 0xA9,  // 8 suites
    0xCC, 0xA8, 0x00, 0x9E, 0x00, 0x9F,                                      //
    0x01, 0x00,                                                              // no compression
    0x00, 0x24,                                                              // extensions, 36 bytes
    0x00, 0x0A, 0x00, 0x08, 0x00, 0x06, 0x00, 0x1D, 0x00, 0x17, 0x00, 0x18,  // groups: x25519, P-256, P-384
    0x00, 0x0B, 0x00, 0x02, 0x01, 0x00,                                      // point formats: uncompressed
    0x00, 0x0D, 0x00, 0x0E, 0x00, 0x0C, 0x04, 0x03, 0x05, 0x03, 0x08, 0x04,  // signatures: ECDSA, RSA-PSS,
    0x08, 0x05, 0x04, 0x01, 0x05, 0x01,                                      // RSA with SHA-256 and -384
};

// The server spoke (or closed) within iWaitMs after the connection, with
// the failure that tells it.
bool SpeaksFirst(TSocket& socket, int iWaitMs, TPortFailure& failure)
{
    uint8_t bytes[64];
    const int n = socket.Receive(bytes, sizeof bytes, iWaitMs);
    if (n < 0) {
        failure = socket.Failure();
        return true;
    }
    if (n == 0)
        return false;
    failure.Kind = TPortFailureKind::TlsNotSpoken;
    failure.Call = "TLS";
    failure.SystemText = n >= 2 && bytes[0] == telnet::Iac && bytes[1] >= telnet::Will && bytes[1] <= telnet::Dont
                             ? "it opened with a Telnet negotiation, as a plain RFC 2217 port does"
                             : "it spoke first, as a plain port does";
    return true;
}

class TNetPort : public TSerialPort
{
public:
    TNetPort(std::unique_ptr<TSocket> socket, const TNetPortName& name, int iBaud, const TCancelToken& cancel,
             std::shared_ptr<TTrace> trace)
        : FSocket(std::move(socket)),
          FNet(name),
          FRfc2217(name.Scheme == TNetScheme::Rfc2217),
          FTls(name.Tls),
          FBaud(iBaud),
          FCancel(cancel),
          FTrace(std::move(trace)),
          FName(name.Text())
    {
    }

    // The server's line for rfc2217://; nothing to do for a raw socket.
    bool SetUp(TPortFailure& failure);

    bool ClearCommError() override { return !FFailed; }
    bool PurgeComm() override;
    bool WriteFile(const uint8_t* pData, uint32_t nCount, uint32_t& nWritten) override;
    bool ReadFile(uint8_t* pData, uint32_t nCount, uint32_t& nRead) override;
    TPortFailure LastFailure() const override { return FProtocolFailure ? *FProtocolFailure : FSocket->Failure(); }

    TRoundTrip RoundTrip;

private:
    bool Send(const std::string& sBytes);
    // Takes what the socket has within iTimeoutMs into FInput: the bytes
    // received, -1 when the connection failed.
    int Take(int iTimeoutMs);
    // Takes everything that is there without waiting: false when the
    // connection failed.
    bool TakeWaiting();
    // The one extension of a read whose answer has begun: its rest gets a
    // round trip more.
    TSteady::time_point ExtendedForRest(uint32_t nCount);
    // The rest of a begun answer, waited for once for its wire time (at most
    // iLeftMs): false when the port failed, with bCancelled when the run was
    // cancelled meanwhile.
    bool RestForAnswer(uint32_t nCount, int iLeftMs, bool& bCancelled);
    // Carries out a purge that waits for the next write: what came is
    // dropped, and the server's purge is put into sToSend. False when the
    // connection failed.
    bool PurgeNow(std::string& sToSend);

    // A wait that a cancel ended: the open fails as cancelled.
    bool CancelledOpen(TPortFailure& failure) const;
    // socket://: the server is no RFC 2217 port.
    bool RawServer(TPortFailure& failure);
    // The server answers a TLS greeting on a connection of its own.
    bool AnswersTls();
    void KeepProtocolFailure(TPortFailureKind kind, const char* sCall, const std::string& sText);

    std::unique_ptr<TSocket> FSocket;
    TNetPortName FNet;
    bool FRfc2217;
    bool FTls;  // the socket is a TLS session
    int FBaud;
    const TCancelToken& FCancel;
    std::shared_ptr<TTrace> FTrace;  // null: not traced
    std::string FName;
    TTelnetClient FTelnet;
    bool FPurgeAnswered = false;  // the server answers PURGE-DATA
    std::deque<TSteady::time_point> FPurgesSent;
    std::string FInput;  // the logger's bytes, not read yet
    TSteady::time_point FWireEnd = TSteady::now();
    TSteady::time_point FLastWrite = TSteady::now();
    uint32_t FLastWriteBytes = 0;
    bool FAwaitingAnswer = false;
    // After a purge, bytes that came before the next write went out are
    // left over from before it, whenever the server answered the purge: a
    // server need not answer it after every byte it read before it.
    bool FPurged = false;
    bool FPurgeToSend = false;  // the server's purge goes out with the next write
    // The server holds the rest of an answer until what it sent is
    // acknowledged (Nagle's rule): its parts are then taken as they come,
    // each acknowledged at once, instead of after a rest.
    bool FHoldsRest = false;
    int FHeldRests = 0;  // answers in a row that a rest found mostly missing
    bool FFailed = false;
    std::optional<TPortFailure> FProtocolFailure;  // the server broke the protocol
    size_t FTakenBytes = 0;                        // from the server, so far
};

bool TNetPort::Send(const std::string& sBytes)
{
    const bool sent = FSocket->SendAll(reinterpret_cast<const uint8_t*>(sBytes.data()), sBytes.size(),
                                       NetConnectTimeoutMs + RoundTrip.AllowanceMs());
    FFailed = FFailed || !sent;
    return sent;
}

int TNetPort::Take(int iTimeoutMs)
{
    uint8_t buffer[4096];
    const int n = FSocket->Receive(buffer, sizeof buffer, iTimeoutMs);
    if (n < 0) {
        FFailed = true;
        // A plain connection closed at our first bytes, before the server
        // said a word: a TLS server does that with bytes that are no TLS
        // greeting (ser2net sends no alert), while a plain ser2net port
        // opens with its negotiation or says that it is in use.
        if (!FTls && FTakenBytes == 0 && FSocket->Failure().Kind == TPortFailureKind::ServerClosed && AnswersTls())
            KeepProtocolFailure(TPortFailureKind::SpeaksTls, "connect",
                                "it closed the connection at the first bytes, and answers a TLS greeting");
        return -1;
    }
    const auto now = TSteady::now();
    // A TLS record as the first bytes of a plain connection: the server
    // speaks TLS, and took our first bytes for a broken greeting.
    if (!FTls && FTakenBytes == 0 && IsTlsRecord(buffer, static_cast<size_t>(n))) {
        KeepProtocolFailure(TPortFailureKind::SpeaksTls, "connect", "it answered with a TLS record");
        return -1;
    }
    FTakenBytes += static_cast<size_t>(n);
    if (!FRfc2217) {
        FInput.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    } else {
        std::string reply;
        const int answered = FTelnet.PurgesAnswered();
        FTelnet.Receive(buffer, static_cast<size_t>(n), FInput, reply);
        for (int i = answered; i < FTelnet.PurgesAnswered() && !FPurgesSent.empty(); ++i) {
            RoundTrip.Add(MsBetween(FPurgesSent.front(), now));
            FPurgesSent.pop_front();
        }
        if (FTelnet.Broken()) {
            KeepProtocolFailure(TPortFailureKind::Io, "telnet", "the server sent a subnegotiation without end");
            return -1;
        }
        if (!reply.empty() && !Send(reply))
            return -1;
    }

    // Without purge answers the logger's first byte tells the round trip,
    // its own time to answer included.
    if (FAwaitingAnswer && !FInput.empty() && !FPurgeAnswered) {
        FAwaitingAnswer = false;
        RoundTrip.Add(MsBetween(FLastWrite, now) - WireTimeMs(FLastWriteBytes + 1, FBaud));
    }
    return n;
}

bool TNetPort::SetUp(TPortFailure& failure)
{
    if (!FRfc2217)
        return RawServer(failure);
    const auto deadline = TSteady::now() + std::chrono::milliseconds(ComPortAnswerMs);
    bool ok = Send(FTelnet.Opening());
    while (ok && (FTelnet.ComPort() == TTelnetClient::TComPort::Unknown || FTelnet.BinaryPending()) &&
           MsLeft(deadline) > 0 && !FCancel.Cancelled())
        ok = Take(MsLeft(deadline)) >= 0;
    if (FCancel.Cancelled())
        return CancelledOpen(failure);
    if (!ok) {
        failure = LastFailure();
        return false;
    }
    if (FTelnet.ComPort() != TTelnetClient::TComPort::Accepted) {
        failure.Kind = TPortFailureKind::NoComPortControl;
        failure.Call = "COM-PORT-OPTION";
        failure.SystemText = FTelnet.ComPort() == TTelnetClient::TComPort::Refused
                                 ? "refused by the server"
                                 : "no answer in " + std::to_string(ComPortAnswerMs / 1000) + " s";
        return false;
    }
    // The logger's frames carry every byte value: without binary
    // transmission the server would change some of them.
    if (FTelnet.BinaryRefused()) {
        failure.Kind = TPortFailureKind::NoBinary;
        failure.Call = "TRANSMIT-BINARY";
        failure.SystemText = "refused by the server";
        return false;
    }
    // One purge answered tells that the server answers them, and the
    // first round trip of the exchanges.
    const auto sent = TSteady::now();
    ok = Send(FTelnet.LineSettings(FBaud) + FTelnet.Purge());
    const auto answerBy = TSteady::now() + std::chrono::milliseconds(ComPortAnswerMs);
    while (ok && FTelnet.PurgesPending() > 0 && MsLeft(answerBy) > 0 && !FCancel.Cancelled())
        ok = Take(MsLeft(answerBy)) >= 0;
    if (FCancel.Cancelled())
        return CancelledOpen(failure);
    if (!ok) {
        failure = LastFailure();
        return false;
    }
    FPurgeAnswered = FTelnet.PurgesPending() == 0;
    if (FPurgeAnswered)
        RoundTrip.Add(MsBetween(sent, TSteady::now()));
    FTelnet.ForgetPurges();
    FInput.clear();
    return true;
}

bool TNetPort::TakeWaiting()
{
    int taken = 0;
    while ((taken = Take(0)) > 0) {
    }
    return taken == 0;
}

bool TNetPort::PurgeNow(std::string& sToSend)
{
    if (!FPurged)
        return true;
    FPurged = false;
    if (!TakeWaiting())
        return false;
    FInput.clear();
    if (std::exchange(FPurgeToSend, false)) {
        sToSend = FTelnet.Purge();
        FPurgesSent.push_back(TSteady::now());
    }
    return true;
}

// What has come is dropped; on a server that answers purges, so is all that
// is still on its way: the next answer is taken only after the server's
// answer to this purge. What came is dropped when the next write goes out,
// and the purge goes out in the same send as that write: no look at the
// socket here, no send and no round trip of its own.
bool TNetPort::PurgeComm()
{
    if (FFailed)
        return false;
    FInput.clear();
    FPurged = true;
    FPurgeToSend = FRfc2217 && FPurgeAnswered;
    return true;
}

bool TNetPort::WriteFile(const uint8_t* pData, uint32_t nCount, uint32_t& nWritten)
{
    nWritten = 0;
    std::string bytes;
    if (!PurgeNow(bytes))
        return false;
    if (FRfc2217)
        bytes += TTelnetClient::Escape(pData, nCount);
    else
        bytes.append(reinterpret_cast<const char*>(pData), nCount);
    if (!Send(bytes))
        return false;
    nWritten = nCount;
    const auto now = TSteady::now();
    FWireEnd = std::max(now, FWireEnd) + std::chrono::milliseconds(WireTimeMs(nCount, FBaud));
    FLastWrite = now;
    FLastWriteBytes = nCount;
    FAwaitingAnswer = FInput.empty();
    return true;
}

// As a local port's read, from the end of the written bytes' wire time, and
// one round trip of the network later.
bool TNetPort::ReadFile(uint8_t* pData, uint32_t nCount, uint32_t& nRead)
{
    nRead = 0;
    const auto from = std::max(TSteady::now(), FWireEnd);
    auto deadline = from + std::chrono::milliseconds(ReadTimeoutMs(nCount) + RoundTrip.AllowanceMs());
    if (FTrace)
        FTrace->Write(FName, "network read: deadline " + std::to_string(MsLeft(deadline)) + " ms, of it " +
                                 std::to_string(RoundTrip.AllowanceMs()) + " ms for the round trip (smoothed " +
                                 std::to_string(RoundTrip.SmoothedMs()) + " ms)");
    // A read with no write after the purge: the purge goes out on its own.
    if (std::string purge; !PurgeNow(purge) || (!purge.empty() && !Send(purge)))
        return false;
    bool extended = false;
    bool rested = false;
    size_t acknowledged = FTakenBytes;
    while (FInput.size() < nCount && !FCancel.Cancelled()) {
        int left = MsLeft(deadline);
        // An answer that has begun is on its way: a server that holds small
        // packets until its last one is acknowledged (Nagle's rule, as
        // ser2net without tcp(nodelay) does) sends its rest one round trip
        // after its start. It gets that round trip once before it counts
        // as lost, and the line need not be sent again.
        if (left == 0 && !FInput.empty() && !extended) {
            extended = true;
            deadline = ExtendedForRest(nCount);
            left = MsLeft(deadline);
        }
        if (left == 0)
            break;
        // A server that holds small packets until its last one is
        // acknowledged (Nagle's rule, ser2net without tcp(nodelay)) sends
        // what it held as soon as our acknowledgement is there: the kernel
        // would hold it back for up to 40 ms. Acknowledged at once on each
        // wake-up that brought something, the purge's answer too.
        if (FTakenBytes != acknowledged) {
            acknowledged = FTakenBytes;
            FSocket->AcknowledgeAtOnce();
        }
        // An answer that has begun is whole once the logger has sent its
        // rest: one wake-up after the rest's wire time (a little less, so
        // that a last part that comes on time is taken as it comes), not
        // one for every part the server sends.
        if (!FInput.empty() && !rested && !FHoldsRest) {
            rested = true;
            bool cancelled = false;
            if (!RestForAnswer(nCount, left, cancelled))
                return false;
            if (cancelled)
                break;
            continue;
        }
        if (Take(left) < 0)
            return false;
    }
    nRead = static_cast<uint32_t>(std::min<size_t>(nCount, FInput.size()));
    std::copy_n(FInput.begin(), nRead, pData);
    FInput.erase(0, nRead);
    return true;
}

TSteady::time_point TNetPort::ExtendedForRest(uint32_t nCount)
{
    const int moreMs = std::max(1, RoundTrip.AllowanceMs());
    if (FTrace)
        FTrace->Write(FName, "network read: " + std::to_string(FInput.size()) + " of " + std::to_string(nCount) +
                                 " bytes came; the rest gets " + std::to_string(moreMs) + " ms more");
    return TSteady::now() + std::chrono::milliseconds(moreMs);
}

bool TNetPort::RestForAnswer(uint32_t nCount, int iLeftMs, bool& bCancelled)
{
    const int restMs = std::min(iLeftMs, RestMs(nCount - static_cast<uint32_t>(FInput.size()), FBaud));
    if (restMs > 0 && FCancel.WaitFor(restMs)) {
        bCancelled = true;
        return true;
    }
    if (!TakeWaiting())
        return false;
    // Most of a long answer still missing after its wire time, twice in a
    // row: the server held it for our acknowledgement, which a rest delays.
    // Such a server gets each part acknowledged as it comes from now on.
    // (More than a quarter, and more than a frame's eight bytes: a late last
    // part is a few bytes.)
    const size_t missing = nCount - std::min<size_t>(nCount, FInput.size());
    FHeldRests = missing > 8 && missing * 4 > nCount ? FHeldRests + 1 : 0;
    if (FHeldRests >= 2) {
        FHoldsRest = true;
        if (FTrace)
            FTrace->Write(FName,
                          "network read: the server holds the rest of an answer until it is "
                          "acknowledged; each part is taken and acknowledged as it comes");
    }
    return true;
}

// A raw port says nothing until the logger is asked; an RFC 2217 port opens
// with its Telnet negotiation within a round trip of the connection, which
// a raw connection would send to the logger as data and take the answers
// as the logger's. It is told at the open, with the scheme to use instead.
bool TNetPort::RawServer(TPortFailure& failure)
{
    const auto deadline = TSteady::now() + std::chrono::milliseconds(std::min(1000, RoundTrip.SmoothedMs() * 2 + 100));
    while (FInput.size() < 2 && MsLeft(deadline) > 0 && !FCancel.Cancelled())
        if (Take(MsLeft(deadline)) < 0) {
            failure = LastFailure();
            return false;
        }
    if (FCancel.Cancelled())
        return CancelledOpen(failure);
    const auto byte = [this](size_t i) { return static_cast<uint8_t>(FInput[i]); };
    if (FInput.size() >= 2 && byte(0) == telnet::Iac && byte(1) >= telnet::Will && byte(1) <= telnet::Dont) {
        failure.Kind = TPortFailureKind::SpeaksTelnet;
        failure.Call = "connect";
        failure.SystemText = "it opened with a Telnet negotiation";
        return false;
    }
    FInput.clear();
    return true;
}

void TNetPort::KeepProtocolFailure(TPortFailureKind kind, const char* sCall, const std::string& sText)
{
    FProtocolFailure = TPortFailure{};
    FProtocolFailure->Kind = kind;
    FProtocolFailure->Call = sCall;
    FProtocolFailure->SystemText = sText;
    FFailed = true;
}

// A greeting that any TLS server answers, with a handshake or an alert;
// nothing more of TLS is spoken on that connection, and no byte of it
// reaches a logger: it goes only to a server that has just closed a
// connection without a word.
bool TNetPort::AnswersTls()
{
    TOpened<TSocket> probe = ConnectTcp(FNet.Host, FNet.Port, ComPortAnswerMs, FCancel);
    if (!probe || !probe->SendAll(TlsProbeHello, sizeof TlsProbeHello, ComPortAnswerMs))
        return false;
    uint8_t answer[8];
    const int n = probe->Receive(answer, sizeof answer, ComPortAnswerMs + RoundTrip.AllowanceMs());
    const bool tls = n > 0 && IsTlsRecord(answer, static_cast<size_t>(n));
    if (FTrace)
        FTrace->Write(FName, std::string("closed at the first bytes; a TLS greeting on a connection of its own: ") +
                                 (tls ? "answered with TLS" : "no TLS answer"));
    return tls;
}

bool TNetPort::CancelledOpen(TPortFailure& failure) const
{
    failure.Kind = TPortFailureKind::Cancelled;
    failure.Call = "COM-PORT-OPTION";
    failure.SystemText = "cancelled";
    return false;
}

}  // namespace

TPortOpen OpenNetPort(const TNetPortName& name, int iBaud, const TCancelToken& cancel, std::shared_ptr<TTrace> trace,
                      const TTlsOptions* tls)
{
    const auto start = TSteady::now();
    TOpened<TSocket> connected = ConnectTcp(name.Host, name.Port, NetConnectTimeoutMs, cancel);
    TPortFailure failure = connected.Failure();
    std::unique_ptr<TSocket> socket = connected.Take();
    // The round trip is the connection's: a TLS handshake takes more than one.
    const int connectMs = MsBetween(start, TSteady::now());
    const std::string who = name.Text();
    if (trace)
        trace->Write(who, socket ? "connected in " + std::to_string(connectMs) + " ms"
                                 : "connection failed: " + DescribePortFailure(failure));
    // A plain port opens with its own words (ser2net's RFC 2217 port with
    // its negotiation) and passes on what it gets to the logger; a TLS
    // server waits for the client's greeting. So the greeting goes out only
    // once the server has kept silent for a round trip.
    if (socket && name.Tls && SpeaksFirst(*socket, std::min(1000, connectMs * 2 + 100), failure))
        socket.reset();
    if (socket && name.Tls) {
        TOpened<TSocket> session =
            StartTls(std::move(socket), name.Host, tls ? *tls : TTlsOptions{},
                     std::max(1, NetConnectTimeoutMs - MsBetween(start, TSteady::now())), cancel);
        failure = session.Failure();
        socket = session.Take();
        if (trace)
            trace->Write(who,
                         socket ? "TLS session: " + socket->Session() : "TLS failed: " + DescribePortFailure(failure));
    }
    if (socket && trace)
        socket = TracedSocket(std::move(socket), trace, who);
    std::unique_ptr<TNetPort> port;
    if (socket) {
        port = std::make_unique<TNetPort>(std::move(socket), name, iBaud, cancel, trace);
        port->RoundTrip.Add(connectMs);
        if (!port->SetUp(failure))
            port.reset();
    }
    if (!port)
        return failure;
    return port;
}
