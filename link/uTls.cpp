#include "uTls.h"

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
