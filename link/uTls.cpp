/*
 * Checks TLS options and host names before any handshake, and starts the session. TlsOptionsUsable
 * finds missing files and options that do not fit together. StartTls first refuses a host written
 * as a short address, then hands the TCP socket to a session and lets it do the handshake. The
 * helpers in namespace tls watch the deadline and the cancel, and report through a TPortFailure
 * the caller passes in.
 */
#include "link/uTls.h"

#include "link/uTlsShared.h"

#include "link/uPemKey.h"
#include "link/uSocketApi.h"
#include "link/uTextPath.h"

#include <cstdint>
#include <vector>

#include <fstream>
#include <iterator>

namespace
{

bool Readable(const std::string& sPath)
{
    // Tries to open the file and no more; what is in it is not looked at.
    return std::ifstream(PathFromUtf8(sPath), std::ios::binary).good();
}

}  // namespace

// An empty path means the option was not given. The first problem found is the one reported, and
// unreadable files come before wrong combinations.
TDone TlsOptionsUsable(const TTlsOptions& options)
{
    for (const std::string* file : {&options.CaFile, &options.CertFile, &options.KeyFile, &options.KeyPassFile})
        if (!file->empty() && !Readable(*file))
            return TDone::Not(*file + " cannot be read");
    // True when exactly one of the two is given.
    if (options.CertFile.empty() != options.KeyFile.empty())
        return TDone::Not(
            "a client certificate needs both its certificate and its key (--tls-cert and --tls-key; the window: "
            "tls-cert:FILE and tls-key:FILE)");
    if (!options.KeyPassFile.empty() && options.KeyFile.empty())
        return TDone::Not(
            "a passphrase (--tls-key-pass; the window: tls-key-pass:FILE) is for an encrypted --tls-key, and none "
            "was given");
    // The pair check above has passed, so a certificate here has its key with it.
    if (!options.CertFile.empty() && !TlsClientCertificates)
        return TDone::Not(
            "client certificates are not supported on this system yet: reach this site's port from Linux, or "
            "through a port of the site that asks for none");
    return {};
}

// Only the first line counts, and blanks in it are kept. A file that cannot be opened gives "",
// the same as an empty first line.
std::string ReadPassphrase(const std::string& sFile)
{
    std::ifstream in(PathFromUtf8(sFile), std::ios::binary);
    std::string line;
    std::getline(in, line);
    // Opened as binary, a file with Windows line ends leaves its CR on the line, where it would
    // become part of the passphrase.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

bool KeyFileEncrypted(const std::string& sFile)
{
    std::ifstream in(PathFromUtf8(sFile), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Judged by the file's content, not by its name; both encrypted forms need a passphrase.
    const TPemKey::TForm form = ReadPemKey(text).Form;
    return form == TPemKey::TForm::EncryptedPkcs8 || form == TPemKey::TForm::EncryptedTraditional;
}

std::string EncryptedKeyText(const std::string& sKeyFile)
{
    return "the key " + sKeyFile +
           " is encrypted: give its passphrase with --tls-key-pass FILE (the window: tls-key-pass:FILE)";
}

namespace tls
{

int MsLeft(TSteady::time_point deadline)
{
    // Rounded up because HandshakeStopped takes 0 as the end: 0.4 ms left must still count as 1.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TSteady::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool IsAddress(const std::string& sHost)
{
    uint8_t bytes[16];
    return sockapi::AddressBytes(sHost, bytes) != 0;
}

namespace
{

// One part of an inet_aton address: 0x.. hex, 0.. octal, else decimal;
// false for anything else or a value past nMax.
bool AtonPart(const std::string& sPart, uint32_t nMax, uint32_t& nValue)
{
    int base = 10;
    size_t at = 0;
    // A lone "0" is too short for either prefix and stays decimal.
    if (sPart.size() > 1 && sPart[0] == '0' && (sPart[1] == 'x' || sPart[1] == 'X'))
        base = 16, at = 2;
    else if (sPart.size() > 1 && sPart[0] == '0')
        base = 8, at = 1;
    // Refuses an empty part and a bare "0x", which has no digit after its prefix.
    if (at >= sPart.size() && base != 8)
        return false;
    uint64_t value = 0;
    for (; at < sPart.size(); ++at) {
        const char c = sPart[at];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        // The digit must fit the base, so "08" is refused as octal.
        if (digit < 0 || digit >= base)
            return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        // Tested after every digit: value never goes past 32 bits before the next multiplication,
        // so 64 bits cannot overflow however long the part is.
        if (value > nMax)
            return false;
    }
    nValue = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

std::string ShortAddressInFull(const std::string& sHost)
{
    if (sHost.empty() || sHost.size() > 64 || IsAddress(sHost))
        return "";
    // Starts with one part, so each dot adds the next; a dot at the end leaves an empty part,
    // which is refused below.
    std::vector<std::string> parts(1);
    for (char c : sHost) {
        if (c == '.')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    if (parts.size() > 4)
        return "";
    // a, a.b, a.b.c, a.b.c.d: the last part fills the bytes that are left.
    uint32_t address = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        // For "10.258" the last part has i = 1 and may go up to 0xFFFFFF: 258 fills the lower
        // three bytes and the result is 10.0.1.2.
        const uint32_t max = last ? (parts.size() == 1 ? 0xFFFFFFFFu : (0xFFFFFFFFu >> (8 * i))) : 0xFFu;
        uint32_t value = 0;
        if (parts[i].empty() || !AtonPart(parts[i], max, value))
            return "";
        // The parts before the last take one byte each from the top, shifted by 24, 16 and 8.
        address |= last ? value : value << (8 * (3 - i));
    }
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

bool CheckableHost(const std::string& sHost, TPortFailure& failure)
{
    // Names and full addresses both give "" here and pass.
    const std::string full = ShortAddressInFull(sHost);
    if (full.empty())
        return true;
    Fail(failure, TPortFailureKind::TlsWrongHost,
         sHost +
             " is a short form of an address, which a certificate cannot be checked against: write the address "
             "in full: " +
             full);
    return false;
}

void Fail(TPortFailure& failure, TPortFailureKind kind, const std::string& sText)
{
    // Sets these three fields and leaves anything else in failure as it was.
    failure.Kind = kind;
    failure.Call = "TLS";
    failure.SystemText = sText;
}

bool HandshakeStopped(const TCancelToken& cancel, TSteady::time_point deadline, int iTimeoutMs, TPortFailure& failure)
{
    // Asked before the deadline, so a cancelled handshake that is also late is reported as
    // cancelled. When neither holds, failure stays untouched.
    if (cancel.Cancelled()) {
        Fail(failure, TPortFailureKind::Cancelled, "cancelled");
        return true;
    }
    if (MsLeft(deadline) == 0) {
        // iTimeoutMs serves only for the text; the deadline decides. Seconds are rounded up, so
        // 1500 ms reads as 2 s and 500 ms never as 0.
        Fail(failure, TPortFailureKind::TlsFailed,
             "the TLS handshake did not finish within " + std::to_string((iTimeoutMs + 999) / 1000) + " s");
        return true;
    }
    return false;
}

}  // namespace tls

TOpened<TSocket> StartTls(std::unique_ptr<TSocket> tcp, const std::string& sHost, const TTlsOptions& options,
                          int iTimeoutMs, const TCancelToken& cancel)
{
    TPortFailure failure;
    // Comes before the session exists, so nothing of a handshake has been sent when the host is
    // refused.
    if (!tls::CheckableHost(sHost, failure))
        return failure;
    // The TCP socket is given away here: the caller does not get it back, even if the handshake
    // fails.
    std::unique_ptr<tls::TSessionSocket> session = tls::NewSession(std::move(tcp), cancel);
    if (!session->Start(sHost, options, iTimeoutMs, failure))
        return failure;
    return session;
}
