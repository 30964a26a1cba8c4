// Certificates made at test time with the openssl command, as a site makes
// its own: a site CA, the server's certificate (for 127.0.0.1 and
// localhost), an expired one, one for another host, a client certificate
// from the site CA and one from a stranger's CA, and a forger's. Nothing of it is kept
// beyond the test's folder.
#pragma once

#include <string>
#include <vector>

class TTestPki
{
public:
    // Makes everything in sFolder; Made() tells whether every step worked,
    // Error() which did not.
    explicit TTestPki(const std::string& sFolder);
    bool Made() const { return FError.empty(); }
    const std::string& Error() const { return FError; }

    std::string Ca() const { return Path("ca.crt"); }
    std::string OtherCa() const { return Path("other-ca.crt"); }
    // A CA with the site CA's name and serial number but a key of its own.
    std::string ForgedCa() const { return Path("forged-ca.crt"); }
    // "server", "expired", "wrong-host", "client", "stranger", "forged" (the
    // forged CA's server certificate), "client-pkcs8" and
    // "client-traditional" (the client's, its key encrypted with the
    // passphrase in PassFile()): NAME.crt and NAME.key.
    std::string PassFile() const { return Path("client.pass"); }
    std::string WrongPassFile() const { return Path("wrong.pass"); }
    std::string Cert(const std::string& sName) const { return Path(sName + ".crt"); }
    std::string Key(const std::string& sName) const { return Path(sName + ".key"); }
    // ser2net's authdir: the client certificate's user may log in with any
    // certificate the site CA signed for it.
    std::string AuthDir() const { return Path("auth"); }
    static constexpr const char* ClientUser = "service-laptop";

private:
    std::string Path(const std::string& sName) const { return FFolder + "/" + sName; }
    // Runs openssl with args; false (with FError set) when it fails.
    bool OpenSsl(const std::vector<std::string>& args);
    // A key and a certificate NAME for sSubject, signed by the CA sCa, valid
    // from sStart to sEnd (YYYYMMDDHHMMSSZ), with sAltNames ("" none).
    bool Issue(const std::string& sName, const std::string& sSubject, const std::string& sCa,
               const std::string& sAltNames, const std::string& sStart, const std::string& sEnd);

    std::string FFolder;
    std::string FError;
};
