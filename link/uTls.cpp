#include "uTls.h"

#include "uTlsShared.h"

#include "uTextPath.h"

#include <fstream>

namespace
{

bool Readable(const std::string& sPath)
{
    return std::ifstream(PathFromUtf8(sPath), std::ios::binary).good();
}

}  // namespace

std::string TlsOptionsFault(const TTlsOptions& options)
{
    for (const std::string* file : {&options.CaFile, &options.CertFile, &options.KeyFile})
        if (!file->empty() && !Readable(*file))
            return *file + " cannot be read";
    if (options.CertFile.empty() != options.KeyFile.empty())
        return "a client certificate needs both its certificate and its key (--tls-cert and --tls-key; the window: "
               "tls-cert:FILE and tls-key:FILE)";
    if (!options.CertFile.empty() && !TlsClientCertificates)
        return "client certificates are not supported on this system yet: reach this site's port from Linux, or "
               "through a port of the site that asks for none";
    return "";
}

namespace tls
{

int MsLeft(TSteady::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TSteady::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool IsAddress(const std::string& sHost)
{
    return sHost.find(':') != std::string::npos || sHost.find_first_not_of("0123456789.") == std::string::npos;
}

void Fail(TPortFailure& failure, TPortFailureKind kind, const std::string& sText)
{
    failure.Kind = kind;
    failure.Call = "TLS";
    failure.SystemText = sText;
}

bool HandshakeStopped(const TCancelToken& cancel, TSteady::time_point deadline, int iTimeoutMs, TPortFailure& failure)
{
    if (cancel.Cancelled()) {
        Fail(failure, TPortFailureKind::Cancelled, "cancelled");
        return true;
    }
    if (MsLeft(deadline) == 0) {
        Fail(failure, TPortFailureKind::TlsFailed,
             "the TLS handshake did not finish within " + std::to_string((iTimeoutMs + 999) / 1000) + " s");
        return true;
    }
    return false;
}

}  // namespace tls
