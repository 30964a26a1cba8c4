// A client certificate's private key as PEM files hold it, read as far as
// that needs no cryptography: which form it is, how an encrypted one was
// encrypted, and an RSA key in the layout Windows' CryptoAPI imports
// (PRIVATEKEYBLOB). Where OpenSSL reads keys itself (Linux) none of this is
// used; Windows' Schannel takes no PEM, so its back end reads them here.
// Every length is checked against what is there: the file is outside input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TPemKey {
    enum class TForm {
        None,                  // no private key block
        Pkcs8,                 // BEGIN PRIVATE KEY
        EncryptedPkcs8,        // BEGIN ENCRYPTED PRIVATE KEY (PBES2)
        Traditional,           // BEGIN RSA PRIVATE KEY or BEGIN EC PRIVATE KEY
        EncryptedTraditional,  // the same with Proc-Type: 4,ENCRYPTED and DEK-Info
    };
    TForm Form = TForm::None;
    bool Rsa = false;          // the traditional forms: RSA (else EC)
    std::vector<uint8_t> Der;  // the block's bytes, still encrypted where they are
    std::string Cipher;        // EncryptedTraditional: DEK-Info's cipher ("AES-256-CBC")
    std::vector<uint8_t> Iv;   // EncryptedTraditional: DEK-Info's IV
};

// The first private key block of sText; Form None when there is none or it
// cannot be read.
TPemKey ReadPemKey(const std::string& sText);
// The DER of every certificate block of sText, in order.
std::vector<std::vector<uint8_t>> ReadPemCertificateBlocks(const std::string& sText);

// OIDs, dotted.
namespace oid
{
constexpr const char* Rsa = "1.2.840.113549.1.1.1";
constexpr const char* Ec = "1.2.840.10045.2.1";
constexpr const char* Pbes2 = "1.2.840.113549.1.5.13";
constexpr const char* Pbkdf2 = "1.2.840.113549.1.5.12";
constexpr const char* HmacSha1 = "1.2.840.113549.2.7";
constexpr const char* HmacSha256 = "1.2.840.113549.2.9";
constexpr const char* Aes128Cbc = "2.16.840.1.101.3.4.1.2";
constexpr const char* Aes192Cbc = "2.16.840.1.101.3.4.1.22";
constexpr const char* Aes256Cbc = "2.16.840.1.101.3.4.1.42";
}  // namespace oid

// PKCS#8 PrivateKeyInfo: the key's algorithm and the key inside; false when
// the bytes are no such structure.
bool ParsePkcs8(const std::vector<uint8_t>& der, std::string& sAlgorithm, std::vector<uint8_t>& key);

// PKCS#8 EncryptedPrivateKeyInfo with PBES2 (PBKDF2 and an AES-CBC cipher),
// as OpenSSL writes it; false for any other scheme.
struct TPbes2 {
    std::vector<uint8_t> Salt;
    uint32_t Iterations = 0;
    std::string Prf = oid::HmacSha1;  // the default when none is named
    std::string Cipher;
    std::vector<uint8_t> Iv;
    std::vector<uint8_t> Data;
};
bool ParsePbes2(const std::vector<uint8_t>& der, TPbes2& pbes2);

// An RSAPrivateKey (PKCS#1) as CryptoAPI's PRIVATEKEYBLOB for key exchange;
// empty when the bytes are no such key (or not one of 1024 to 16384 bits).
std::vector<uint8_t> RsaPrivateKeyBlob(const std::vector<uint8_t>& der);

// The key length in bytes of a PBES2 or DEK-Info cipher (16, 24, 32); 0 for
// one that is not read here.
size_t AesKeyBytes(const std::string& sCipher);
