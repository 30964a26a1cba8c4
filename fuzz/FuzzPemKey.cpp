// A key or certificate file as anything may write it, read as the Windows
// back end reads it: every length is checked against what is there, and an
// RSA key laid out for CryptoAPI has exactly the size its modulus gives.
#include "link/uPemKey.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string text(reinterpret_cast<const char*>(pData), nSize);
    const std::vector<uint8_t> raw(pData, pData + nSize);
    ReadPemCertificateBlocks(text);
    const TPemKey key = ReadPemKey(text);
    for (const std::vector<uint8_t>* der : {&raw, &key.Der}) {
        std::string algorithm;
        std::vector<uint8_t> inner;
        if (ParsePkcs8(*der, algorithm, inner) && inner.size() >= der->size())
            std::abort();
        TPbes2 pbes2;
        if (ParsePbes2(*der, pbes2) && (pbes2.Data.size() >= der->size() || pbes2.Iv.size() != 16))
            std::abort();
        const std::vector<uint8_t> blob = RsaPrivateKeyBlob(*der);
        if (!blob.empty()) {
            const size_t bits = blob[12] | blob[13] << 8 | blob[14] << 16;
            if (blob.size() != 20 + bits / 8 * 2 + bits / 16 * 5)
                std::abort();
        }
    }
    return 0;
}
