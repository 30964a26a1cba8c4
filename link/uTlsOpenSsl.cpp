// TLS with OpenSSL 3 over memory buffers: the TCP socket underneath keeps
// its deadlines and its cancel, and only whole decrypted bytes come up.
#include "link/uTls.h"

#include "link/uTlsShared.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>

namespace
{

using namespace tls;

std::string NameOf(X509_NAME* name)
{
    if (!name)
        return "?";
    char text[256] = {};
    X509_NAME_oneline(name, text, sizeof text);
    return text;
}

std::string TimeOf(const ASN1_TIME* time)
{
    std::tm t{};
    if (!time || ASN1_TIME_to_tm(time, &t) != 1)
        return "?";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return text;
}

// What the server's certificate says of itself, for a cause in words.
std::string Described(X509* cert)
{
    if (!cert)
        return "the server's certificate";
    return "the certificate of " + NameOf(X509_get_subject_name(cert)) + " (issued by " +
           NameOf(X509_get_issuer_name(cert)) + ", valid " + TimeOf(X509_get0_notBefore(cert)) + " to " +
           TimeOf(X509_get0_notAfter(cert)) + ")";
}

// Why the handshake (or a read after it) failed, from what the
// certificate check and the error queue say.
void Classify(SSL* ssl, X509* cert, const std::string& sHost, const TTlsOptions& options,
              const std::string& sFirstBytes, TPortFailure& failure)
{
    const long verify = SSL_get_verify_result(ssl);
    const unsigned long error = ERR_peek_last_error();
    const int reason = ERR_GET_REASON(error);
    ERR_clear_error();
    if (cert && verify != X509_V_OK) {
        switch (verify) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return Fail(failure, TPortFailureKind::TlsExpired, Described(cert) + " has expired");
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return Fail(failure, TPortFailureKind::TlsExpired, Described(cert) + " is not valid yet");
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return Fail(failure, TPortFailureKind::TlsWrongHost, Described(cert) + " is not for " + sHost);
        default:
            return Fail(
                failure, TPortFailureKind::TlsUntrusted,
                Described(cert) + " is signed by no CA " +
                    (options.CaFile.empty() ? std::string("that this computer trusts") : "in " + options.CaFile) +
                    " (" + X509_verify_cert_error_string(verify) + ")");
        }
    }
    const bool gaveCertificate = !options.CertFile.empty();
    switch (reason) {
    case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
        return Fail(failure, TPortFailureKind::TlsClientCertificate,
                    "the server wants a client certificate, and none was given");
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
    case SSL_R_TLSV1_ALERT_DECRYPT_ERROR:
        if (gaveCertificate || reason != SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE)
            return Fail(failure, TPortFailureKind::TlsClientCertificate,
                        gaveCertificate ? "the server refused the client certificate " + options.CertFile
                                        : "the server wants a client certificate, and none was given");
        break;
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_RECORD_LENGTH_MISMATCH:
    case SSL_R_UNEXPECTED_EOF_WHILE_READING:
        return Fail(failure, TPortFailureKind::TlsNotSpoken,
                    !sFirstBytes.empty() && static_cast<uint8_t>(sFirstBytes[0]) == 0xFF
                        ? "it answered with a Telnet negotiation"
                        : "it answered without TLS");
    default:
        break;
    }
    Fail(failure, TPortFailureKind::TlsFailed,
         error ? ERR_reason_error_string(error) ? ERR_reason_error_string(error) : "the handshake failed"
               : "the handshake failed");
}

class TTlsSocket : public tls::TSessionSocket
{
public:
    TTlsSocket(std::unique_ptr<TSocket> tcp, const TCancelToken& cancel) : FTcp(std::move(tcp)), FCancel(cancel) {}
    ~TTlsSocket() override
    {
        // The session's end is said (close_notify), so that the server can
        // tell it from a cut connection.
        if (FSsl && FHandshakeDone && FFailure.Kind == TPortFailureKind::Unknown) {
            SSL_shutdown(FSsl);
            Flush(TSteady::now() + std::chrono::milliseconds(500));
        }
        if (FSsl)
            SSL_free(FSsl);  // frees both memory buffers with it
        if (FContext)
            SSL_CTX_free(FContext);
        X509_free(FServerCertificate);
    }

    bool Start(const std::string& sHost, const TTlsOptions& options, int iTimeoutMs, TPortFailure& failure) override

    {
        FHost = sHost;
        FOptions = options;
        const auto deadline = TSteady::now() + std::chrono::milliseconds(iTimeoutMs);
        if (FCancel.Cancelled()) {
            Fail(failure, TPortFailureKind::Cancelled, "cancelled");
            return false;
        }
        if (!Configure(failure))
            return false;
        for (;;) {
            const int r = SSL_do_handshake(FSsl);
            if (!Flush(deadline))
                return Lost(failure);
            if (r == 1) {
                FHandshakeDone = true;
                return true;
            }
            if (SSL_get_error(FSsl, r) != SSL_ERROR_WANT_READ) {
                Classify(FSsl, FServerCertificate, FHost, FOptions, FFirstBytes, failure);
                return false;
            }
            if (HandshakeStopped(FCancel, deadline, iTimeoutMs, failure))
                return false;
            const int n = Pump(MsLeft(deadline));
            if (n < 0) {
                // A server that closes at once heard no TLS it knows.
                if (FTcp->Failure().Kind == TPortFailureKind::ServerClosed && FFirstBytes.empty())
                    Fail(failure, TPortFailureKind::TlsNotSpoken, "it closed the connection at the TLS greeting");
                else if (!RefusedClientCertificate(failure))
                    Classify(FSsl, FServerCertificate, FHost, FOptions, FFirstBytes, failure);
                return false;
            }
        }
    }

    bool SendAll(const uint8_t* pData, size_t nCount, int iTimeoutMs) override
    {
        const auto deadline = TSteady::now() + std::chrono::milliseconds(iTimeoutMs);
        while (nCount > 0) {
            const int n = SSL_write(FSsl, pData, static_cast<int>(std::min<size_t>(nCount, 16384)));
            if (n <= 0) {
                Classify(FSsl, FServerCertificate, FHost, FOptions, FFirstBytes, FFailure);
                return false;
            }
            pData += n;
            nCount -= static_cast<size_t>(n);
        }
        return Flush(deadline) || Lost(FFailure);
    }

    // Decrypted bytes only: the records' framing, and what the session
    // says to itself (a key update, a ticket), never reach the logger's
    // bytes.
    int Receive(uint8_t* pData, size_t nCount, int iTimeoutMs) override
    {
        const auto deadline = TSteady::now() + std::chrono::milliseconds(iTimeoutMs);
        for (;;) {
            const int n = SSL_read(FSsl, pData, static_cast<int>(std::min<size_t>(nCount, 1 << 20)));
            if (n > 0) {
                FServerSpoke = true;
                return n;
            }
            const int error = SSL_get_error(FSsl, n);
            if (!Flush(deadline)) {
                Lost(FFailure);
                return -1;
            }
            if (FRenegotiationAsked) {
                ERR_clear_error();
                Fail(FFailure, TPortFailureKind::TlsFailed, RenegotiationText);
                return -1;
            }
            if (error == SSL_ERROR_ZERO_RETURN) {
                if (!RefusedClientCertificate(FFailure)) {
                    FFailure.Kind = TPortFailureKind::ServerClosed;
                    FFailure.Call = "TLS";
                    FFailure.SystemText = "the server ended the TLS session";
                }
                return -1;
            }
            if (error != SSL_ERROR_WANT_READ) {
                Classify(FSsl, FServerCertificate, FHost, FOptions, FFirstBytes, FFailure);
                return -1;
            }
            if (FCancel.Cancelled() || MsLeft(deadline) == 0)
                return 0;
            const int got = Pump(MsLeft(deadline));
            if (got < 0) {
                if (!RefusedClientCertificate(FFailure))
                    Lost(FFailure);
                return -1;
            }
            if (got == 0)
                return 0;
        }
    }

    // The records come over the connection below, which acknowledges them.
    void AcknowledgeAtOnce() override { FTcp->AcknowledgeAtOnce(); }

    std::string Session() const override
    {
        return std::string(SSL_get_version(FSsl)) + " " + SSL_get_cipher_name(FSsl) + ", " +
               Described(SSL_get0_peer_certificate(FSsl));
    }

private:
    bool Configure(TPortFailure& failure)
    {
        FContext = SSL_CTX_new(TLS_client_method());
        if (!FContext || SSL_CTX_set_min_proto_version(FContext, TLS1_2_VERSION) != 1) {
            Fail(failure, TPortFailureKind::TlsFailed, "TLS could not be set up");
            return false;
        }
        SSL_CTX_set_verify(FContext, SSL_VERIFY_PEER, KeepServerCertificate);
        // A renegotiation would change the session's terms mid-way: refused.
        SSL_CTX_set_options(FContext, SSL_OP_NO_RENEGOTIATION);
        // Never a prompt on the terminal: a worker thread would wait there
        // for good, deaf to the signals that end a run.
        SSL_CTX_set_default_passwd_cb(FContext, Passphrase);
        SSL_CTX_set_default_passwd_cb_userdata(FContext, this);
        const bool trusted = FOptions.CaFile.empty()
                                 ? SSL_CTX_set_default_verify_paths(FContext) == 1
                                 : SSL_CTX_load_verify_locations(FContext, FOptions.CaFile.c_str(), nullptr) == 1;
        if (!trusted) {
            Fail(failure, TPortFailureKind::TlsUntrusted,
                 FOptions.CaFile.empty() ? "this computer's trusted CAs cannot be read"
                                         : FOptions.CaFile + " holds no CA certificate that can be read");
            return false;
        }
        if (!FOptions.CertFile.empty() && !UseClientCertificate(failure))
            return false;
        FSsl = SSL_new(FContext);
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        if (!FSsl || !in || !out) {
            Fail(failure, TPortFailureKind::TlsFailed, "TLS could not be set up");
            return false;
        }
        SSL_set_bio(FSsl, in, out);
        FIn = in;
        FOut = out;
        SSL_set_app_data(FSsl, this);
        SSL_set_msg_callback(FSsl, NoteHandshakeMessage);
        SSL_set_connect_state(FSsl);
        // The name or address the user typed is what the certificate must
        // name; a check that cannot be set ends the open, never skips.
        X509_VERIFY_PARAM* param = SSL_get0_param(FSsl);
        bool set = false;
        if (IsAddress(FHost)) {
            set = X509_VERIFY_PARAM_set1_ip_asc(param, FHost.c_str()) == 1;
        } else {
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            set = SSL_set_tlsext_host_name(FSsl, FHost.c_str()) == 1 &&
                  X509_VERIFY_PARAM_set1_host(param, FHost.c_str(), 0) == 1;
        }
        if (!set) {
            ERR_clear_error();
            Fail(failure, TPortFailureKind::TlsWrongHost,
                 "the certificate cannot be checked against " + FHost + " as written");
            return false;
        }
        return true;
    }

    // The client certificate and its key, the key opened with the
    // passphrase from its file when it is encrypted.
    bool UseClientCertificate(TPortFailure& failure)
    {
        const std::string& cert = FOptions.CertFile;
        const std::string& key = FOptions.KeyFile;
        if (!FOptions.KeyPassFile.empty())
            FPassphrase = ReadPassphrase(FOptions.KeyPassFile);
        std::string cause;
        if (SSL_CTX_use_certificate_chain_file(FContext, cert.c_str()) != 1)
            cause = cert + " holds no certificate that can be read";
        else if (SSL_CTX_use_PrivateKey_file(FContext, key.c_str(), SSL_FILETYPE_PEM) != 1)
            cause = !FPassphraseAsked && !KeyFileEncrypted(key) ? key + " holds no private key that can be read"
                    : FOptions.KeyPassFile.empty()
                        ? EncryptedKeyText(key)
                        : "the passphrase in " + FOptions.KeyPassFile + " does not open the key " + key;
        else if (SSL_CTX_check_private_key(FContext) != 1)
            cause = key + " is not the key of the certificate in " + cert;
        FPassphrase.assign(FPassphrase.size(), '\0');
        FPassphrase.clear();
        if (cause.empty())
            return true;
        ERR_clear_error();
        Fail(failure, TPortFailureKind::TlsClientCertificate, cause);
        return false;
    }

    // OpenSSL asks for a key's passphrase here: the one from its file, or
    // none, which fails the key at once.
    static int Passphrase(char* pBuffer, int iSize, int, void* pSelf)
    {
        auto* self = static_cast<TTlsSocket*>(pSelf);
        self->FPassphraseAsked = true;
        if (self->FPassphrase.empty() || static_cast<int>(self->FPassphrase.size()) > iSize)
            return -1;
        std::copy(self->FPassphrase.begin(), self->FPassphrase.end(), pBuffer);
        return static_cast<int>(self->FPassphrase.size());
    }

    // What TLS has to send, sent.
    bool Flush(TSteady::time_point deadline)
    {
        char buffer[16384];
        int n = 0;
        while ((n = BIO_read(FOut, buffer, sizeof buffer)) > 0)
            if (!FTcp->SendAll(reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(n),
                               std::max(1, MsLeft(deadline))))
                return false;
        return true;
    }

    // What the server sent within iTimeoutMs, handed to TLS: the bytes, 0
    // none, -1 the connection failed.
    int Pump(int iTimeoutMs)
    {
        uint8_t buffer[16384];
        const int n = FTcp->Receive(buffer, sizeof buffer, iTimeoutMs);
        if (n > 0) {
            if (FFirstBytes.empty())
                FFirstBytes.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(std::min(n, 8)));
            BIO_write(FIn, buffer, n);
        }
        return n;
    }

    bool Lost(TPortFailure& failure) const
    {
        failure = FTcp->Failure();
        return false;
    }

    // A server that asked for a client certificate and then closed the
    // connection without a word (ser2net does, with no alert) did not take
    // the one it got, or wanted one: true when that is why it closed.
    bool RefusedClientCertificate(TPortFailure& failure) const
    {
        if (!FCertificateAsked || FServerSpoke)
            return false;
        Fail(failure, TPortFailureKind::TlsClientCertificate,
             FOptions.CertFile.empty()
                 ? "the server asked for a client certificate, got none, and closed the connection"
                 : "the server asked for a client certificate and closed the connection: it does not accept " +
                       FOptions.CertFile);
        return true;
    }

    // The server's own certificate, kept whether or not it passes, so that
    // a refusal can name it.
    static int KeepServerCertificate(int iOk, X509_STORE_CTX* context)
    {
        SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* self = ssl ? static_cast<TTlsSocket*>(SSL_get_app_data(ssl)) : nullptr;
        X509* leaf = X509_STORE_CTX_get0_cert(context);
        if (self && leaf && !self->FServerCertificate && X509_up_ref(leaf) == 1)
            self->FServerCertificate = leaf;
        return iOk;
    }

    // A CertificateRequest from the server (TLS 1.3 sends it encrypted; the
    // callback sees it decrypted).
    static void NoteHandshakeMessage(int iWrite, int, int iContentType, const void* pBuffer, size_t nLength, SSL* ssl,
                                     void*)
    {
        constexpr uint8_t HelloRequest = 0;
        constexpr uint8_t CertificateRequest = 13;
        auto* self = static_cast<TTlsSocket*>(SSL_get_app_data(ssl));
        if (iWrite || iContentType != SSL3_RT_HANDSHAKE || nLength == 0 || !self)
            return;
        const uint8_t type = static_cast<const uint8_t*>(pBuffer)[0];
        if (type == CertificateRequest)
            self->FCertificateAsked = true;
        if (type == HelloRequest && self->FHandshakeDone)
            self->FRenegotiationAsked = true;
    }

    std::unique_ptr<TSocket> FTcp;
    const TCancelToken& FCancel;
    SSL_CTX* FContext = nullptr;
    SSL* FSsl = nullptr;
    BIO* FIn = nullptr;
    BIO* FOut = nullptr;
    std::string FHost;
    TTlsOptions FOptions;
    std::string FFirstBytes;  // the server's first bytes, for a server that speaks no TLS
    X509* FServerCertificate = nullptr;
    bool FCertificateAsked = false;  // the server asked for a client certificate
    bool FServerSpoke = false;       // a byte of the session's data came
    bool FHandshakeDone = false;
    bool FRenegotiationAsked = false;  // a HelloRequest after the handshake
    std::string FPassphrase;           // while the key is read only
    bool FPassphraseAsked = false;
};

}  // namespace

std::unique_ptr<tls::TSessionSocket> tls::NewSession(std::unique_ptr<TSocket> tcp, const TCancelToken& cancel)
{
    return std::make_unique<TTlsSocket>(std::move(tcp), cancel);
}

const bool TlsClientCertificates = true;

std::string KeyFileWarning(const std::string& sKeyFile, const std::string& sWhat)
{
    struct stat st {
    };
    if (sKeyFile.empty() || stat(sKeyFile.c_str(), &st) != 0 || (st.st_mode & 077) == 0)
        return "";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return sWhat + " " + sKeyFile + " may be read by others (mode " + mode + "): chmod 600 " + sKeyFile;
}
