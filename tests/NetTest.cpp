// Network ports: their names, the Telnet COM-PORT-OPTION codec, the
// round-trip allowance of a read, and the connection's lookup and order.
#include "link/uNetPort.h"
#include "link/uSocket.h"
#include "link/uTelnet.h"
#include "link/uTls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace
{

using namespace telnet;

// Checks the network side of a port without a server: names and TLS options are judged before a
// connection is made, the Telnet client is fed byte strings, and the connection gets a lookup made
// by the test. The Telnet client keeps state between calls, so what it answers depends on whether
// Opening and Purge were called before Receive. Receive appends the payload to one string and the
// replies due to the server to another, and the tests compare both. The connection tests use a
// lookup that hangs until the test releases it.
std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

TEST(NetPortNames, GoodAndMalformed)
{
    struct TRow {
        const char* Name;
        const char* Fault;  // "" for a good name
        // The defaults let a faulty row stop after its message; for such rows the fields from here
        // on are not compared.
        TNetScheme Scheme = TNetScheme::Rfc2217;
        const char* Host = "";
        int Port = 0;
        bool Tls = false;
    };
    // The scheme is matched without regard to case, while the host keeps its spelling and loses
    // only its IPv6 brackets. A port too large for an int, such as 99999999999, has to be reported
    // as out of range with its digits as typed, not wrapped into some valid number.
    const TRow rows[] = {
        {"rfc2217://127.0.0.1:2000", "", TNetScheme::Rfc2217, "127.0.0.1", 2000},
        {"socket://site-7.example.org:65535", "", TNetScheme::Socket, "site-7.example.org", 65535},
        {"RFC2217://Logger:1", "", TNetScheme::Rfc2217, "Logger", 1},
        {"rfc2217://[::1]:4001", "", TNetScheme::Rfc2217, "::1", 4001},
        {"rfc2217+tls://site.example:4001", "", TNetScheme::Rfc2217, "site.example", 4001, true},
        {"Socket+TLS://[fd00::7]:4002", "", TNetScheme::Socket, "fd00::7", 4002, true},
        {"tls://host:4001", "unknown scheme \"tls://\": use rfc2217://, socket://, rfc2217+tls:// or socket+tls://"},
        {"rfc2217+ssl://host:4001",
         "unknown scheme \"rfc2217+ssl://\": use rfc2217://, socket://, rfc2217+tls:// or socket+tls://"},
        {"rfc2217+tls://host", "no port number after the host"},
        {"rfc2217://127.0.0.1", "no port number after the host"},
        {"rfc2217://127.0.0.1:", "no port number after the host"},
        {"socket://[::1]", "no port number after the host"},
        {"rfc2217://host:0", "the port 0 is not between 1 and 65535"},
        {"rfc2217://host:65536", "the port 65536 is not between 1 and 65535"},
        {"rfc2217://host:99999999999", "the port 99999999999 is not between 1 and 65535"},
        {"rfc2217://host:20a0", "the port \"20a0\" is not a number"},
        {"rfc2217://host:2000/", "the port \"2000/\" is not a number"},
        {"socket://:2000", "no host before the port"},
        {"rfc2217://[]:2000", "no host before the port"},
        {"rfc2217://[::1:2000", "the IPv6 address has no closing \"]\""},
        {"rfc2217://::1:2000", "an IPv6 address goes in brackets: [::1]:2000"},
        {"telnet://host:23",
         "unknown scheme \"telnet://\": use rfc2217://, socket://, rfc2217+tls:// or socket+tls://"},
        {"://host:23", "unknown scheme \"://\": use rfc2217://, socket://, rfc2217+tls:// or socket+tls://"},
    };
    for (const auto& r : rows) {
        TNetPortName name;
        // True for the malformed rows too: it only tells a network name from a local port, so that
        // a mistyped address gets the parser's message instead of being opened as a device.
        EXPECT_TRUE(IsNetPortName(r.Name)) << r.Name;
        EXPECT_EQ(ParseNetPortName(r.Name, name).WhyNot(), r.Fault) << r.Name;
        if (std::string(r.Fault).empty()) {
            EXPECT_EQ(name.Scheme, r.Scheme) << r.Name;
            EXPECT_EQ(name.Host, r.Host) << r.Name;
            EXPECT_EQ(name.Port, r.Port) << r.Name;
            EXPECT_EQ(name.Tls, r.Tls) << r.Name;
            TNetPortName again;
            // Text has to give a name that parses again to the same text, brackets and +tls
            // included.
            EXPECT_TRUE(ParseNetPortName(name.Text(), again)) << name.Text();
            EXPECT_EQ(again.Text(), name.Text());
        }
    }
    EXPECT_FALSE(IsNetPortName("/dev/ttyUSB0"));
    EXPECT_FALSE(IsNetPortName("COM8"));
    TNetPortName a, b;
    ParseNetPortName("rfc2217://Site:2000", a);
    ParseNetPortName("socket://site:2000", b);
    // The key leaves out the scheme and the case of the host, so Site and site with port 2000 are
    // the same port.
    EXPECT_EQ(NetPortKey(a), NetPortKey(b)) << "one server port, whichever way it is spoken to";
}

// What the TLS switches are given is checked before any port is opened;
// where this build cannot present a client certificate it says so instead
// of connecting without one.
TEST(TlsOptions, RefusedBeforeAnythingIsOpened)
{
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "kvt-tls-options";
    std::filesystem::create_directories(folder);
    const std::string pem = (folder / "a.pem").string();
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is checked. A header line without a certificate is enough here: the check asks whether the
    // file can be read, not what is in it.
    std::ofstream(pem) << "-----BEGIN CERTIFICATE-----\n";
    const std::string missing = (folder / "missing.pem").string();
    // The expected message follows the build: empty where client certificates can be presented.
    // The rows with a missing file expect the file's message in either case, so files are checked
    // before this support is.
    const std::string clientFault =
        TlsClientCertificates ? "" : "client certificates are not supported on this system yet";
    struct TRow {
        // In the order of the rows: CA file, client certificate, its key, and the file with the
        // key's passphrase.
        TTlsOptions Options;
        std::string Fault;  // the start of the message; "" for none
    } rows[] = {
        {{}, ""},
        {{pem, "", "", ""}, ""},
        {{missing, "", "", ""}, missing + " cannot be read"},
        {{"", pem, missing, ""}, missing + " cannot be read"},
        {{"", pem, "", ""}, "a client certificate needs both its certificate and its key"},
        {{"", "", pem, ""}, "a client certificate needs both its certificate and its key"},
        {{pem, pem, pem, ""}, clientFault},
        {{"", pem, pem, missing}, missing + " cannot be read"},
        {{"", "", "", pem}, "a passphrase (--tls-key-pass; the window: tls-key-pass:FILE) is for an encrypted"},
    };
    for (const auto& r : rows) {
        const std::string fault = TlsOptionsUsable(r.Options).WhyNot();
        const std::string what = r.Options.CaFile + "|" + r.Options.CertFile + "|" + r.Options.KeyFile;
        // An expected fault is only the start of the message. The empty one needs a test of its
        // own, because every string starts with an empty string and any fault would pass.
        if (r.Fault.empty())
            EXPECT_EQ(fault, "") << what;
        else
            EXPECT_EQ(fault.rfind(r.Fault, 0), 0u) << what << ": " << fault;
    }
    std::filesystem::remove_all(folder);
}

TEST(Telnet, WhatTheClientSends)
{
    TTelnetClient client;
    // The client offers COM port control, and asks for binary transmission and suppressed go-ahead
    // in both directions, WILL for its own side and DO for the server's.
    EXPECT_EQ(client.Opening(), Bytes({Iac, Will, OptComPort, Iac, Will, OptBinary, Iac, Will, OptSga, Iac, Do,
                                       OptBinary, Iac, Do, OptSga}));
    // DTR and RTS low, 9600 8N1 without flow control, DTR high last: the
    // order a local port sets its lines in.
    const std::string sb = Bytes({Iac, Sb, OptComPort});
    const std::string se = Bytes({Iac, Se});
    // Each setting is a subnegotiation of its own between sb and se. The baud rate goes as four
    // bytes, high byte first: 0x2580 = 9600.
    EXPECT_EQ(client.LineSettings(9600),
              sb + Bytes({SetControl, ControlDtrOff}) + se + sb + Bytes({SetControl, ControlRtsOff}) + se + sb +
                  Bytes({SetBaudRate, 0, 0, 0x25, 0x80}) + se + sb + Bytes({SetDataSize, 8}) + se + sb +
                  Bytes({SetParity, ParityNone}) + se + sb + Bytes({SetStopSize, StopBits1}) + se + sb +
                  Bytes({SetControl, ControlNoFlowOut}) + se + sb + Bytes({SetControl, ControlNoFlowIn}) + se + sb +
                  Bytes({SetControl, ControlDtrOn}) + se);
    // A baud rate with 0xFF in it is escaped inside the subnegotiation.
    EXPECT_NE(client.LineSettings(0xFF00).find(Bytes({SetBaudRate, 0, 0, Iac, Iac, 0})), std::string::npos);
    // Only the receive side is purged; what is still to be sent stays.
    EXPECT_EQ(client.Purge(), sb + Bytes({PurgeData, PurgeReceive}) + se);
    const uint8_t frame[] = {0x01, 0xFF, 0x0D, 0x00, 0xFF};
    // Only 0xFF is doubled, so five bytes become seven. The carriage return and the zero after it
    // pass unchanged, as binary transmission requires.
    EXPECT_EQ(TTelnetClient::Escape(frame, sizeof frame), Bytes({0x01, 0xFF, 0xFF, 0x0D, 0x00, 0xFF, 0xFF}));
}

// What comes back: only the logger's bytes reach the data, whatever the
// server sends between them, and wherever a read cuts the stream.
TEST(Telnet, WhatTheClientReceives)
{
    struct TRow {
        const char* Name;
        std::string In;
        std::string Data;
        std::string Reply;
    };
    // Data and Reply are the complete output for In. Strings with a zero or a 0xFF in them go
    // through Bytes, since a plain literal would end at the first zero.
    const TRow rows[] = {
        {"plain data", "\x01\x02\x03", "\x01\x02\x03", ""},
        {"an escaped 0xFF", Bytes({1, Iac, Iac, 2}), Bytes({1, 0xFF, 2}), ""},
        {"a notification between data bytes",
         Bytes({1, Iac, Sb, OptComPort, 107, 0x30, Iac, Se, 2, Iac, Sb, OptComPort, 106, 0x60, Iac, Se, 3}),
         "\x01\x02\x03", ""},
        {"0xFF inside a notification", Bytes({1, Iac, Sb, OptComPort, 107, Iac, Iac, Iac, Se, 2}), "\x01\x02", ""},
        {"commands without data", Bytes({1, Iac, 241, Iac, 249, 2}), "\x01\x02", ""},
        {"the server's opening",
         Bytes({Iac,     Will, OptSga, Iac,       Do,  OptSga, Iac,       Will, OptEcho, Iac,       Dont,
                OptEcho, Iac,  Do,     OptBinary, Iac, Will,   OptBinary, Iac,  Do,      OptComPort}),
         "",
         Bytes({Iac, Do, OptSga, Iac, Will, OptSga, Iac, Dont, OptEcho, Iac, Will, OptBinary, Iac, Do, OptBinary, Iac,
                Will, OptComPort})},
        // RFC 1143: every request to switch it on is refused, each once.
        {"an option we do not speak", Bytes({Iac, Do, 24, Iac, Do, 24, 7}), "\x07",
         Bytes({Iac, Wont, 24, Iac, Wont, 24})},
        {"a switch-off of what is off", Bytes({Iac, Dont, 24, Iac, Wont, 24}), "", ""},
    };
    for (const auto& r : rows) {
        // Whole, and one byte at a time.
        for (size_t chunk : {r.In.size(), size_t{1}}) {
            // Opening is not called here, so the client has asked for nothing and the server's
            // requests are new to it. It agrees to those it supports; after Opening the same DO or
            // WILL would be an answer and get no reply.
            TTelnetClient client;
            std::string data, reply;
            for (size_t at = 0; at < r.In.size(); at += chunk)
                client.Receive(reinterpret_cast<const uint8_t*>(r.In.data()) + at, std::min(chunk, r.In.size() - at),
                               data, reply);
            EXPECT_EQ(data, r.Data) << r.Name << ", chunks of " << chunk;
            EXPECT_EQ(reply, r.Reply) << r.Name << ", chunks of " << chunk;
        }
    }
}

TEST(Telnet, ComPortAnswersAndPurges)
{
    TTelnetClient accepted;
    std::string data, reply;
    // Called for its effect: the client notes what it has asked for. Without it the DO below would
    // count as a request and be answered with a WILL.
    accepted.Opening();
    const std::string yes = Bytes({Iac, Do, OptComPort, Iac, Sb, OptComPort, 101, 0, 0, 0x25, 0x80, Iac, Se});
    accepted.Receive(reinterpret_cast<const uint8_t*>(yes.data()), yes.size(), data, reply);
    EXPECT_EQ(accepted.ComPort(), TTelnetClient::TComPort::Accepted);
    EXPECT_EQ(reply, "") << "what we asked for is not asked again";
    // The server's answer carries the rate it has set: 0x25 * 256 + 0x80 = 9472 + 128 = 9600.
    EXPECT_EQ(accepted.ServerBaud(), 9600u);

    // Bytes that were on their way before the purge are dropped up to the
    // server's answer to it; those after it are the next answer.
    accepted.Purge();
    // 0x41, an escaped 0xFF and 0x42 come before the answer to the purge, 0x43 after it. Three
    // bytes are dropped, as the escaped pair counts as one, and only the C is kept.
    const std::string stream = Bytes({0x41, Iac, Iac, 0x42, Iac, Sb, OptComPort, 112, 1, Iac, Se, 0x43});
    accepted.Receive(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), data, reply);
    EXPECT_EQ(data, "C");
    EXPECT_EQ(accepted.DroppedBytes(), 3u);
    EXPECT_EQ(accepted.PurgesAnswered(), 1);
    EXPECT_EQ(accepted.PurgesPending(), 0);

    // A refusal of what we asked for is not answered (RFC 1143): the option
    // is simply off.
    TTelnetClient refused;
    refused.Opening();
    const std::string no = Bytes({Iac, Dont, OptComPort, Iac, Wont, OptSga});
    std::string refusedReply;
    refused.Receive(reinterpret_cast<const uint8_t*>(no.data()), no.size(), data, refusedReply);
    // Refusing COM port control and suppressed go-ahead says nothing about binary transmission,
    // which therefore is still pending and not refused.
    EXPECT_EQ(refused.ComPort(), TTelnetClient::TComPort::Refused);
    EXPECT_EQ(refusedReply, "");
    EXPECT_FALSE(refused.BinaryRefused());
    EXPECT_TRUE(refused.BinaryPending());

    // Binary transmission refused either way: the logger's bytes cannot pass.
    for (uint8_t verb : {Dont, Wont}) {
        // A new client for each verb, so that the refusal of one direction has to be enough on its
        // own: DONT is about what the client sends, WONT about what the server sends.
        TTelnetClient noBinary;
        noBinary.Opening();
        const std::string answer = Bytes({Iac, Do, OptComPort, Iac, verb, OptBinary});
        std::string reply;
        noBinary.Receive(reinterpret_cast<const uint8_t*>(answer.data()), answer.size(), data, reply);
        EXPECT_TRUE(noBinary.BinaryRefused()) << int(verb);
        EXPECT_EQ(reply, "") << int(verb);
    }

    // A subnegotiation without end is a broken server, not a memory leak.
    TTelnetClient endless;
    std::string endlessData, endlessReply;
    const std::string open = Bytes({Iac, Sb, OptComPort, 107});
    endless.Receive(reinterpret_cast<const uint8_t*>(open.data()), open.size(), endlessData, endlessReply);
    // With the start of the subnegotiation already taken in, this many more bytes go past the
    // bound. The client then reports itself as broken, and none of the filler may turn up as data.
    const std::string filler(MaxSubnegotiationBytes, 'x');
    EXPECT_FALSE(endless.Broken());
    endless.Receive(reinterpret_cast<const uint8_t*>(filler.data()), filler.size(), endlessData, endlessReply);
    EXPECT_TRUE(endless.Broken());
    EXPECT_EQ(endlessData, "");
}

TEST(NetRoundTrip, TheAllowanceFollowsTheSamplesWithinItsBound)
{
    TRoundTrip steady;
    EXPECT_EQ(steady.AllowanceMs(), 0) << "no sample: a local line's deadline";
    // Repeated so that the estimate can settle: 80 ms and half of that as margin make 120 ms. The
    // upper bound of 125 leaves room for what remains of the settling.
    for (int i = 0; i < 50; ++i)
        steady.Add(80);
    EXPECT_GE(steady.AllowanceMs(), 120) << "a steady link keeps half its round trip as margin";
    EXPECT_LE(steady.AllowanceMs(), 125);

    TRoundTrip jittery;
    // Alternates between 500 and 100 ms, a mean of 300. An allowance built on the mean alone would
    // give up on every slow answer, so the spread has to count as well.
    for (int i = 0; i < 50; ++i)
        jittery.Add(i % 2 ? 100 : 500);
    EXPECT_GE(jittery.AllowanceMs(), 500) << "a read waits for the slow exchanges too";

    TRoundTrip hopeless;
    // One sample of a minute is held at the maximum, so a single stalled exchange cannot make
    // later reads wait that long.
    hopeless.Add(60000);
    EXPECT_EQ(hopeless.AllowanceMs(), MaxNetAllowanceMs);
}

// IPv6 and IPv4 take turns, the family the system gave first going first,
// each family in its own order.
TEST(NetConnect, AddressesTakeTurnsByFamily)
{
    // The single letter in Bytes is no real address; it only marks the entry, so that an order can
    // be compared as a string.
    auto address = [](int iFamily, char cTag) {
        TAddress a;
        a.Family = iFamily;
        a.Bytes = std::string(1, cTag);
        return a;
    };
    const TAddress a6 = address(TAddress::FamilyV6(), 'a'), b6 = address(TAddress::FamilyV6(), 'b'),
                   c4 = address(TAddress::FamilyV4(), 'c'), d4 = address(TAddress::FamilyV4(), 'd'),
                   e4 = address(TAddress::FamilyV4(), 'e');
    auto tags = [](const std::vector<TAddress>& list) {
        std::string order;
        for (const auto& a : list)
            order += a.Bytes;
        return order;
    };
    // The turns go a, c, b, d; then the IPv6 addresses are used up and e follows. In the next list
    // IPv4 comes first, so c leads although a is IPv6.
    EXPECT_EQ(tags(InterleavedFamilies({a6, b6, c4, d4, e4})), "acbde");
    EXPECT_EQ(tags(InterleavedFamilies({c4, d4, a6, e4})), "cade");
    EXPECT_EQ(tags(InterleavedFamilies({c4, d4})), "cd");
    EXPECT_EQ(tags(InterleavedFamilies({})), "");
}

// The system's resolver cannot be interrupted: a cancel leaves a lookup
// that hangs behind and ends the connection at once, as cancelled.
TEST(NetConnect, ACancelAbandonsALookupThatHangs)
{
    TCancelToken cancel;
    // Shared and captured by value, because the abandoned lookup goes on after ConnectTcp has
    // returned and may still read the flag when this test has ended. A reference to a local would
    // dangle.
    auto release = std::make_shared<std::atomic<bool>>(false);
    const TLookup hanging = [release](const std::string&, int, std::vector<TAddress>&) {
        while (!release->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return -1;
    };
    std::thread user([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    // The limit of 20 seconds is far beyond the cancel at 100 ms, so a return within 10 seconds
    // can only come from the cancel.
    const TOpened<TSocket> socket = ConnectTcp("logger.site.example", 4001, 20000, cancel, hanging);
    const auto took = std::chrono::steady_clock::now() - start;
    // Joined before the checks: a thread destroyed while joinable ends the whole program, and this
    // one uses the local cancel token. Then the lookup is released so that it does not spin on.
    user.join();
    release->store(true);
    EXPECT_FALSE(socket);
    const TPortFailure& failure = socket.Failure();
    EXPECT_EQ(failure.Kind, TPortFailureKind::Cancelled);
    // The failure names the step that was under way, here the lookup, although the test's own
    // function stood in for it.
    EXPECT_EQ(failure.Call, "getaddrinfo");
    EXPECT_LT(took, std::chrono::seconds(10)) << "the lookup's own end was waited for";
}

// A lookup that does not end within the connection's time is a host that
// cannot be found, in words.
TEST(NetConnect, ALookupPastTheDeadlineIsAnUnknownHost)
{
    auto release = std::make_shared<std::atomic<bool>>(false);
    const TLookup hanging = [release](const std::string&, int, std::vector<TAddress>&) {
        while (!release->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return -1;
    };
    // The lookup ends only after the release further down, so a connection that waited for it
    // would never return from this call. After 200 ms it has to give up by itself, as nothing
    // cancels it.
    const TOpened<TSocket> socket = ConnectTcp("logger.site.example", 4001, 200, NeverCancelled(), hanging);
    EXPECT_FALSE(socket);
    const TPortFailure& failure = socket.Failure();
    release->store(true);
    EXPECT_EQ(failure.Kind, TPortFailureKind::HostUnknown);
    EXPECT_EQ(failure.SystemText, "the name lookup took too long");
}

}  // namespace
