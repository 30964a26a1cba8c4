/*
 * Builds command frames and computes their CRC a byte at a time from a table made at compile time.
 */
#include "link/uFrames.h"

namespace
{

constexpr std::array<uint8_t, 256> MakeCrc8Table()
{
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        uint8_t crc = static_cast<uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}

constexpr auto Crc8Table = MakeCrc8Table();

}  // namespace

uint8_t Crc8(const uint8_t* pData, uint16_t nCount)
{
    uint8_t crc = 0;
    for (uint16_t i = 0; i < nCount; ++i)
        crc = Crc8Table[crc ^ pData[i]];
    return crc;
}

TFrame BuildFrame(uint8_t bCommand, const std::array<uint8_t, 6>& aParams)
{
    TFrame frame{};
    // Seven zero bytes have CRC 0, so this all-zero frame still passes FrameCrcOk.
    if (bCommand == cmdEmpty)
        return frame;
    frame[0] = static_cast<uint8_t>(bCommand | 0x80);
    for (int i = 0; i < 6; ++i)
        frame[i + 1] = aParams[i];
    // Comes last because the CRC covers the command byte with its high bit set, 0x81 for cmdInfo.
    frame[7] = Crc8(frame.data(), 7);
    return frame;
}
