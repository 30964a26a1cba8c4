// Intel HEX records in binary and in text form, and the conversions between
// them. The buffers belong to whoever converts: the update's worker keeps
// its HexRecord and HexLine as members.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int HexMaxDataBytes = 64;
constexpr int HexRecordBytes = 4 + HexMaxDataBytes + 1;  // count, address, type, data, checksum
constexpr uint8_t HexTypeData = 0;
// The record that ends every image.
constexpr const char* EndOfFileLine = ":00000001FF";

// Byte 0 count, 1 address high, 2 address low, 3 type, 4.. data, then checksum.
using THexRecord = std::array<uint8_t, HexRecordBytes>;

inline int HexLineLength(int nCount)
{
    return 2 * nCount + 11;
}

bool HexDigitValue(char ch, uint8_t& bValue);  // "0".."9", "A".."F" only
char HexDigitChar(uint8_t bNibble);            // upper-case digit of the low nibble

bool BuildHexLine(const THexRecord& aRecord, std::string& sLine);
bool ParseHexLine(std::string_view sLine, THexRecord& aRecord);

// (-sum) mod 256 of nPairs digit pairs; 0 when the pairs, checksum included, add up.
uint8_t HexTextChecksum(const char* pText, int nPairs);

// Fills a record of count, address, type and data bytes (checksum left alone).
void SetHexRecord(THexRecord& aRecord, uint8_t nCount, uint16_t wAddress, uint8_t bType, const uint8_t* pData);

inline uint16_t HexRecordAddress(const THexRecord& aRecord)
{
    return static_cast<uint16_t>(aRecord[1] << 8 | aRecord[2]);
}
