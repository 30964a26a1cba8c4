// Network ports against scripted servers on loopback: what a server that
// speaks only part of the protocol, or breaks it, does to the open and to
// the exchanges; and the connection's share of time for each address.
#include "link/uNetPort.h"
#include "link/uPemKey.h"
#include "link/uSocket.h"
#include "link/uTls.h"
#include "link/uTrace.h"
#include "tests/child/uChildProcess.h"
#include "tests/child/uSer2net.h"
#include "tests/child/uTestPki.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace
{

const std::string Opened = {'\xFF', '\xFD', '\x03'};  // the last of the client's opening
const std::string PurgeAsked = {'\xFF', '\xFA', ',', '\x0C', '\x01', '\xFF', '\xF0'};

TNetPortName Name(const TScriptedServer& server)
{
    TNetPortName name;
    ParseNetPortName(server.Name(), name);
    return name;
}

void Idle(const std::atomic<bool>& stop)
{
    while (!stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The opening answered with sAnswer, then the line's set-up and its purge
// answered as a server does.
void OpenWith(TScriptedServer& self, int iFd, const std::string& sAnswer, const std::atomic<bool>& stop)
{
    if (self.ReadUntil(iFd, Opened, 5000, stop))
        TScriptedServer::Send(iFd, sAnswer);
    if (self.ReadUntil(iFd, PurgeAsked, 5000, stop))
        TScriptedServer::Send(iFd, PurgeAnswer());
}

// A read of nCount bytes, as text; "(read failed)" when the read failed.
std::string ReadText(TSerialPort& port, uint32_t nCount)
{
    std::string answer(nCount, '\0');
    uint32_t got = 0;
    if (!port.ReadFile(reinterpret_cast<uint8_t*>(answer.data()), nCount, got))
        return "(read failed)";
    answer.resize(got);
    return answer;
}

// The trace's lines of what went to the server, in order.
std::vector<std::string> NetSends(const std::string& sTracePath)
{
    std::ifstream in(sTracePath);
    std::vector<std::string> sends;
    for (std::string line; std::getline(in, line);)
        if (line.find(" net send ") != std::string::npos)
            sends.push_back(line);
    return sends;
}

// The server refuses what we asked for (no go-ahead suppression either
// way): a refusal is not answered, and the open goes on.
TEST(ScriptedServer, ARefusalOfOurRequestIsNotAnswered)
{
    const std::string refuseSga = {'\xFF', '\xFE', '\x03', '\xFF', '\xFC', '\x03'};  // DONT SGA, WONT SGA
    const std::string yes = {'\xFF', '\xFD', ',', '\xFF', '\xFD', '\x00', '\xFF', '\xFB', '\x00'};
    TScriptedServer server([&](TScriptedServer& self, int iFd, const auto& stop) {
        OpenWith(self, iFd, yes + refuseSga, stop);
        Idle(stop);
    });
    auto port = OpenNetPort(Name(server), 9600);
    const TPortFailure& failure = port.Failure();
    ASSERT_TRUE(port) << DescribePortFailure(failure);
    const std::string sent = server.Received();
    const size_t afterOpening = sent.find(Opened) + Opened.size();
    const std::string rest = sent.substr(afterOpening);
    EXPECT_EQ(rest.find(std::string{'\xFF', '\xFC', '\x03'}), std::string::npos) << "no WONT SGA";
    EXPECT_EQ(rest.find(std::string{'\xFF', '\xFE', '\x03'}), std::string::npos) << "no DONT SGA";
}

// Binary transmission refused: the open fails with its cause before any
// line setting or byte of the logger's protocol is sent.
TEST(ScriptedServer, BinaryRefusedEndsTheOpen)
{
    const std::string noBinary = {'\xFF', '\xFD', ',', '\xFF', '\xFE', '\x00', '\xFF', '\xFC', '\x00'};
    TScriptedServer server([&](TScriptedServer& self, int iFd, const auto& stop) {
        if (self.ReadUntil(iFd, Opened, 5000, stop))
            TScriptedServer::Send(iFd, noBinary);
        Idle(stop);
    });
    const TPortOpen opened = OpenNetPort(Name(server), 9600);
    const TPortFailure& failure = opened.Failure();
    EXPECT_FALSE(opened);
    EXPECT_EQ(failure.Kind, TPortFailureKind::NoBinary);
    EXPECT_EQ(DescribePortFailure(failure),
              "the server refuses binary transmission (TRANSMIT-BINARY: refused by the server)");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.Received().find(std::string{'\xFF', '\xFA', ','}), std::string::npos)
        << "no subnegotiation was sent";
}

// A subnegotiation without end in the middle of a run fails the port with
// its cause, instead of growing a buffer for ever.
TEST(ScriptedServer, AnEndlessSubnegotiationFailsThePort)
{
    TScriptedServer server([&](TScriptedServer& self, int iFd, const auto& stop) {
        OpenWith(self, iFd, TelnetYes(), stop);
        TScriptedServer::Send(iFd, std::string{'\xFF', '\xFA', ',', 'k'} + std::string(4000, 'x'));
        Idle(stop);
    });
    auto port = OpenNetPort(Name(server), 9600);
    const TPortFailure& failure = port.Failure();
    ASSERT_TRUE(port) << DescribePortFailure(failure);
    uint8_t answer[8];
    uint32_t got = 0;
    EXPECT_FALSE(port->ReadFile(answer, sizeof answer, got));
    EXPECT_EQ(port->LastFailure().SystemText, "the server sent a subnegotiation without end");
}

// Bytes that were on their way before a purge, sent before the server's
// late answer to it, are never taken for the answer that follows.
TEST(ScriptedServer, StaleBytesBeforeALatePurgeAnswerAreDropped)
{
    const std::string frame = "ABCDEFGH";
    TScriptedServer server([&](TScriptedServer& self, int iFd, const auto& stop) {
        OpenWith(self, iFd, TelnetYes(), stop);
        if (!self.ReadUntil(iFd, PurgeAsked, 5000, stop) || !self.ReadUntil(iFd, frame, 5000, stop))
            return;
        TScriptedServer::Send(iFd, "xyz");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        TScriptedServer::Send(iFd, PurgeAnswer() + "abcdefgh");
        Idle(stop);
    });
    auto port = OpenNetPort(Name(server), 9600);
    const TPortFailure& failure = port.Failure();
    ASSERT_TRUE(port) << DescribePortFailure(failure);
    ASSERT_TRUE(port->PurgeComm());
    uint32_t written = 0;
    ASSERT_TRUE(port->WriteFile(reinterpret_cast<const uint8_t*>(frame.data()), 8, written));
    EXPECT_EQ(ReadText(*port, 8), "abcdefgh");
}

// A read that follows a purge with no write between: the purge still goes
// to the server, and what came before it is never taken for the answer.
TEST(ScriptedServer, AReadRightAfterAPurgeStillSendsThePurge)
{
    TScriptedServer server([&](TScriptedServer& self, int iFd, const auto& stop) {
        OpenWith(self, iFd, TelnetYes(), stop);
        TScriptedServer::Send(iFd, "xyz");
        if (!self.ReadUntil(iFd, PurgeAsked, 5000, stop))
            return;
        TScriptedServer::Send(iFd, PurgeAnswer() + "abcdefgh");
        Idle(stop);
    });
    auto port = OpenNetPort(Name(server), 9600);
    const TPortFailure& failure = port.Failure();
    ASSERT_TRUE(port) << DescribePortFailure(failure);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // "xyz" is there before the purge
    ASSERT_TRUE(port->PurgeComm());
    EXPECT_EQ(ReadText(*port, 8), "abcdefgh");
}

// A purge and the frame after it leave in one send, with no look at the
// socket in between; an answer that comes in parts is still taken whole.
TEST(ScriptedServer, ThePurgeGoesWithTheFrameAndAnAnswerInPartsIsTakenWhole)
{
    const std::string frame = "ABCDEFGH";
    TScriptedServer server([&](TScriptedServer& self, int iFd, const auto& stop) {
        OpenWith(self, iFd, TelnetYes(), stop);
        if (!self.ReadUntil(iFd, PurgeAsked + frame, 5000, stop))
            return;
        TScriptedServer::Send(iFd, PurgeAnswer() + "ab");
        for (const char* part : {"cde", "fgh"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            TScriptedServer::Send(iFd, part);
        }
        Idle(stop);
    });
    const std::string tracePath = ::testing::TempDir() + "kvt500-purge-trace-" + std::to_string(getpid());
    auto trace = std::make_shared<TTrace>(tracePath);
    auto port = OpenNetPort(Name(server), 9600, NeverCancelled(), trace).Take();
    const size_t sendsAtOpen = NetSends(tracePath).size();
    ASSERT_TRUE(port->PurgeComm());
    uint32_t written = 0;
    ASSERT_TRUE(port->WriteFile(reinterpret_cast<const uint8_t*>(frame.data()), 8, written));
    EXPECT_EQ(ReadText(*port, 8), "abcdefgh");
    port.reset();
    trace.reset();
    const std::vector<std::string> sends = NetSends(tracePath);
    ASSERT_EQ(sends.size(), sendsAtOpen + 1) << "the purge and the frame in one send";
    EXPECT_NE(sends.back().find("FF FA 2C 0C 01 FF F0 41 42 43 44 45 46 47 48"), std::string::npos) << sends.back();
    std::remove(tracePath.c_str());
}

// Each address gets its share of the time: one that never completes the
// connection (a full listen queue, as a black hole) does not hide the next.
TEST(ScriptedServer, AnAddressThatHangsDoesNotHideTheNext)
{
    TScriptedServer hole(nullptr, 0);
    hole.FillQueue();
    TScriptedServer good([](TScriptedServer&, int, const auto& stop) { Idle(stop); });
    const TLookup twoAddresses = [&](const std::string&, int, std::vector<TAddress>& addresses) {
        std::vector<TAddress> first, second;
        SystemLookup("127.0.0.1", hole.Port(), first);
        SystemLookup("127.0.0.1", good.Port(), second);
        addresses = {first.front(), second.front()};
        return 0;
    };
    const auto start = std::chrono::steady_clock::now();
    const TOpened<TSocket> socket = ConnectTcp("site.example", 4001, 4000, NeverCancelled(), twoAddresses);
    EXPECT_TRUE(socket) << DescribePortFailure(socket.Failure());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3900))
        << "the first address took the whole time";
}

}  // namespace

// ---------------------------------------------------------------- TLS against a server of the test's own

namespace
{

// An OpenSSL server on the scripted server's connection, TLS 1.2 (the last
// version with renegotiation), with the test PKI's server certificate.
class TTlsServerSide
{
public:
    TTlsServerSide(const TTestPki& pki, int iFd)
    {
        FContext = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_max_proto_version(FContext, TLS1_2_VERSION);
        SSL_CTX_use_certificate_file(FContext, pki.Cert("server").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(FContext, pki.Key("server").c_str(), SSL_FILETYPE_PEM);
        FSsl = SSL_new(FContext);
        SSL_set_fd(FSsl, iFd);
    }
    ~TTlsServerSide()
    {
        SSL_free(FSsl);
        SSL_CTX_free(FContext);
    }
    SSL* Ssl() const { return FSsl; }

private:
    SSL_CTX* FContext = nullptr;
    SSL* FSsl = nullptr;
};

}  // namespace

// A server that asks to renegotiate the session mid-way is refused: the
// session ends in words, and the client never starts a second handshake.
// At its end otherwise the client says so (close_notify).
TEST(TlsSession, ARenegotiationIsRefusedAndTheEndIsSaid)
{
    const std::string folder = ::testing::TempDir() + "kvt-tls-session-" + std::to_string(getpid());
    TTestPki pki(folder);
    ASSERT_TRUE(pki.Made()) << pki.Error();
    for (const bool renegotiate : {true, false}) {
        SCOPED_TRACE(renegotiate ? "the server asks to renegotiate" : "the client ends the session");
        std::atomic<int> handshakes{0};
        std::atomic<bool> closeNotify{false};
        std::string failureText;
        {
            TScriptedServer server([&](TScriptedServer&, int iFd, const auto& stop) {
                TTlsServerSide side(pki, iFd);
                if (SSL_accept(side.Ssl()) != 1)
                    return;
                handshakes = 1;
                SSL_write(side.Ssl(), "hello", 5);
                if (renegotiate && SSL_renegotiate(side.Ssl()) == 1)
                    SSL_do_handshake(side.Ssl());  // sends the HelloRequest
                char buffer[64];
                while (!stop && SSL_read(side.Ssl(), buffer, sizeof buffer) > 0) {
                }
                if (renegotiate && !SSL_renegotiate_pending(side.Ssl()))
                    ++handshakes;
                closeNotify = (SSL_get_shutdown(side.Ssl()) & SSL_RECEIVED_SHUTDOWN) != 0;
            });
            const TCancelToken& cancel = NeverCancelled();
            TOpened<TSocket> tcp = ConnectTcp("127.0.0.1", server.Port(), 5000, cancel);
            ASSERT_TRUE(tcp) << DescribePortFailure(tcp.Failure());
            TOpened<TSocket> tls = StartTls(tcp.Take(), "127.0.0.1", TTlsOptions{pki.Ca(), "", "", ""}, 5000, cancel);
            ASSERT_TRUE(tls) << DescribePortFailure(tls.Failure());
            uint8_t bytes[16];
            ASSERT_EQ(tls->Receive(bytes, sizeof bytes, 5000), 5);
            if (renegotiate) {
                EXPECT_EQ(tls->Receive(bytes, sizeof bytes, 5000), -1);
                failureText = DescribePortFailure(tls->Failure());
            }
        }  // the client's session ends, then the server's
        EXPECT_EQ(handshakes, 1) << "one handshake only";
        if (renegotiate)
            EXPECT_NE(failureText.find("the server asked to renegotiate the TLS session, which is refused"),
                      std::string::npos)
                << failureText;
        else
            EXPECT_TRUE(closeNotify) << "the server heard close_notify";
    }
    std::filesystem::remove_all(folder);
}

// ---------------------------------------------------------------- keys as Schannel gets them

namespace
{

std::string FileText(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int RunOpenSsl(const std::vector<std::string>& args, const std::string& sOut = "")
{
    std::vector<std::string> command = {"/usr/bin/openssl"};
    command.insert(command.end(), args.begin(), args.end());
    TChildProcess openssl(command, TChildProcess::TOptions{{}, "", !sOut.empty()});
    if (!sOut.empty()) {
        std::ofstream out(sOut);
        for (const auto& line : openssl.AllLines())
            out << line << "\n";
    }
    return openssl.Wait();
}

}  // namespace

// The key files a site's openssl writes, read as the Windows back end reads
// them: each form known, the encrypted ones' scheme as written, and an RSA
// key laid out for CryptoAPI with the modulus openssl names.
TEST(PemKeys, EveryFormOpenSslWritesIsRead)
{
    const std::string folder = ::testing::TempDir() + "kvt-pem-keys-" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    const auto path = [&folder](const std::string& sName) { return folder + "/" + sName; };
    std::ofstream(path("pass")) << "a passphrase\n";
    ASSERT_EQ(RunOpenSsl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", path("rsa.key")}),
              0);
    ASSERT_EQ(
        RunOpenSsl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out", path("ec.key")}),
        0);
    ASSERT_EQ(RunOpenSsl({"rsa", "-in", path("rsa.key"), "-traditional", "-out", path("rsa-traditional.key")}), 0);
    ASSERT_EQ(RunOpenSsl({"pkcs8", "-topk8", "-v2", "aes-256-cbc", "-in", path("rsa.key"), "-out",
                          path("rsa-encrypted.key"), "-passout", "file:" + path("pass")}),
              0);
    ASSERT_EQ(RunOpenSsl({"rsa", "-aes128", "-traditional", "-in", path("rsa.key"), "-out",
                          path("rsa-traditional-encrypted.key"), "-passout", "file:" + path("pass")}),
              0);
    ASSERT_EQ(RunOpenSsl({"rsa", "-in", path("rsa.key"), "-noout", "-modulus"}, path("modulus")), 0);

    using F = TPemKey::TForm;
    struct TRow {
        const char* File;
        F Form;
        bool Rsa;
    } rows[] = {{"rsa.key", F::Pkcs8, false},
                {"ec.key", F::Pkcs8, false},
                {"rsa-traditional.key", F::Traditional, true},
                {"rsa-encrypted.key", F::EncryptedPkcs8, false},
                {"rsa-traditional-encrypted.key", F::EncryptedTraditional, true},
                {"pass", F::None, false}};
    for (const auto& row : rows) {
        const TPemKey key = ReadPemKey(FileText(path(row.File)));
        EXPECT_EQ(key.Form, row.Form) << row.File;
        if (row.Form == F::Traditional || row.Form == F::EncryptedTraditional) {
            EXPECT_EQ(key.Rsa, row.Rsa) << row.File;
        }
    }
    std::string algorithm;
    std::vector<uint8_t> inner;
    ASSERT_TRUE(ParsePkcs8(ReadPemKey(FileText(path("ec.key"))).Der, algorithm, inner));
    EXPECT_EQ(algorithm, oid::Ec);
    ASSERT_TRUE(ParsePkcs8(ReadPemKey(FileText(path("rsa.key"))).Der, algorithm, inner));
    EXPECT_EQ(algorithm, oid::Rsa);
    EXPECT_EQ(inner, ReadPemKey(FileText(path("rsa-traditional.key"))).Der) << "PKCS#8 holds the PKCS#1 key";

    TPbes2 pbes2;
    ASSERT_TRUE(ParsePbes2(ReadPemKey(FileText(path("rsa-encrypted.key"))).Der, pbes2));
    EXPECT_EQ(pbes2.Cipher, oid::Aes256Cbc);
    EXPECT_EQ(pbes2.Prf, oid::HmacSha256);
    EXPECT_EQ(pbes2.Iterations, 2048u);
    EXPECT_EQ(pbes2.Iv.size(), 16u);
    const TPemKey traditional = ReadPemKey(FileText(path("rsa-traditional-encrypted.key")));
    EXPECT_EQ(traditional.Cipher, "AES-128-CBC");
    EXPECT_EQ(AesKeyBytes(traditional.Cipher), 16u);
    EXPECT_EQ(traditional.Iv.size(), 16u);

    // PRIVATEKEYBLOB: header, "RSA2", 2048 bits, then the modulus little-endian.
    const std::vector<uint8_t> blob = RsaPrivateKeyBlob(inner);
    ASSERT_EQ(blob.size(), 20u + 256 + 5 * 128 + 256);
    EXPECT_EQ(std::string(blob.begin() + 8, blob.begin() + 12), "RSA2");
    EXPECT_EQ(blob[12] | blob[13] << 8, 2048);
    std::string modulus = FileText(path("modulus"));
    modulus = modulus.substr(modulus.find('=') + 1, 512);
    std::string fromBlob;
    for (size_t i = 0; i < 256; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", blob[20 + 255 - i]);
        fromBlob += hex;
    }
    EXPECT_EQ(fromBlob, modulus);

    // Cut short or changed, nothing is read past what is there.
    const std::vector<uint8_t> whole = ReadPemKey(FileText(path("rsa-encrypted.key"))).Der;
    for (size_t part : {0, 1, 10, 500, 999}) {
        const size_t cut = whole.size() * part / 1000, rsaCut = inner.size() * part / 1000;
        TPbes2 partial;
        EXPECT_FALSE(ParsePbes2(std::vector<uint8_t>(whole.begin(), whole.begin() + cut), partial)) << cut;
        EXPECT_TRUE(RsaPrivateKeyBlob(std::vector<uint8_t>(inner.begin(), inner.begin() + rsaCut)).empty()) << rsaCut;
    }
    std::filesystem::remove_all(folder);
}
