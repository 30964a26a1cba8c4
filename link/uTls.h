// TLS over a connected TCP socket, for a network serial server that serves
// its ports over TLS (ser2net's ssl accepter): TLS 1.2 or newer only, the
// server's certificate checked against the system's trust store or the
// site's CA, the name or address the user typed matched against it, and a
// client certificate when one is given. The handshake runs on the socket's
// own waits, so it keeps the open's deadline and ends at once on a cancel.
// Every check is on; none can be switched off. Linux: OpenSSL; Windows: the
// system's own TLS (Schannel).
#pragma once

#include "link/uCancel.h"
#include "link/uDone.h"
#include "link/uSocket.h"

#include <memory>
#include <string>

struct TTlsOptions {
    std::string CaFile;       // PEM, one or more CAs; "" the system's trust store
    std::string CertFile;     // PEM client certificate (with its chain); "" none
    std::string KeyFile;      // PEM private key of the client certificate
    std::string KeyPassFile;  // the key's passphrase, its file's first line; "" an unencrypted key
};

// The TLS session over tcp with the server sHost (as the user typed it: a
// name, or an IP address), its handshake within iTimeoutMs; or the cause
// (TlsUntrusted, TlsExpired, TlsWrongHost, TlsClientCertificate,
// TlsNotSpoken, TlsFailed, Cancelled). Failures after the handshake (an
// alert, a session the server ended) are the socket's own, with the same
// kinds.
TOpened<TSocket> StartTls(std::unique_ptr<TSocket> tcp, const std::string& sHost, const TTlsOptions& options,
                          int iTimeoutMs, const TCancelToken& cancel);

// Whether the options can be used, before anything is sent; what is wrong
// with them otherwise: a file that cannot be read, a certificate without its
// key.
TDone TlsOptionsUsable(const TTlsOptions& options);
// Whether this system's TLS takes a client certificate from PEM files.
extern const bool TlsClientCertificates;
// A warning for a private key, or its passphrase's file (sWhat), that
// others may read; "" when none.
std::string KeyFileWarning(const std::string& sKeyFile, const std::string& sWhat = "the private key");
// The passphrase in sFile: its first line, without the line's end.
std::string ReadPassphrase(const std::string& sFile);
// Whether the PEM key in sFile is encrypted (PKCS#8 or the traditional form).
bool KeyFileEncrypted(const std::string& sFile);
// The words for an encrypted key given without its passphrase.
std::string EncryptedKeyText(const std::string& sKeyFile);
#ifdef _WIN32
// The key containers of client certificates that runs now gone (killed,
// say) left in the user's key store, removed; the count.
int SweepStaleKeyContainers();
#endif
