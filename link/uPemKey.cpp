/*
 * Splits PEM text into labelled blocks of decoded bytes, then walks those bytes as nested DER to
 * pull out the parts of a key. The form ReadPemKey reports tells which parser suits its Der:
 * ParsePkcs8, ParsePbes2, or RsaPrivateKeyBlob for an unencrypted traditional RSA key. What
 * ParsePkcs8 returns for an RSA key is in turn input for RsaPrivateKeyBlob. Nothing is decrypted
 * here and no state is kept between calls. A parser that returns false may already have written
 * some of its outputs.
 */
#include "link/uPemKey.h"

#include <algorithm>

namespace
{

// DER elements one after another within a bounded span.
class TDer
{
public:
    TDer() = default;
    // Holds two pointers into the caller's buffer and owns nothing, so the vector must outlive
    // this object and each TDer taken from it.
    TDer(const uint8_t* pData, size_t nCount) : FAt(pData), FEnd(pData + nCount) {}
    explicit TDer(const std::vector<uint8_t>& bytes) : TDer(bytes.data(), bytes.size()) {}
    bool Empty() const { return FAt == FEnd; }
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(FAt, FEnd); }

    // The next element, if it has the tag nTag: its contents.
    bool Take(uint8_t nTag, TDer& contents)
    {
        // An element needs at least a tag and a length byte. FAt moves only on success, so after a
        // refusal the same element can still be tried with another tag.
        if (FEnd - FAt < 2 || *FAt != nTag)
            return false;
        const uint8_t* at = FAt + 1;
        size_t length = *at++;
        // With the high bit set, the low seven bits count the length bytes that follow: 82 01 0A
        // means two of them, giving 266. A count of zero is BER's indefinite length, which DER
        // forbids.
        if (length & 0x80) {
            const size_t bytes = length & 0x7F;
            if (bytes == 0 || bytes > 4 || static_cast<size_t>(FEnd - at) < bytes)
                return false;
            length = 0;
            for (size_t i = 0; i < bytes; ++i)
                length = length << 8 | *at++;
        }
        // Compared with what is left before at is advanced, so no pointer beyond the buffer is
        // ever formed.
        if (length > static_cast<size_t>(FEnd - at))
            return false;
        contents = TDer(at, length);
        FAt = at + length;
        return true;
    }
    // The next element, whatever its tag.
    bool Skip()
    {
        TDer ignored;
        return !Empty() && Take(*FAt, ignored);
    }
    bool Peek(uint8_t nTag) const { return !Empty() && *FAt == nTag; }

private:
    const uint8_t* FAt = nullptr;
    const uint8_t* FEnd = nullptr;
};

// Identifier bytes as Take compares them, whole: Sequence is tag 0x10 with the constructed bit
// 0x20 set.
constexpr uint8_t Integer = 0x02, OctetString = 0x04, ObjectId = 0x06, Sequence = 0x30;

std::string Dotted(const TDer& oidBytes)
{
    const std::vector<uint8_t> bytes = oidBytes.Bytes();
    if (bytes.empty() || bytes.size() > 64)
        return "";
    std::string text;
    uint64_t value = 0;
    bool first = true;
    for (uint8_t b : bytes) {
        // Another shift by seven would push bits out of the 64-bit value, and a different OID
        // could come out looking valid.
        if (value > (UINT64_MAX >> 7))
            return "";
        value = value << 7 | (b & 0x7F);
        if (b & 0x80)
            continue;
        // Appended piece by piece: mingw's GCC 12 warns falsely (-Wrestrict)
        // on a chain of + that starts with a literal.
        if (first) {
            // The first number packs two arcs as 40 * first + second, and first is at most 2. So
            // 42 gives "1.2", while 96 gives "2.16" because only arc 2 allows a second part above
            // 39.
            const uint64_t top = value < 80 ? value / 40 : 2;
            text = std::to_string(top);
            value -= top * 40;
            first = false;
        }
        text += '.';
        text += std::to_string(value);
        value = 0;
    }
    // A continuation bit on the last byte means its number was cut off, so the text so far is not
    // the whole OID.
    return bytes.back() & 0x80 ? "" : text;
}

bool TakeOid(TDer& der, std::string& sOid)
{
    TDer contents;
    if (!der.Take(ObjectId, contents))
        return false;
    sOid = Dotted(contents);
    return !sOid.empty();
}

// An INTEGER's magnitude, big-endian, without its sign byte.
bool TakeUnsigned(TDer& der, std::vector<uint8_t>& bytes)
{
    TDer contents;
    if (!der.Take(Integer, contents))
        return false;
    bytes = contents.Bytes();
    // A set top bit marks a negative INTEGER, which no RSA number may be.
    if (bytes.empty() || (bytes[0] & 0x80))
        return false;
    // A 1024-bit modulus arrives as 129 bytes, the first a zero that keeps it positive; stripping
    // it lets size() give the true length. The value zero keeps its single byte.
    while (bytes.size() > 1 && bytes[0] == 0)
        bytes.erase(bytes.begin());
    return true;
}

std::vector<uint8_t> Base64(const std::string& sText, bool& bOk)
{
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    size_t padding = 0;
    bOk = true;
    for (char c : sText) {
        int v = -1;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=')
            ++padding;
        else if (c != '\r' && c != '\n' && c != ' ' && c != '\t')
            bOk = false;
        if (v < 0)
            continue;
        // A digit after '=' means the data went on past its end.
        if (padding)
            bOk = false;
        bits = bits << 6 | static_cast<uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<uint8_t>(bits >> 16));
            out.push_back(static_cast<uint8_t>(bits >> 8));
            out.push_back(static_cast<uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // Leftover digits carry whole bytes plus spare low bits that are shifted away: two digits hold
    // 12 bits for one byte, three hold 18 for two. "TWE=" thus ends as 'M' and 'a'. Missing
    // padding is tolerated; a single leftover digit holds no full byte and fails.
    if (count == 2 && padding <= 2) {
        out.push_back(static_cast<uint8_t>(bits >> 4));
    } else if (count == 3 && padding <= 1) {
        out.push_back(static_cast<uint8_t>(bits >> 10));
        out.push_back(static_cast<uint8_t>(bits >> 2));
    } else if (count != 0) {
        bOk = false;
    }
    return out;
}

struct TBlock {
    std::string Label;                 // "PRIVATE KEY", "CERTIFICATE", ...
    std::vector<std::string> Headers;  // "Proc-Type: 4,ENCRYPTED", ...
    std::vector<uint8_t> Der;
};

std::vector<TBlock> Blocks(const std::string& sText)
{
    std::vector<TBlock> blocks;
    const std::string begin = "-----BEGIN ", end = "-----END ";
    for (size_t at = sText.find(begin); at != std::string::npos; at = sText.find(begin, at + 1)) {
        const size_t labelEnd = sText.find("-----", at + begin.size());
        const size_t lineEnd = sText.find('\n', at);
        // The label has to close on its own line, or dashes further down would be taken for its
        // end. The search then resumes just past this BEGIN.
        if (labelEnd == std::string::npos || (lineEnd != std::string::npos && labelEnd > lineEnd))
            continue;
        TBlock block;
        block.Label = sText.substr(at + begin.size(), labelEnd - at - begin.size());
        // Only an END with the same label closes the block.
        const size_t stop = sText.find(end + block.Label + "-----", labelEnd);
        if (stop == std::string::npos || lineEnd == std::string::npos || lineEnd > stop)
            continue;
        std::string body;
        size_t line = lineEnd + 1;
        while (line < stop) {
            size_t next = sText.find('\n', line);
            if (next == std::string::npos || next > stop)
                next = stop;
            const std::string text = sText.substr(line, next - line);
            // Base64 has no colon, so a colon marks a header line. A carriage return is cut from
            // headers here, since Hex would reject it at the end of an IV; in the body Base64
            // skips it.
            if (text.find(':') != std::string::npos)
                block.Headers.push_back(text.back() == '\r' ? text.substr(0, text.size() - 1) : text);
            else
                body += text;
            line = next + 1;
        }
        bool ok = false;
        block.Der = Base64(body, ok);
        if (ok && !block.Der.empty())
            blocks.push_back(std::move(block));
        // Continues from the END line even if the body did not decode, so one bad block does not
        // hide later ones.
        at = stop;
    }
    return blocks;
}

std::vector<uint8_t> Hex(const std::string& sText)
{
    std::vector<uint8_t> bytes;
    if (sText.size() % 2)
        return {};
    for (size_t i = 0; i < sText.size(); i += 2) {
        int byte = 0;
        for (char c : sText.substr(i, 2)) {
            const int v = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
            if (v < 0)
                return {};
            byte = byte * 16 + v;
        }
        bytes.push_back(static_cast<uint8_t>(byte));
    }
    return bytes;
}

// Little-endian, exactly nBytes long: CryptoAPI's layout of a big number.
bool AppendLittleEndian(std::vector<uint8_t>& blob, const std::vector<uint8_t>& bigEndian, size_t nBytes)
{
    if (bigEndian.size() > nBytes)
        return false;
    // The unused high bytes stay zero at the end: 01 02 in a field of four becomes 02 01 00 00.
    std::vector<uint8_t> field(nBytes, 0);
    std::reverse_copy(bigEndian.begin(), bigEndian.end(), field.begin());
    blob.insert(blob.end(), field.begin(), field.end());
    return true;
}

}  // namespace

TPemKey ReadPemKey(const std::string& sText)
{
    TPemKey key;
    for (TBlock& block : Blocks(sText)) {
        using F = TPemKey::TForm;
        if (block.Label == "PRIVATE KEY") {
            key.Form = F::Pkcs8;
        } else if (block.Label == "ENCRYPTED PRIVATE KEY") {
            key.Form = F::EncryptedPkcs8;
        } else if (block.Label == "RSA PRIVATE KEY" || block.Label == "EC PRIVATE KEY") {
            key.Form = F::Traditional;
            key.Rsa = block.Label[0] == 'R';
            for (const std::string& header : block.Headers) {
                if (header.rfind("Proc-Type: 4,ENCRYPTED", 0) == 0)
                    key.Form = F::EncryptedTraditional;
                if (header.rfind("DEK-Info: ", 0) == 0) {
                    const std::string info = header.substr(10);
                    const size_t comma = info.find(',');
                    key.Cipher = info.substr(0, comma);
                    key.Iv = comma == std::string::npos ? std::vector<uint8_t>{} : Hex(info.substr(comma + 1));
                }
            }
        } else {
            // Certificates, parameters and other labels are passed over, so the key may stand
            // anywhere in the text.
            continue;
        }
        key.Der = std::move(block.Der);
        return key;
    }
    return key;
}

std::vector<std::vector<uint8_t>> ReadPemCertificateBlocks(const std::string& sText)
{
    std::vector<std::vector<uint8_t>> certificates;
    for (TBlock& block : Blocks(sText))
        if (block.Label == "CERTIFICATE")
            certificates.push_back(std::move(block.Der));
    return certificates;
}

bool ParsePkcs8(const std::vector<uint8_t>& der, std::string& sAlgorithm, std::vector<uint8_t>& key)
{
    TDer all(der), info, algorithm, version, inner;
    // Elements are taken in their fixed order. The algorithm's parameters, such as an EC curve,
    // stay unread, as does whatever follows the key.
    if (!all.Take(Sequence, info) || !info.Take(Integer, version) || !info.Take(Sequence, algorithm) ||
        !TakeOid(algorithm, sAlgorithm) || !info.Take(OctetString, inner))
        return false;
    key = inner.Bytes();
    return !key.empty();
}

bool ParsePbes2(const std::vector<uint8_t>& der, TPbes2& pbes2)
{
    TDer all(der), info, scheme, params, kdf, kdfParams, cipher, salt, iterations, iv, data;
    std::string oid, kdfOid;
    if (!all.Take(Sequence, info) || !info.Take(Sequence, scheme) || !TakeOid(scheme, oid) || oid != oid::Pbes2 ||
        !scheme.Take(Sequence, params) || !params.Take(Sequence, kdf) || !TakeOid(kdf, kdfOid) ||
        kdfOid != oid::Pbkdf2 || !kdf.Take(Sequence, kdfParams) || !kdfParams.Take(OctetString, salt) ||
        !kdfParams.Take(Integer, iterations))
        return false;
    const std::vector<uint8_t> count = iterations.Bytes();
    // At most four bytes with a clear top bit, so the count fits in 31 bits; 27 10 gives 10000.
    if (count.empty() || count.size() > 4 || (count[0] & 0x80))
        return false;
    pbes2.Iterations = 0;
    for (uint8_t b : count)
        pbes2.Iterations = pbes2.Iterations << 8 | b;
    // Has to be stepped over: otherwise the Take below would meet an INTEGER, see no PRF, and
    // silently keep the default.
    if (kdfParams.Peek(Integer))
        kdfParams.Skip();  // the key length, which the cipher gives too
    TDer prf;
    // An absent PRF leaves pbes2.Prf untouched, so the caller should pass a fresh TPbes2 to get
    // the default.
    if (kdfParams.Take(Sequence, prf) && !TakeOid(prf, pbes2.Prf))
        return false;
    if (!params.Take(Sequence, cipher) || !TakeOid(cipher, pbes2.Cipher) || !cipher.Take(OctetString, iv) ||
        !info.Take(OctetString, data))
        return false;
    pbes2.Salt = salt.Bytes();
    pbes2.Iv = iv.Bytes();
    pbes2.Data = data.Bytes();
    // CBC needs an IV of one 16-byte block, and padded ciphertext is a non-zero number of whole
    // blocks.
    return pbes2.Iterations > 0 && pbes2.Iv.size() == 16 && !pbes2.Data.empty() && pbes2.Data.size() % 16 == 0;
}

std::vector<uint8_t> RsaPrivateKeyBlob(const std::vector<uint8_t>& der)
{
    TDer all(der), key, version;
    if (!all.Take(Sequence, key) || !key.Take(Integer, version))
        return {};
    // modulus, publicExponent, privateExponent, prime1, prime2, exponent1,
    // exponent2, coefficient
    std::vector<uint8_t> n, e, d, p, q, dp, dq, qinv;
    for (std::vector<uint8_t>* part : {&n, &e, &d, &p, &q, &dp, &dq, &qinv})
        if (!TakeUnsigned(key, *part))
            return {};
    const size_t bytes = n.size();
    // The blob gives each prime exactly half the modulus length, hence the even size, and stores
    // the exponent in 32 bits.
    if (bytes < 128 || bytes > 2048 || bytes % 2 || e.size() > 4)
        return {};
    const size_t half = bytes / 2;
    uint32_t exponent = 0;
    for (uint8_t b : e)
        exponent = exponent << 8 | b;
    const uint32_t bits = static_cast<uint32_t>(bytes * 8);
    // BLOBHEADER (PRIVATEKEYBLOB, version 2, CALG_RSA_KEYX), RSAPUBKEY
    // ("RSA2", the bit length, the public exponent), then the numbers.
    std::vector<uint8_t> blob = {0x07, 0x02, 0x00, 0x00, 0x00, 0xA4, 0x00, 0x00, 'R', 'S', 'A', '2'};
    for (uint32_t value : {bits, exponent})
        for (int i = 0; i < 4; ++i)
            blob.push_back(static_cast<uint8_t>(value >> (8 * i)));
    // The blob's order differs from the DER's: the private exponent moves to the end. A 2048-bit
    // key makes 20 header bytes, 256 for n, five fields of 128 and 256 for d, 1172 in all.
    if (!AppendLittleEndian(blob, n, bytes) || !AppendLittleEndian(blob, p, half) ||
        !AppendLittleEndian(blob, q, half) || !AppendLittleEndian(blob, dp, half) ||
        !AppendLittleEndian(blob, dq, half) || !AppendLittleEndian(blob, qinv, half) ||
        !AppendLittleEndian(blob, d, bytes))
        return {};
    return blob;
}

size_t AesKeyBytes(const std::string& sCipher)
{
    if (sCipher == oid::Aes128Cbc || sCipher == "AES-128-CBC")
        return 16;
    if (sCipher == oid::Aes192Cbc || sCipher == "AES-192-CBC")
        return 24;
    if (sCipher == oid::Aes256Cbc || sCipher == "AES-256-CBC")
        return 32;
    return 0;
}
