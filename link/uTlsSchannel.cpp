// TLS with Windows' own Schannel through SSPI: no DLL that Windows lacks.
// Schannel is told to leave the server's certificate alone; the chain, the
// site's CA, the dates and the name are checked here with crypt32, so that
// a refusal can say which check failed.
#define SECURITY_WIN32
#include "link/uTls.h"

#include "link/uPemKey.h"
#include "link/uSocketApi.h"
#include "link/uTextPath.h"
#include "link/uTlsShared.h"
#include "link/uWideText.h"

// Order matters: winsock2.h before windows.h, and windows.h before the
// crypto and security headers that use its types.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace
{

using namespace tls;

// FormatMessageW ends its text with a full stop and a line break, which are cut so that the words
// can stand inside a longer sentence. On an English system GetLastError's 5 becomes "Access is
// denied (0x00000005)". A code that the system has no words for comes back as the bare number.
std::string SystemText(SECURITY_STATUS status)
{
    // Stays null when the system knows no text for the code. The first write to said and LocalFree
    // both allow for that.
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string said = text ? Utf8FromWide(text) : "";
    LocalFree(text);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ' || said.back() == '.'))
        said.pop_back();
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return said.empty() ? code : said + " (" + code + ")";
}

std::string NameOf(const CERT_NAME_BLOB& name)
{
    // Room for 511 characters and the terminator. A longer name is cut, which does no harm because
    // the text goes into messages and is not compared with anything.
    wchar_t text[512] = {};
    CertNameToStrW(X509_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(&name),
                   CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, text, 512);
    return Utf8FromWide(text);
}

// The date is in UTC, as certificates carry it, so near midnight it can differ by a day from the
// computer's own calendar.
std::string DateOf(const FILETIME& time)
{
    SYSTEMTIME t{};
    if (!FileTimeToSystemTime(&time, &t))
        return "?";
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", t.wYear, t.wMonth, t.wDay);
    return text;
}

// What the server's certificate says of itself, for a cause in words.
std::string Described(PCCERT_CONTEXT cert)
{
    if (!cert)
        return "the server's certificate";
    return "the certificate of " + NameOf(cert->pCertInfo->Subject) + " (issued by " + NameOf(cert->pCertInfo->Issuer) +
           ", valid " + DateOf(cert->pCertInfo->NotBefore) + " to " + DateOf(cert->pCertInfo->NotAfter) + ")";
}

// A file that cannot be opened reads as empty text. The callers then find no certificate or key
// block in it and say so in their own words, so there is no separate failure to hand up.
std::string FileText(const std::string& sFile)
{
    std::ifstream in(PathFromUtf8(sFile), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The certificates of a PEM file, in a store of their own; null when the
// file holds none.
HCERTSTORE ReadPemCertificates(const std::string& sFile)
{
    // A store in memory, so nothing here touches the certificate stores of the user or the
    // computer. The caller owns the handle and closes it.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    if (!store)
        return nullptr;
    // Blocks that crypt32 cannot parse are passed over, and the file counts as usable when at
    // least one block was taken. An empty store is turned into null, so a caller can tell "no CA
    // here" from a store it may match against.
    size_t count = 0;
    for (const auto& der : ReadPemCertificateBlocks(FileText(sFile)))
        if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                             CERT_STORE_ADD_ALWAYS, nullptr))
            ++count;
    if (count == 0) {
        CertCloseStore(store, 0);
        return nullptr;
    }
    return store;
}

// With the site's CAs, the chain must end at one of them, the very
// certificate byte for byte: a CA of the same name and serial number but
// another key is a forgery, and no other root this computer trusts counts.
// The root being unknown to this computer is expected then; every other
// error of the chain (a signature that does not verify among them) still
// fails it.
bool RootedAtSiteCa(PCCERT_CHAIN_CONTEXT chain, HCERTSTORE sites)
{
    // The first simple chain is the one that starts at the server's certificate, and its last
    // element is the root. A partial chain is turned away first, because its last element is
    // merely the last issuer that could be found, not a root.
    const CERT_SIMPLE_CHAIN* simple = chain->cChain > 0 ? chain->rgpChain[0] : nullptr;
    if (!simple || simple->cElement == 0 || (chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_PARTIAL_CHAIN))
        return false;
    PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    bool same = false;
    PCCERT_CONTEXT candidate = nullptr;
    // CertEnumCertificatesInStore frees the context passed to it and returns null at the end.
    // After a match the loop stops while still holding one context, which is why it is freed
    // below; after a full pass there is nothing left to free. The lengths are compared before the
    // bytes, so std::equal stays inside both buffers.
    while (!same && (candidate = CertEnumCertificatesInStore(sites, candidate)))
        same = candidate->cbCertEncoded == root->cbCertEncoded &&
               std::equal(root->pbCertEncoded, root->pbCertEncoded + root->cbCertEncoded, candidate->pbCertEncoded);
    if (candidate)
        CertFreeCertificateContext(candidate);
    return same;
}

// The IP address sHost among the certificate's alternative names.
bool NamesAddress(PCCERT_CONTEXT cert, const std::string& sHost)
{
    // Sixteen bytes hold the longest case, an IPv6 address; an IPv4 address fills four. A count of
    // 0 means that sHost could not be read as an address, and then nothing can match.
    uint8_t bytes[16];
    const size_t count = sockapi::AddressBytes(sHost, bytes);
    if (count == 0)
        return false;
    const std::vector<BYTE> wanted(bytes, bytes + count);
    const CERT_EXTENSION* extension =
        CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
    if (!extension)
        return false;
    // The decoder allocates one block for the structure and everything it points to, so the single
    // LocalFree at the end releases it all. The entries must not be used after that.
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData, extension->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
        return false;
    bool found = false;
    for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        // The kind and the length are tested before the bytes. A 4-byte IPv4 address is therefore
        // not compared with a 16-byte IPv6 entry, and a DNS entry that merely spells out the
        // address in text does not count.
        found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == wanted.size() &&
                std::equal(wanted.begin(), wanted.end(), entry.IPAddress.pbData);
    }
    LocalFree(names);
    return found;
}

// The system's own cryptography for what the key files need: a hash, an
// HMAC's PBKDF2, AES-CBC.
class TAlgorithm
{
public:
    // A constructor has no result to return, so failure shows as a null Handle(). Each user tests
    // for it before going on.
    TAlgorithm(const wchar_t* sName, ULONG nFlags = 0)
    {
        if (BCryptOpenAlgorithmProvider(&FHandle, sName, nullptr, nFlags) != 0)
            FHandle = nullptr;
    }
    ~TAlgorithm()
    {
        if (FHandle)
            BCryptCloseAlgorithmProvider(FHandle, 0);
    }
    // Two copies would close the same handle twice, so the object stays where it was made. Hash
    // and key handles made from it must be destroyed before it goes out of scope.
    TAlgorithm(const TAlgorithm&) = delete;
    TAlgorithm& operator=(const TAlgorithm&) = delete;
    BCRYPT_ALG_HANDLE Handle() const { return FHandle; }

private:
    BCRYPT_ALG_HANDLE FHandle = nullptr;
};

// An empty result means failure, since a real digest is 16 bytes. TraditionalKey relies on this to
// stop its loop.
std::vector<uint8_t> Md5(const std::vector<uint8_t>& data)
{
    TAlgorithm md5(BCRYPT_MD5_ALGORITHM);
    std::vector<uint8_t> digest(16);
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!md5.Handle() || BCryptCreateHash(md5.Handle(), &hash, nullptr, 0, nullptr, 0, 0) != 0)
        return {};
    const bool ok = BCryptHashData(hash, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()), 0) == 0 &&
                    BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) == 0;
    BCryptDestroyHash(hash);
    return ok ? digest : std::vector<uint8_t>{};
}

// The traditional form's key: OpenSSL's EVP_BytesToKey with MD5, one round,
// the IV's first 8 bytes as the salt.
std::vector<uint8_t> TraditionalKey(const std::string& sPassphrase, const std::vector<uint8_t>& iv, size_t nBytes)
{
    std::vector<uint8_t> key, block;
    // Each round hashes the block before it, the passphrase and the salt, and adds 16 bytes. A
    // 32-byte key takes two rounds; a 24-byte key also takes two, and resize then cuts the 32
    // bytes to 24. With an IV shorter than 8 bytes the loop does not run, and the empty key is
    // refused by AesCbcDecrypt.
    while (key.size() < nBytes && iv.size() >= 8) {
        std::vector<uint8_t> input = block;
        input.insert(input.end(), sPassphrase.begin(), sPassphrase.end());
        input.insert(input.end(), iv.begin(), iv.begin() + 8);
        block = Md5(input);
        if (block.empty())
            return {};
        key.insert(key.end(), block.begin(), block.end());
    }
    key.resize(std::min(key.size(), nBytes));
    return key;
}

std::vector<uint8_t> Pbkdf2(const TPbes2& pbes2, const std::string& sPassphrase, size_t nBytes)
{
    // The pseudorandom function is named in the key file itself. One that is not listed here gives
    // an empty key, which AesCbcDecrypt refuses, so the open fails instead of going on with a
    // wrong hash.
    const wchar_t* hash = pbes2.Prf == oid::HmacSha256 ? BCRYPT_SHA256_ALGORITHM
                          : pbes2.Prf == oid::HmacSha1 ? BCRYPT_SHA1_ALGORITHM
                                                       : nullptr;
    if (!hash)
        return {};
    TAlgorithm hmac(hash, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    std::vector<uint8_t> key(nBytes);
    // A copy of its own, because the function below takes a pointer to bytes that are not const.
    std::string passphrase = sPassphrase;
    const bool ok = hmac.Handle() &&
                    BCryptDeriveKeyPBKDF2(hmac.Handle(), reinterpret_cast<PUCHAR>(passphrase.data()),
                                          static_cast<ULONG>(passphrase.size()), const_cast<PUCHAR>(pbes2.Salt.data()),
                                          static_cast<ULONG>(pbes2.Salt.size()), pbes2.Iterations, key.data(),
                                          static_cast<ULONG>(key.size()), 0) == 0;
    return ok ? key : std::vector<uint8_t>{};
}

// AES-CBC with its padding; false when the key does not open the data.
bool AesCbcDecrypt(std::vector<uint8_t> key, std::vector<uint8_t> iv, const std::vector<uint8_t>& data,
                   std::vector<uint8_t>& plain)
{
    TAlgorithm aes(BCRYPT_AES_ALGORITHM);
    BCRYPT_KEY_HANDLE handle = nullptr;
    // The key and the IV come by value: BCryptDecrypt overwrites the IV as it works through the
    // blocks, and the key is wiped after use. The chaining mode has to be set before the key is
    // generated, because the key takes over the mode its algorithm has at that moment.
    if (!aes.Handle() || key.empty() || iv.size() != 16 || data.empty() ||
        BCryptSetProperty(aes.Handle(), BCRYPT_CHAINING_MODE,
                          reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                          sizeof(BCRYPT_CHAIN_MODE_CBC), 0) != 0 ||
        BCryptGenerateSymmetricKey(aes.Handle(), &handle, nullptr, 0, key.data(), static_cast<ULONG>(key.size()), 0) !=
            0)
        return false;
    // The plain text is shorter than the data by the padding, 1 to 16 bytes, so a buffer of the
    // data's size is enough. For 48 encrypted bytes, got ends between 32 and 47, and the resize
    // drops the rest. On failure the buffer is emptied, so no half-decrypted bytes go up.
    plain.assign(data.size(), 0);
    ULONG got = 0;
    const bool ok = BCryptDecrypt(handle, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()), nullptr,
                                  iv.data(), static_cast<ULONG>(iv.size()), plain.data(),
                                  static_cast<ULONG>(plain.size()), &got, BCRYPT_BLOCK_PADDING) == 0;
    BCryptDestroyKey(handle);
    SecureZeroMemory(key.data(), key.size());
    plain.resize(ok ? got : 0);
    return ok;
}

// Begins with a space because it is joined straight onto the key file's name.
constexpr const char* EcOnWindows =
    " is an EC key, which this Windows build cannot present yet: have the site issue an RSA key for this computer";

// An encrypted key opened with the passphrase from its file: its plain DER
// in der, and its form the plain one.
TDone OpenedKey(TPemKey& key, const TTlsOptions& options, std::vector<uint8_t>& der)
{
    using F = TPemKey::TForm;
    const std::string& file = options.KeyFile;
    std::string passphrase = ReadPassphrase(options.KeyPassFile);
    std::vector<uint8_t> plain;
    bool opened = false;
    TPbes2 pbes2;
    // An encrypted PKCS#8 key whose scheme ParsePbes2 cannot read falls through to the last
    // branch, since the second test asks for the other form. The user then hears that the
    // encryption is of an unknown kind, and is not told that the passphrase is wrong.
    if (key.Form == F::EncryptedPkcs8 && ParsePbes2(key.Der, pbes2))
        opened = AesCbcDecrypt(Pbkdf2(pbes2, passphrase, AesKeyBytes(pbes2.Cipher)), pbes2.Iv, pbes2.Data, plain);
    else if (key.Form == F::EncryptedTraditional && AesKeyBytes(key.Cipher))
        opened = AesCbcDecrypt(TraditionalKey(passphrase, key.Iv, AesKeyBytes(key.Cipher)), key.Iv, key.Der, plain);
    else {
        SecureZeroMemory(passphrase.data(), passphrase.size());
        return TDone::Not(file +
                          " is encrypted in a way this Windows build does not read: write it again with openssl pkcs8 "
                          "-topk8 -v2 aes-256-cbc");
    }
    SecureZeroMemory(passphrase.data(), passphrase.size());
    std::string algorithm;
    std::vector<uint8_t> inner;
    // Correct padding alone does not prove the passphrase, so a PKCS#8 result must also parse. The
    // traditional form has no such wrapper to test here; for it, ClientKeyBlob finds out when it
    // reads the RSA key.
    if (opened && key.Form == F::EncryptedPkcs8)
        opened = ParsePkcs8(plain, algorithm, inner);
    if (!opened)
        return TDone::Not("the passphrase in " + options.KeyPassFile + " does not open the key " + file);
    // The caller goes on by key.Form, so changing it to the plain form is what leads the opened
    // key into the same branches as one that was not encrypted. On the failure returns above, both
    // der and the form are left as they were.
    der = std::move(plain);
    key.Form = key.Form == F::EncryptedPkcs8 ? F::Pkcs8 : F::Traditional;
    return {};
}

// The client certificate's RSA key as CryptoAPI imports it, decrypted with
// the passphrase from its file where it is encrypted; sWhy in words when
// it cannot be had.
std::vector<uint8_t> ClientKeyBlob(const TTlsOptions& options, std::string& sWhy)
{
    const std::string& file = options.KeyFile;
    TPemKey key = ReadPemKey(FileText(file));
    using F = TPemKey::TForm;
    if (key.Form == F::None) {
        sWhy = file + " holds no private key that can be read";
        return {};
    }
    // Taken before OpenedKey changes the form, because the last message below still has to know
    // whether a passphrase was involved.
    const bool encrypted = key.Form == F::EncryptedPkcs8 || key.Form == F::EncryptedTraditional;
    if (encrypted && options.KeyPassFile.empty()) {
        sWhy = EncryptedKeyText(file);
        return {};
    }
    std::vector<uint8_t> der = key.Der;
    if (encrypted) {
        if (const TDone opened = OpenedKey(key, options, der); !opened) {
            sWhy = opened.WhyNot();
            return {};
        }
    }
    // Both forms end as the bare RSA key in der. PKCS#8 wraps it together with an algorithm
    // identifier, which tells RSA from EC. The traditional form has no identifier inside, so there
    // the kind comes from key.Rsa.
    if (key.Form == F::Pkcs8) {
        std::string algorithm;
        std::vector<uint8_t> inner;
        if (!ParsePkcs8(der, algorithm, inner)) {
            sWhy = file + " holds no private key that can be read";
            return {};
        }
        if (algorithm != oid::Rsa) {
            sWhy = file + (algorithm == oid::Ec ? EcOnWindows : " holds a key of a kind that TLS here does not take");
            return {};
        }
        // Wiped before the move, because the assignment gives the old buffer back to the heap and
        // its bytes could not be reached afterwards.
        SecureZeroMemory(der.data(), der.size());
        der = std::move(inner);
    } else if (!key.Rsa) {
        sWhy = file + EcOnWindows;
        return {};
    }
    std::vector<uint8_t> blob = RsaPrivateKeyBlob(der);
    SecureZeroMemory(der.data(), der.size());
    // A wrong passphrase can still leave padding that looks right (1 in
    // 256): what it opened is then no key.
    if (blob.empty())
        sWhy = encrypted ? "the passphrase in " + options.KeyPassFile + " does not open the key " + file
                         : file + " holds no RSA key that can be read";
    return blob;
}

// Import names its containers with this prefix and SweepStaleKeyContainers finds them by it,
// reading the process id right after it. The two must agree: after a change here, containers left
// under the earlier prefix are no longer swept.
constexpr const char* ContainerPrefix = "kvt500-update-";

// Tells whether a container's owner may still need it. An id that Windows has since given to
// another process also counts as running, so the stale container stays until a later sweep; the
// mistake falls on the side of keeping a key.
bool ProcessRuns(DWORD nPid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, nPid);
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;  // it runs, as someone else
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

}  // namespace

int SweepStaleKeyContainers()
{
    HCRYPTPROV provider = 0;
    // CRYPT_VERIFYCONTEXT opens the provider without a key container of its own, which is enough
    // to list the names of the others. If even that fails, there is nothing to sweep, and the
    // caller goes on.
    if (!CryptAcquireContextW(&provider, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        return 0;
    std::vector<std::string> stale;
    char name[1024];
    DWORD size = sizeof name;
    // CRYPT_FIRST starts the list and 0 asks for the next name. The call writes the name's length
    // into size, so size has to be set back to the whole buffer before each step. The loop ends
    // when the call fails, as it does after the last name.
    for (DWORD flag = CRYPT_FIRST;
         CryptGetProvParam(provider, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &size, flag);
         flag = 0, size = sizeof name) {
        const std::string container(name);
        const std::string prefix = ContainerPrefix;
        if (container.rfind(prefix, 0) != 0)
            continue;
        // The id is what stands between the prefix and the next hyphen. In
        // "kvt500-update-4321-987654-0" the prefix is 14 characters long and the next hyphen is at
        // 18, so 4 characters are taken: "4321". A name without digits there does not have this
        // form and is left alone.
        const std::string pid = container.substr(prefix.size(), container.find('-', prefix.size()) - prefix.size());
        if (pid.empty() || pid.size() > 10 || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // At most 10 digits are left by now, so stoull cannot overflow. Ten digits can still
        // exceed 32 bits, as 9999999999 does; no process can have such an id, so the container
        // counts as stale and the number is not cut down to some other process's id.
        const unsigned long long number = std::stoull(pid);
        if (number > 0xFFFFFFFFull || !ProcessRuns(static_cast<DWORD>(number)))
            stale.push_back(container);
    }
    CryptReleaseContext(provider, 0);
    // Deletion waits until the listing is over, so that the list does not change while it is being
    // walked. With CRYPT_DELETEKEYSET the call removes the container and gives back no handle that
    // would need releasing.
    for (const std::string& container : stale) {
        HCRYPTPROV gone = 0;
        CryptAcquireContextW(&gone, WideFromUtf8(container).c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                             CRYPT_DELETEKEYSET);
    }
    return static_cast<int>(stale.size());
}

namespace
{

// The client certificate with its key, for Schannel, which takes no PEM:
// the key in a key container of this session's own, gone with the session.
class TClientCredential
{
public:
    // The key handle goes before the provider it belongs to, and the container last, when this
    // object no longer has it open. An empty FContainer means that none was created, so there is
    // nothing to delete.
    ~TClientCredential()
    {
        if (FCertificate)
            CertFreeCertificateContext(FCertificate);
        if (FStore)
            CertCloseStore(FStore, 0);
        if (FKey)
            CryptDestroyKey(FKey);
        if (FProvider)
            CryptReleaseContext(FProvider, 0);
        if (!FContainer.empty()) {
            HCRYPTPROV gone = 0;
            CryptAcquireContextW(&gone, FContainer.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
        }
    }
    PCCERT_CONTEXT Certificate() const { return FCertificate; }

    // Each step needs the one before: Matches reads the loaded certificate, and Import attaches
    // the key to it. Matching comes before importing, so a key that belongs to another certificate
    // is not written to the key store. The blob holds the private key in the clear and is wiped
    // whichever way the steps end. When the answer is false, sWhy says why.
    bool Load(const TTlsOptions& options, std::string& sWhy)
    {
        if (!LoadCertificate(options.CertFile, sWhy))
            return false;
        std::vector<uint8_t> blob = ClientKeyBlob(options, sWhy);
        if (blob.empty())
            return false;
        const bool ok = Matches(blob, options, sWhy) && Import(blob, sWhy);
        SecureZeroMemory(blob.data(), blob.size());
        return ok;
    }

private:
    // The certificate and the chain after it, in a store of their own, so
    // that Schannel can send the chain.
    bool LoadCertificate(const std::string& sFile, std::string& sWhy)
    {
        const auto blocks = ReadPemCertificateBlocks(FileText(sFile));
        FStore = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
        // The first block in the file must be the client's own certificate, since the context is
        // taken from that one alone; the blocks after it are the chain. If the first block cannot
        // be parsed, FCertificate stays null and the load fails, even when later blocks are good.
        for (size_t i = 0; FStore && i < blocks.size(); ++i)
            CertAddEncodedCertificateToStore(FStore, X509_ASN_ENCODING, blocks[i].data(),
                                             static_cast<DWORD>(blocks[i].size()), CERT_STORE_ADD_ALWAYS,
                                             i == 0 ? &FCertificate : nullptr);
        if (!FCertificate)
            sWhy = sFile + " holds no certificate that can be read";
        return FCertificate != nullptr;
    }

    // The key must be the certificate's: its modulus the certificate's.
    bool Matches(const std::vector<uint8_t>& blob, const TTlsOptions& options, std::string& sWhy) const
    {
        const CERT_PUBLIC_KEY_INFO& info = FCertificate->pCertInfo->SubjectPublicKeyInfo;
        BYTE* published = nullptr;
        DWORD size = 0;
        bool same = false;
        // The comparison starts at byte 12, past the 8-byte BLOBHEADER and the 4-byte magic, which
        // differ between a public and a private blob. What is left is the key length, the exponent
        // and the modulus. For a 2048-bit key the public blob is 276 bytes, so 264 are compared. A
        // certificate whose key is not RSA does not decode here and counts as no match.
        if (CryptDecodeObjectEx(X509_ASN_ENCODING, RSA_CSP_PUBLICKEYBLOB, info.PublicKey.pbData, info.PublicKey.cbData,
                                CRYPT_DECODE_ALLOC_FLAG, nullptr, &published, &size)) {
            // Both: BLOBHEADER and RSAPUBKEY (20 bytes), then the modulus.
            same = size >= 20 && blob.size() >= size && std::equal(published + 12, published + size, blob.begin() + 12);
            LocalFree(published);
        }
        if (!same)
            sWhy = options.KeyFile + " is not the key of the certificate in " + options.CertFile;
        return same;
    }

    bool Import(const std::vector<uint8_t>& blob, std::string& sWhy)
    {
        // A run that was killed left its key behind (protected, but a secret
        // all the same): taken away before this run adds its own.
        SweepStaleKeyContainers();
        // Sets apart two sessions of this process that start within the same tick, since
        // CRYPT_NEWKEYSET fails on a name that exists. It is atomic because sessions may be opened
        // from several threads. The process id comes first in the name, where the sweep looks for
        // it; the sweep spares this process's other containers because the process is running.
        static std::atomic<unsigned> count{0};
        FContainer = WideFromUtf8(ContainerPrefix) + std::to_wstring(GetCurrentProcessId()) + L"-" +
                     std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(count++);
        if (!CryptAcquireContextW(&FProvider, FContainer.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                  CRYPT_NEWKEYSET)) {
            // The name is cleared because no container was made under it; otherwise the destructor
            // would delete one that is not this object's. On the later failures the name is kept,
            // so that the destructor does remove the container.
            FContainer.clear();
            sWhy = "the client key cannot be given to this system's TLS: " +
                   SystemText(static_cast<SECURITY_STATUS>(GetLastError()));
            return false;
        }
        // The flags are 0, without CRYPT_EXPORTABLE, so the private key cannot be read back out of
        // the container through the provider.
        if (!CryptImportKey(FProvider, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &FKey)) {
            sWhy = "the client key cannot be given to this system's TLS: " +
                   SystemText(static_cast<SECURITY_STATUS>(GetLastError()));
            return false;
        }
        // The certificate is given the container's name, not the key itself, and Schannel opens
        // the key by that name. The container must therefore exist for as long as the credentials
        // made from this certificate are in use.
        CRYPT_KEY_PROV_INFO provider{};
        provider.pwszContainerName = FContainer.data();
        provider.pwszProvName = const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W);
        provider.dwProvType = PROV_RSA_AES;
        provider.dwKeySpec = AT_KEYEXCHANGE;
        if (!CertSetCertificateContextProperty(FCertificate, CERT_KEY_PROV_INFO_PROP_ID, 0, &provider)) {
            sWhy = "the client key cannot be given to this system's TLS: " +
                   SystemText(static_cast<SECURITY_STATUS>(GetLastError()));
            return false;
        }
        return true;
    }

    HCERTSTORE FStore = nullptr;
    PCCERT_CONTEXT FCertificate = nullptr;
    HCRYPTPROV FProvider = 0;
    HCRYPTKEY FKey = 0;
    std::wstring FContainer;
};

class TTlsSocket : public tls::TSessionSocket
{
public:
    // Takes over the connection but holds the cancel token by reference, so the token must outlive
    // this socket.
    TTlsSocket(std::unique_ptr<TSocket> tcp, const TCancelToken& cancel) : FTcp(std::move(tcp)), FCancel(cancel) {}
    // The farewell comes first, while the context, the credentials and the connection are all
    // still there. It is left out when the handshake did not finish or the session has already
    // failed. The members, FClient and FTcp among them, are destroyed after this body, so the
    // client's key container outlasts the Schannel handles.
    ~TTlsSocket() override
    {
        if (FHandshakeDone && FFailure.Kind == TPortFailureKind::Unknown)
            SayGoodbye();
        if (FHaveContext)
            DeleteSecurityContext(&FContext);
        if (FHaveCredentials)
            FreeCredentialsHandle(&FCredentials);
        if (FServerCertificate)
            CertFreeCertificateContext(FServerCertificate);
    }

    bool Start(const std::string& sHost, const TTlsOptions& options, int iTimeoutMs, TPortFailure& failure) override

    {
        FHost = sHost;
        FWideHost = WideFromUtf8(sHost);
        FOptions = options;
        const auto deadline = TSteady::now() + std::chrono::milliseconds(iTimeoutMs);
        if (FCancel.Cancelled()) {
            Fail(failure, TPortFailureKind::Cancelled, "cancelled");
            return false;
        }
        // Schannel was told not to judge the server's certificate, so a finished handshake proves
        // nothing about who answered. Verify has to pass before Start succeeds, and with that
        // before the caller has a session to send data on.
        if (!Configure(failure) || !Handshake(deadline, iTimeoutMs, failure) || !Verify(failure))
            return false;
        if (QueryContextAttributesW(&FContext, SECPKG_ATTR_STREAM_SIZES, &FSizes) != SEC_E_OK) {
            Fail(failure, TPortFailureKind::TlsFailed, "the TLS session's sizes are unknown");
            return false;
        }
        // Decrypt needs the version to read SEC_I_RENEGOTIATE: in TLS 1.3 it stands for routine
        // messages, before that for a real renegotiation. If the query fails, FTls13 is false, the
        // stricter reading.
        SecPkgContext_ConnectionInfo info{};
        FTls13 = QueryContextAttributesW(&FContext, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK &&
                 (info.dwProtocol & SP_PROT_TLS1_3_CLIENT);
        // Set last, so a server whose certificate was refused gets no farewell from the
        // destructor.
        FHandshakeDone = true;
        return true;
    }

    bool SendAll(const uint8_t* pData, size_t nCount, int iTimeoutMs) override
    {
        const auto deadline = TSteady::now() + std::chrono::milliseconds(iTimeoutMs);
        while (nCount > 0) {
            // One TLS record holds at most cbMaximumMessage bytes, so longer data goes out in
            // several. With a maximum of 16384, 40000 bytes become records of 16384, 16384 and
            // 7232. The deadline is shared by all of them and does not start again with each.
            const size_t chunk = std::min<size_t>(nCount, FSizes.cbMaximumMessage);
            std::vector<uint8_t> record(FSizes.cbHeader + chunk + FSizes.cbTrailer);
            std::copy_n(pData, chunk, record.begin() + FSizes.cbHeader);
            // EncryptMessage works in place, so header, data and trailer lie one after the other
            // in a single buffer and can be sent in one go. The caller's bytes are copied first
            // and stay unchanged.
            SecBuffer buffers[4] = {
                {FSizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                {static_cast<unsigned long>(chunk), SECBUFFER_DATA, record.data() + FSizes.cbHeader},
                {FSizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + FSizes.cbHeader + chunk},
                {0, SECBUFFER_EMPTY, nullptr},
            };
            SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
            const SECURITY_STATUS status = EncryptMessage(&FContext, 0, &description, 0);
            if (status != SEC_E_OK) {
                Fail(FFailure, TPortFailureKind::TlsFailed, SystemText(status));
                return false;
            }
            // Added up after the encryption, because Schannel sets the trailer's real length,
            // which can be less than the cbTrailer set aside for it.
            const size_t total = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
            if (!FTcp->SendAll(record.data(), total, std::max(1, MsLeft(deadline)))) {
                FFailure = FTcp->Failure();
                return false;
            }
            pData += chunk;
            nCount -= chunk;
        }
        return true;
    }

    // Decrypted bytes only: the records' framing, and what the session says
    // to itself (a ticket, a key update), never reach the logger's bytes.
    int Receive(uint8_t* pData, size_t nCount, int iTimeoutMs) override
    {
        const auto deadline = TSteady::now() + std::chrono::milliseconds(iTimeoutMs);
        for (;;) {
            // Bytes already decrypted are handed out before anything else, even after a cancel or
            // with no time left, so what has arrived is not lost. With 500 bytes waiting and room
            // for 200, three calls return 200, 200 and 100.
            if (!FPlain.empty()) {
                const size_t n = std::min(nCount, FPlain.size());
                std::copy_n(FPlain.begin(), n, pData);
                FPlain.erase(FPlain.begin(), FPlain.begin() + static_cast<std::ptrdiff_t>(n));
                return static_cast<int>(n);
            }
            if (!FIncoming.empty()) {
                // Tried before the socket is read, because one read can bring several records;
                // waiting for more while a whole one lies here could last the full timeout. On 1
                // the loop starts again, since the record may have held data or just a message of
                // the session. On 0 the record is not complete, and more has to come from the
                // socket.
                const int decrypted = Decrypt();
                if (decrypted < 0)
                    return -1;
                if (decrypted > 0)
                    continue;
            }
            // A cancel and a timeout both return 0 and leave FFailure alone, so the session can
            // still be read afterwards. A part of a record stays in FIncoming for the next call.
            if (FCancel.Cancelled() || MsLeft(deadline) == 0)
                return 0;
            const int got = Pump(MsLeft(deadline));
            if (got < 0) {
                if (!RefusedClientCertificate(FFailure))
                    FFailure = FTcp->Failure();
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
        // Asked anew from the context, which the query takes as a pointer that is not const; the
        // cast is there for that and changes nothing. A version that cannot be learned is shown as
        // plain "TLS".
        SecPkgContext_ConnectionInfo info{};
        std::string protocol = "TLS";
        if (QueryContextAttributesW(const_cast<CtxtHandle*>(&FContext), SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK)
            protocol = (info.dwProtocol & SP_PROT_TLS1_3_CLIENT)   ? "TLSv1.3"
                       : (info.dwProtocol & SP_PROT_TLS1_2_CLIENT) ? "TLSv1.2"
                                                                   : "TLS";
        return protocol + " (Schannel), " + Described(FServerCertificate);
    }

private:
    bool Configure(TPortFailure& failure)
    {
        // With SCH_CRED_MANUAL_CRED_VALIDATION the server's certificate goes unjudged until
        // Verify. SCH_CRED_NO_DEFAULT_CREDS keeps Schannel from picking a client certificate out
        // of the user's store by itself, so a server that asks for one learns nothing the user did
        // not choose to give.
        SCHANNEL_CRED credentials{};
        credentials.dwVersion = SCHANNEL_CRED_VERSION;
        credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
        // The certificate is checked below, where each check has its words.
        credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
        PCCERT_CONTEXT certificates[1] = {};
        if (!FOptions.CertFile.empty()) {
            // Kept as a member and not as a local, because the credentials go on using its key
            // container throughout the session.
            FClient = std::make_unique<TClientCredential>();
            std::string why;
            if (!FClient->Load(FOptions, why)) {
                Fail(failure, TPortFailureKind::TlsClientCertificate, why);
                return false;
            }
            certificates[0] = FClient->Certificate();
            credentials.cCreds = 1;
            credentials.paCred = certificates;
        }
        TimeStamp expiry{};
        SECURITY_STATUS status =
            AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                      &credentials, nullptr, nullptr, &FCredentials, &expiry);
        // Any failure leads to the second try, not just the refusal of TLS 1.3. A cause that has
        // nothing to do with the version fails again there, and its words come from the second
        // status.
        if (status != SEC_E_OK) {
            // A Windows without TLS 1.3 refuses the pair: TLS 1.2 alone.
            credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
            status = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                               nullptr, &credentials, nullptr, nullptr, &FCredentials, &expiry);
        }
        if (status != SEC_E_OK) {
            Fail(failure, TPortFailureKind::TlsFailed, "TLS could not be set up: " + SystemText(status));
            return false;
        }
        FHaveCredentials = true;
        return true;
    }

    bool Handshake(TSteady::time_point deadline, int iTimeoutMs, TPortFailure& failure)
    {
        const unsigned long wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                     ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;
        bool first = true;
        for (;;) {
            // The whole of FIncoming is offered each time. Schannel uses what it can and reports
            // the unused rest in the second buffer, which is why that one starts out empty.
            SecBuffer in[2] = {{static_cast<unsigned long>(FIncoming.size()), SECBUFFER_TOKEN, FIncoming.data()},
                               {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc inDescription{SECBUFFER_VERSION, 2, in};
            SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
            SecBufferDesc outDescription{SECBUFFER_VERSION, 1, out};
            unsigned long attributes = 0;
            // The first call has neither a context nor input: it creates FContext and yields the
            // ClientHello. Later calls pass that context in together with the server's bytes. The
            // host name goes along for the server name extension and for session reuse; the
            // certificate is held against it later, in CheckHost.
            const SECURITY_STATUS status =
                InitializeSecurityContextW(&FCredentials, first ? nullptr : &FContext, FWideHost.data(), wanted, 0, 0,
                                           first ? nullptr : &inDescription, 0, first ? &FContext : nullptr,
                                           &outDescription, &attributes, nullptr);
            if (first)
                FHaveContext = true;
            first = false;
            // Whatever Schannel wants sent goes out before the status is looked at, so an alert
            // reaches the server even when the handshake has just failed. The buffer is
            // Schannel's, by ISC_REQ_ALLOCATE_MEMORY, and is freed whether or not the sending
            // worked.
            if (out[0].pvBuffer) {
                const bool sent = out[0].cbBuffer == 0 || FTcp->SendAll(static_cast<const uint8_t*>(out[0].pvBuffer),
                                                                        out[0].cbBuffer, std::max(1, MsLeft(deadline)));
                FreeContextBuffer(out[0].pvBuffer);
                if (!sent) {
                    failure = FTcp->Failure();
                    return false;
                }
            }
            if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
                // Needed on success too: the server's first records may have come in the same read
                // as the end of its handshake, and Receive finds them in FIncoming.
                KeepExtra(in[1]);
                if (status == SEC_E_OK)
                    return true;
                // What is left may already hold the next message, so it is tried before waiting on
                // the socket for bytes that might not come.
                if (!FIncoming.empty())
                    continue;
            } else if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
                // The server asked for a client certificate: without one,
                // the handshake goes on and the server decides.
                FCertificateAsked = true;
                // FIncoming is left as it was, so the next call gets the same server messages
                // again, and Schannel then goes on without a certificate. Clearing it here would
                // lose the request the server has already sent.
                continue;
            } else if (status != SEC_E_INCOMPLETE_MESSAGE) {
                Classify(status, failure);
                return false;
            }
            // Reached when Schannel needs more bytes. With SEC_E_INCOMPLETE_MESSAGE the part that
            // came is still in FIncoming, and Pump adds to its end.
            if (HandshakeStopped(FCancel, deadline, iTimeoutMs, failure))
                return false;
            const int n = Pump(MsLeft(deadline));
            if (n < 0) {
                // The most telling cause wins. A server that closes without having sent a byte
                // probably speaks no TLS; one that closes after a client certificate came into
                // play probably refused it; otherwise the connection's own failure is passed on.
                if (FTcp->Failure().Kind == TPortFailureKind::ServerClosed && FFirstBytes.empty())
                    Fail(failure, TPortFailureKind::TlsNotSpoken, "it closed the connection at the TLS greeting");
                else if (!RefusedClientCertificate(failure))
                    failure = FTcp->Failure();
                return false;
            }
        }
    }

    // The session's end is said (close_notify), so that the server can
    // tell it from a cut connection.
    void SayGoodbye()
    {
        DWORD type = SCHANNEL_SHUTDOWN;
        SecBuffer token[1] = {{sizeof type, SECBUFFER_TOKEN, &type}};
        SecBufferDesc tokenDescription{SECBUFFER_VERSION, 1, token};
        // This call just tells Schannel that the session is to end; the alert itself is made by
        // the handshake call below, which is therefore given no input.
        if (ApplyControlToken(&FContext, &tokenDescription) != SEC_E_OK)
            return;
        SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
        SecBufferDesc outDescription{SECBUFFER_VERSION, 1, out};
        unsigned long attributes = 0;
        InitializeSecurityContextW(&FCredentials, &FContext, FWideHost.data(),
                                   ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                       ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM,
                                   0, 0, nullptr, 0, nullptr, &outDescription, &attributes, nullptr);
        if (out[0].pvBuffer) {
            // Half a second at most, and the result is not looked at: the socket is going away,
            // and a server that no longer listens must not hold up the close.
            if (out[0].cbBuffer > 0)
                FTcp->SendAll(static_cast<const uint8_t*>(out[0].pvBuffer), out[0].cbBuffer, 500);
            FreeContextBuffer(out[0].pvBuffer);
        }
    }

    // The bytes the last call did not use stay for the next.
    void KeepExtra(const SecBuffer& extra)
    {
        // Schannel says how many bytes at the end were unused. Of 300 bytes with 80 extra, the
        // first 220 are erased and the last 80 stay. Without an extra buffer everything was used.
        // This must not be called after SEC_E_INCOMPLETE_MESSAGE: there is no extra buffer then,
        // and the partial record would be thrown away.
        if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer > 0 && extra.cbBuffer <= FIncoming.size())
            FIncoming.erase(FIncoming.begin(), FIncoming.end() - static_cast<std::ptrdiff_t>(extra.cbBuffer));
        else
            FIncoming.clear();
    }

    void Classify(SECURITY_STATUS status, TPortFailure& failure) const
    {
        // A TLS server's first record during the handshake is an alert (0x15) or a handshake
        // message (0x16), so another first byte means that something else is listening. A reply
        // that begins with "H" (0x48) gives "without TLS", and one that begins with 0xFF, Telnet's
        // command byte, gives the Telnet words.
        const bool plain = !FFirstBytes.empty() && FFirstBytes[0] != 0x15 && FFirstBytes[0] != 0x16;
        if (plain)
            return Fail(failure, TPortFailureKind::TlsNotSpoken,
                        !FFirstBytes.empty() && static_cast<uint8_t>(FFirstBytes[0]) == 0xFF
                            ? "it answered with a Telnet negotiation"
                            : "it answered without TLS");
        // These statuses point to the client certificate just when one was asked for or given.
        // Without that condition, a plain handshake fault would be blamed on a certificate that
        // played no part.
        if (FCertificateAsked || !FOptions.CertFile.empty())
            if (status == SEC_E_CERT_UNKNOWN || status == SEC_E_ILLEGAL_MESSAGE || status == SEC_E_CERT_EXPIRED)
                return Fail(failure, TPortFailureKind::TlsClientCertificate,
                            "the server asked for a client certificate and ended the handshake: " + SystemText(status));
        Fail(failure, TPortFailureKind::TlsFailed, SystemText(status));
    }

    // The server's certificate: its chain to a trusted CA (the site's, when
    // given, and then only that), its dates, and the name the user typed.
    bool Verify(TPortFailure& failure)
    {
        // The context handed out here is this object's to free, which the destructor does. It is
        // kept after the check because Session describes the certificate later.
        if (QueryContextAttributesW(&FContext, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &FServerCertificate) != SEC_E_OK ||
            !FServerCertificate) {
            Fail(failure, TPortFailureKind::TlsUntrusted, "the server showed no certificate");
            return false;
        }
        HCERTSTORE sites = nullptr;
        // A CA file without a usable certificate ends the open. Going on with a null store would
        // quietly mean "use the computer's own CAs", which is not what the user asked for.
        if (!FOptions.CaFile.empty() && !(sites = ReadPemCertificates(FOptions.CaFile))) {
            Fail(failure, TPortFailureKind::TlsUntrusted,
                 FOptions.CaFile + " holds no CA certificate that can be read");
            return false;
        }
        // What the server sent with its certificate, and the site's CAs.
        HCERTSTORE more = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
        // The collection merely helps to find the certificates in between; being in it does not
        // make a certificate trusted. If it could not be created, the chain is built from what the
        // system finds by itself.
        if (more) {
            CertAddStoreToCollection(more, FServerCertificate->hCertStore, 0, 0);
            if (sites)
                CertAddStoreToCollection(more, sites, 0, 0);
        }
        CERT_CHAIN_PARA parameters{};
        parameters.cbSize = sizeof parameters;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        const bool built =
            CertGetCertificateChain(nullptr, FServerCertificate, nullptr, more, &parameters, 0, nullptr, &chain) &&
            chain;
        const bool ok = built && CheckChain(chain, sites, failure);
        if (!built)
            Fail(failure, TPortFailureKind::TlsUntrusted, Described(FServerCertificate) + " has no chain");
        // The chain is released first and the stores after it, the collection before the site's
        // store that it refers to. Every path after the stores are opened runs through here, so
        // nothing above may return early.
        if (chain)
            CertFreeCertificateChain(chain);
        if (more)
            CertCloseStore(more, 0);
        if (sites)
            CertCloseStore(sites, 0);
        return ok;
    }

    bool CheckChain(PCCERT_CHAIN_CONTEXT chain, HCERTSTORE sites, TPortFailure& failure) const
    {
        // The dates are tested first so that an expired certificate gets its own kind of failure,
        // even when its CA is unknown as well.
        const DWORD errors = chain->TrustStatus.dwErrorStatus;
        const std::string who = Described(FServerCertificate);
        if (errors & CERT_TRUST_IS_NOT_TIME_VALID) {
            FILETIME now{};
            GetSystemTimeAsFileTime(&now);
            const bool early = CompareFileTime(&now, &FServerCertificate->pCertInfo->NotBefore) < 0;
            Fail(failure, TPortFailureKind::TlsExpired, who + (early ? " is not valid yet" : " has expired"));
            return false;
        }
        // A private CA that this computer does not know sets CERT_TRUST_IS_UNTRUSTED_ROOT. With
        // the site's file the chain passes if its root is the very certificate in that file;
        // without the file the same bit fails it.
        const bool rooted = sites ? RootedAtSiteCa(chain, sites)
                                  : !(errors & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN));
        // The root and partial-chain bits are taken out because rooted has already judged them,
        // and the two revocation bits because a serial server's network often cannot reach a CA's
        // lists. Any bit that remains, such as a bad signature, refuses the chain even when its
        // root is right.
        const DWORD otherErrors = errors & ~(CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                                             CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
        if (!rooted || otherErrors) {
            Fail(failure, TPortFailureKind::TlsUntrusted,
                 who + " is signed by no CA " +
                     (sites ? "in " + FOptions.CaFile : std::string("that this computer trusts")) +
                     (otherErrors ? " (its chain is not valid)" : ""));
            return false;
        }
        return CheckHost(chain, failure);
    }

    // The name the user typed: a DNS name by the system's own rule, an IP
    // address among the certificate's alternative names.
    bool CheckHost(PCCERT_CHAIN_CONTEXT chain, TPortFailure& failure) const
    {
        const std::string who = Described(FServerCertificate);
        // Addresses take their own path, because the policy check below is given the text as a DNS
        // name. There is no falling back from one path to the other.
        if (IsAddress(FHost)) {
            if (!NamesAddress(FServerCertificate, FHost)) {
                Fail(failure, TPortFailureKind::TlsWrongHost, who + " is not for " + FHost);
                return false;
            }
            return true;
        }
        // AUTHTYPE_SERVER has the chain judged as that of a server, and pwszServerName is the name
        // it must carry. The system matches the name, wildcards included, so no matching rule is
        // written here.
        HTTPSPolicyCallbackData https{};
        https.cbStruct = sizeof https;
        https.dwAuthType = AUTHTYPE_SERVER;
        https.pwszServerName = const_cast<wchar_t*>(FWideHost.c_str());
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof policy;
        policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;  // the root was checked above
        policy.pvExtraPolicyPara = &https;
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof status;
        // The return value says just whether the check could be made; its verdict is in
        // status.dwError. Both have to be looked at, since a wrong name still returns success
        // here.
        if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
            Fail(failure, TPortFailureKind::TlsUntrusted, who + ": the system could not check it");
            return false;
        }
        if (status.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH)) {
            Fail(failure, TPortFailureKind::TlsWrongHost, who + " is not for " + FHost);
            return false;
        }
        if (status.dwError == static_cast<DWORD>(CERT_E_EXPIRED)) {
            Fail(failure, TPortFailureKind::TlsExpired, who + " has expired");
            return false;
        }
        // An untrusted root is let through at this point because CheckChain has settled that
        // question, with the site's CAs where they are given. This method must therefore not be
        // used as a check by itself.
        if (status.dwError != 0 && status.dwError != static_cast<DWORD>(CERT_E_UNTRUSTEDROOT)) {
            Fail(failure, TPortFailureKind::TlsUntrusted,
                 who + ": " + SystemText(static_cast<SECURITY_STATUS>(status.dwError)));
            return false;
        }
        return true;
    }

    // Decrypts what came: 1 when bytes (or nothing yet but the session's
    // own messages) were taken, 0 when a record is not whole yet, -1 when
    // the session ended or failed.
    int Decrypt()
    {
        // Four buffers are what DecryptMessage needs for a stream: the input in the first, and
        // room to report header, data, trailer and extra bytes. It decrypts in place, so the
        // buffers it fills in point into FIncoming.
        SecBuffer buffers[4] = {{static_cast<unsigned long>(FIncoming.size()), SECBUFFER_DATA, FIncoming.data()},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = DecryptMessage(&FContext, &description, 0, nullptr);
        // FIncoming has not been touched, so the part of the record stays and the next Pump
        // completes it.
        if (status == SEC_E_INCOMPLETE_MESSAGE)
            return 0;
        // The server said goodbye with a close_notify. If that comes before any data while a
        // client certificate is in question, it is reported as a refusal of the certificate.
        if (status == SEC_I_CONTEXT_EXPIRED) {
            if (!RefusedClientCertificate(FFailure)) {
                FFailure.Kind = TPortFailureKind::ServerClosed;
                FFailure.Call = "TLS";
                FFailure.SystemText = "the server ended the TLS session";
            }
            return -1;
        }
        if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
            Fail(FFailure, TPortFailureKind::TlsFailed, SystemText(status));
            return -1;
        }
        std::vector<uint8_t> extra;
        for (const SecBuffer& b : buffers) {
            if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
                // Once data has come, the server has accepted the client, so a later close is no
                // longer taken for a refused certificate.
                FServerSpoke = true;
                const auto* bytes = static_cast<const uint8_t*>(b.pvBuffer);
                FPlain.insert(FPlain.end(), bytes, bytes + b.cbBuffer);
            }
            if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0) {
                const auto* bytes = static_cast<const uint8_t*>(b.pvBuffer);
                // Copied out first, because these bytes lie inside FIncoming, which is replaced
                // after the loop. They are the start of the next records and must go back in the
                // order they came.
                extra.assign(bytes, bytes + b.cbBuffer);
            }
        }
        FIncoming = std::move(extra);
        // TLS 1.3's tickets and key updates come as a renegotiation: the
        // session takes them with a handshake call of its own. Before TLS
        // 1.3 it is the server asking to renegotiate the session's terms
        // mid-way, which is refused.
        if (status == SEC_I_RENEGOTIATE && !FTls13) {
            Fail(FFailure, TPortFailureKind::TlsFailed, RenegotiationText);
            return -1;
        }
        if (status == SEC_I_RENEGOTIATE && !Renegotiate())
            return -1;
        return 1;
    }

    // Gives Schannel the messages that follow a TLS 1.3 handshake, which DecryptMessage has left
    // in FIncoming, and sends any answer. The session's keys may change here, so it has to run
    // before the next record is decrypted.
    bool Renegotiate()
    {
        SecBuffer in[2] = {{static_cast<unsigned long>(FIncoming.size()), SECBUFFER_TOKEN, FIncoming.data()},
                           {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDescription{SECBUFFER_VERSION, 2, in};
        SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
        SecBufferDesc outDescription{SECBUFFER_VERSION, 1, out};
        unsigned long attributes = 0;
        const SECURITY_STATUS status =
            InitializeSecurityContextW(&FCredentials, &FContext, FWideHost.data(),
                                       ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                           ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM,
                                       0, 0, &inDescription, 0, nullptr, &outDescription, &attributes, nullptr);
        if (out[0].pvBuffer) {
            // At most a second, and a failed send is not reported from here: if the connection is
            // gone, the next read or write on it says so.
            if (out[0].cbBuffer > 0)
                FTcp->SendAll(static_cast<const uint8_t*>(out[0].pvBuffer), out[0].cbBuffer, 1000);
            FreeContextBuffer(out[0].pvBuffer);
        }
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED && status != SEC_E_INCOMPLETE_MESSAGE) {
            Fail(FFailure, TPortFailureKind::TlsFailed, SystemText(status));
            return false;
        }
        // An incomplete message keeps all its bytes, since KeepExtra would clear them; otherwise
        // just the unused ones stay.
        if (status != SEC_E_INCOMPLETE_MESSAGE)
            KeepExtra(in[1]);
        return true;
    }

    // What the server sent within iTimeoutMs, kept for the session: the
    // count, 0 none, -1 the connection failed.
    int Pump(int iTimeoutMs)
    {
        uint8_t buffer[16384];
        const int n = FTcp->Receive(buffer, sizeof buffer, iTimeoutMs);
        if (n > 0) {
            // Up to eight bytes of the first read are kept for Classify, which needs them after
            // FIncoming has been used up. An empty FFirstBytes also tells Handshake that the
            // server sent nothing at all.
            if (FFirstBytes.empty())
                FFirstBytes.assign(buffer, buffer + std::min(n, 8));
            FIncoming.insert(FIncoming.end(), buffer, buffer + n);
        }
        return n;
    }

    // A server that asked for a client certificate and then closed the
    // connection without a word did not take the one it got, or wanted one.
    // Schannel does not always say that the server asked (wine's never
    // does once a certificate is given): a server that closes before its
    // first byte after taking our certificate is taken as refusing it.
    bool RefusedClientCertificate(TPortFailure& failure) const
    {
        // On false, failure is left as it was, and the caller fills in its own cause. A
        // certificate that was given is enough to suspect a refusal, even when no request was
        // seen.
        if (FServerSpoke || (!FCertificateAsked && FOptions.CertFile.empty()))
            return false;
        Fail(failure, TPortFailureKind::TlsClientCertificate,
             FOptions.CertFile.empty()
                 ? "the server asked for a client certificate, got none, and closed the connection"
             : FCertificateAsked
                 ? "the server asked for a client certificate and closed the connection: it does not accept " +
                       FOptions.CertFile
                 : "the server closed the connection before a byte of the session: it does not accept " +
                       FOptions.CertFile + ", or it serves another client");
        return true;
    }

    // Declared before FClient, and so destroyed after it: members go in the reverse order of their
    // declaration.
    std::unique_ptr<TSocket> FTcp;
    const TCancelToken& FCancel;
    CredHandle FCredentials{};
    CtxtHandle FContext{};
    // These two flags tell the destructor which handles exist, because a Schannel handle has no
    // value of its own here that is tested for "none".
    bool FHaveCredentials = false;
    bool FHaveContext = false;
    // Filled at the end of Start. SendAll takes its chunk size from it, so it must not be called
    // before Start has succeeded.
    SecPkgContext_StreamSizes FSizes{};
    PCCERT_CONTEXT FServerCertificate = nullptr;
    std::string FHost;
    std::wstring FWideHost;
    TTlsOptions FOptions;
    std::vector<uint8_t> FIncoming;  // from the server, not decrypted yet
    std::vector<uint8_t> FPlain;     // decrypted, not read yet
    std::vector<uint8_t> FFirstBytes;
    bool FCertificateAsked = false;
    bool FServerSpoke = false;
    bool FHandshakeDone = false;
    bool FTls13 = false;
    std::unique_ptr<TClientCredential> FClient;  // freed after the context and the credentials
};

}  // namespace

// The session returned has not begun. Start must succeed before sending, receiving or asking for
// Session, since these rest on the context and sizes it sets up.
std::unique_ptr<tls::TSessionSocket> tls::NewSession(std::unique_ptr<TSocket> tcp, const TCancelToken& cancel)
{
    return std::make_unique<TTlsSocket>(std::move(tcp), cancel);
}

// The header's extern declaration gives this constant its external linkage. Without that header, a
// const at namespace scope would be private to this source, and others could not link to it.
const bool TlsClientCertificates = true;

// Windows keeps a key's readers in its access list, not in a mode.
std::string KeyFileWarning(const std::string&, const std::string&)
{
    return "";
}
