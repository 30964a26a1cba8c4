/*
 * Converts records between bytes and Intel HEX text, with a checksum that brings the sum of all
 * bytes to 0 modulo 256. Building and parsing both work digit by digit through HexDigitChar and
 * HexDigitValue, and both refuse a count above HexMaxDataBytes before they touch the data.
 */
#include "link/uHexRecord.h"

// Leaves bValue unchanged when it returns false; lower-case digits are refused.
bool HexDigitValue(char ch, uint8_t& bValue)
{
    if (ch >= '0' && ch <= '9') {
        bValue = static_cast<uint8_t>(ch - '0');
        return true;
    }
    if (ch >= 'A' && ch <= 'F') {
        bValue = static_cast<uint8_t>(ch - 'A' + 10);
        return true;
    }
    return false;
}

char HexDigitChar(uint8_t bNibble)
{
    return "0123456789ABCDEF"[bNibble & 0x0F];
}

// On a count that is too large, sLine is left holding just the colon. The checksum goes into the
// text only, not into aRecord.
bool BuildHexLine(const THexRecord& aRecord, std::string& sLine)
{
    sLine.assign(1, ':');
    uint8_t count = aRecord[0];
    if (count > HexMaxDataBytes)
        return false;
    sLine.reserve(HexLineLength(count));
    uint8_t sum = 0;
    for (int i = 0; i < count + 4; ++i) {
        sLine += HexDigitChar(aRecord[i] >> 4);
        sLine += HexDigitChar(aRecord[i]);
        sum = static_cast<uint8_t>(sum + aRecord[i]);
    }
    // For the end record 00 00 00 01 the sum is 1, so the checksum is 0xFF.
    uint8_t checksum = static_cast<uint8_t>(-sum);
    sLine += HexDigitChar(checksum >> 4);
    sLine += HexDigitChar(checksum);
    return true;
}

namespace
{

bool PairValue(std::string_view sLine, size_t nPos, uint8_t& bValue)
{
    uint8_t high = 0;
    uint8_t low = 0;
    if (!HexDigitValue(sLine[nPos], high) || !HexDigitValue(sLine[nPos + 1], low))
        return false;
    bValue = static_cast<uint8_t>(high << 4 | low);
    return true;
}

}  // namespace

bool ParseHexLine(std::string_view sLine, THexRecord& aRecord)
{
    // 11 characters are the shortest record, one without data.
    if (sLine.size() < 11 || sLine[0] != ':')
        return false;
    uint8_t count = 0;
    if (!PairValue(sLine, 1, count))
        return false;
    aRecord[0] = count;  // kept even when a later test fails
    // The exact length keeps every pair read below inside sLine, and the count limit keeps the
    // last index, 64 + 4 = 68, inside aRecord.
    if (count > HexMaxDataBytes || sLine.size() != static_cast<size_t>(HexLineLength(count)))
        return false;
    for (int i = 1; i <= count + 4; ++i)
        if (!PairValue(sLine, 1 + 2 * i, aRecord[i]))
            return false;
    uint8_t sum = 0;
    for (int i = 0; i <= count + 4; ++i)
        sum = static_cast<uint8_t>(sum + aRecord[i]);
    return sum == 0;
}

uint8_t HexTextChecksum(const char* pText, int nPairs)
{
    uint8_t sum = 0;
    for (int i = 0; i < nPairs; ++i) {
        // Set to 0 for each pair, so a character that is no digit adds nothing; callers that care
        // test the digits themselves.
        uint8_t high = 0;
        uint8_t low = 0;
        HexDigitValue(pText[2 * i], high);
        HexDigitValue(pText[2 * i + 1], low);
        sum = static_cast<uint8_t>(sum + (high << 4 | low));
    }
    return static_cast<uint8_t>(-sum);
}

void SetHexRecord(THexRecord& aRecord, uint8_t nCount, uint16_t wAddress, uint8_t bType, const uint8_t* pData)
{
    aRecord[0] = nCount;
    aRecord[1] = static_cast<uint8_t>(wAddress >> 8);
    aRecord[2] = static_cast<uint8_t>(wAddress);
    aRecord[3] = bType;
    // The copy stops at 64 bytes though byte 0 keeps the count as given; BuildHexLine then refuses
    // such a record.
    for (int i = 0; i < nCount && i < HexMaxDataBytes; ++i)
        aRecord[4 + i] = pData[i];
}
