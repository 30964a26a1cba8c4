// 8-byte command frames: command | 0x80, six argument bytes, CRC-8/MAXIM.
#pragma once

#include <array>
#include <cstdint>

constexpr int FrameBytes = 8;

enum TCommand : uint8_t {
    cmdInfo = 1,
    cmdBoot = 5,
    cmdMemory = 10,
    cmdEmpty = 255,
};

using TFrame = std::array<uint8_t, FrameBytes>;

// CRC-8/MAXIM (reflected polynomial 0x8C, init 0, no final XOR), table driven.
uint8_t Crc8(const uint8_t* pData, uint16_t nCount);

inline uint16_t MakeWord16(uint8_t bHigh, uint8_t bLow)
{
    return static_cast<uint16_t>(bHigh * 256 + bLow);
}

// The frame of a command: all zero for cmdEmpty, whatever the arguments.
TFrame BuildFrame(uint8_t bCommand, const std::array<uint8_t, 6>& aParams);

inline bool FrameCrcOk(const uint8_t* pFrame)
{
    return Crc8(pFrame, 7) == pFrame[7];
}
