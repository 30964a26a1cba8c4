#include "tests/child/uTestPki.h"

#include "tests/child/uChildProcess.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

namespace
{

// A time n days from now as openssl ca takes it.
std::string DaysFromNow(int nDays)
{
    const std::time_t t =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + std::chrono::hours(24) * nDays);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[20];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &utc);
    return text;
}

}  // namespace

TTestPki::TTestPki(const std::string& sFolder) : FFolder(sFolder)
{
    namespace fs = std::filesystem;
    fs::create_directories(Path("db"));
    std::ofstream(Path("db/index.txt")).close();
    std::ofstream(Path("db/serial")) << "1000\n";
    // openssl ca signs with the dates it is given, in the past as well.
    std::ofstream(Path("ca.cnf")) << "[ca]\ndefault_ca = site\n[site]\ndatabase = " << Path("db/index.txt")
                                  << "\nnew_certs_dir = " << Path("db") << "\nserial = " << Path("db/serial")
                                  << "\ndefault_md = sha256\npolicy = any\ncopy_extensions = copy\n"
                                  << "unique_subject = no\n[any]\ncommonName = supplied\n";
    const std::string now = DaysFromNow(-1);
    const std::string later = DaysFromNow(30);
    // The forged CA copies the site CA's name and serial number, with a key
    // of its own: only the whole certificate tells them apart.
    for (const auto& [ca, name] :
         {std::pair{"ca", "Site CA"}, std::pair{"other-ca", "Stranger CA"}, std::pair{"forged-ca", "Site CA"}})
        if (!OpenSsl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                      Path(std::string(ca) + ".key"), "-out", Path(std::string(ca) + ".crt"), "-days", "30", "-subj",
                      std::string("/CN=") + name, "-set_serial", "0x5A17E0C4"}))
            return;
    if (!Issue("server", "/CN=127.0.0.1", "ca", "IP:127.0.0.1,DNS:localhost", now, later) ||
        !Issue("expired", "/CN=127.0.0.1", "ca", "IP:127.0.0.1,DNS:localhost", "20250101000000Z", "20260101000000Z") ||
        !Issue("wrong-host", "/CN=logger-site.example", "ca", "DNS:logger-site.example", now, later) ||
        !Issue("client", std::string("/CN=") + ClientUser, "ca", "", now, later) ||
        !Issue("stranger", std::string("/CN=") + ClientUser, "other-ca", "", now, later) ||
        !Issue("forged", "/CN=127.0.0.1", "forged-ca", "IP:127.0.0.1,DNS:localhost", now, later))
        return;
    // The client's key encrypted, in PKCS#8 and in the traditional form,
    // its passphrase in a file only its owner reads, and a wrong one.
    std::ofstream(PassFile()) << "kvt500 site passphrase\n";
    std::ofstream(Path("wrong.pass")) << "not this one\n";
    chmod(PassFile().c_str(), 0600);
    chmod(Path("wrong.pass").c_str(), 0600);
    if (!OpenSsl({"pkcs8", "-topk8", "-v2", "aes-256-cbc", "-in", Key("client"), "-out", Key("client-pkcs8"),
                  "-passout", "file:" + PassFile()}) ||
        !OpenSsl({"ec", "-aes256", "-in", Key("client"), "-out", Key("client-traditional"), "-passout",
                  "file:" + PassFile()}))
        return;
    for (const char* copy : {"client-pkcs8", "client-traditional"}) {
        chmod(Key(copy).c_str(), 0600);
        fs::copy_file(Cert("client"), Cert(copy), fs::copy_options::overwrite_existing);
    }
    // ser2net takes a client whose certificate chains to a CA in the
    // user's allowed_certs (hashed as openssl rehash names them).
    const std::string allowed = Path(std::string("auth/") + ClientUser + "/allowed_certs");
    fs::create_directories(allowed);
    fs::copy_file(Ca(), allowed + "/site-ca.crt");
    OpenSsl({"rehash", allowed});
}

bool TTestPki::Issue(const std::string& sName, const std::string& sSubject, const std::string& sCa,
                     const std::string& sAltNames, const std::string& sStart, const std::string& sEnd)
{
    std::vector<std::string> request = {"req",    "-newkey", "ec",       "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                        "-nodes", "-keyout", Key(sName), "-out",     Path(sName + ".csr"),
                                        "-subj",  sSubject};
    if (!sAltNames.empty())
        request.insert(request.end(), {"-addext", "subjectAltName=" + sAltNames});
    if (!OpenSsl(request))
        return false;
    chmod(Key(sName).c_str(), 0600);
    return OpenSsl({"ca", "-batch", "-notext", "-config", Path("ca.cnf"), "-cert", Path(sCa + ".crt"), "-keyfile",
                    Path(sCa + ".key"), "-in", Path(sName + ".csr"), "-out", Cert(sName), "-startdate", sStart,
                    "-enddate", sEnd});
}

bool TTestPki::OpenSsl(const std::vector<std::string>& args)
{
    std::vector<std::string> command = {"/usr/bin/openssl"};
    command.insert(command.end(), args.begin(), args.end());
    TChildProcess openssl(command, TChildProcess::TOptions{{}, Path("openssl.log"), false});
    if (openssl.Wait() == 0)
        return true;
    std::ifstream log(Path("openssl.log"));
    FError = "openssl " + args.front() +
             " failed: " + std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    return false;
}
