// What the KVT500 logger and this tool agree on beyond the frame and record
// formats: guard bytes, sub-commands and bootloader command codes. The logger
// simulator takes its values from here, so the two can never drift apart.
#pragma once

#include "link/uHexRecord.h"

#include <cstdint>

// The logger acts on cmdBoot and on the block command of cmdMemory only when
// both guard bytes are right; a stray or corrupted frame can then neither
// restart it nor clear its measurements.
constexpr uint8_t GuardByte1 = 0x4B;
constexpr uint8_t GuardByte2 = 0xB4;

// cmdBoot sub-commands
constexpr uint8_t BootRestart = 2;
constexpr uint8_t BootEnterBootloader = 3;

// cmdMemory sub-commands
constexpr uint8_t MemoryFormatStart = 1;
constexpr uint8_t MemoryFormatEnd = 2;
constexpr uint8_t MemoryPoll = 3;
constexpr uint8_t MemoryFormatBlock = 6;
constexpr uint8_t MemoryReadyBit = 0x80;  // in answer byte 1
constexpr int MeasurementBlocks = 1024;

// Bootloader queries and commands: type-5 records with one data byte.
constexpr uint8_t HexTypeBootloader = 5;
constexpr uint8_t blIdentify = 0x20;
constexpr uint8_t blReadBlock = 0x30;
constexpr uint8_t blProgramStart = 0x31;
constexpr uint8_t blProgramEnd = 0x33;
constexpr uint8_t blProgramStartGen1 = 0x11;
constexpr uint8_t blProgramEndGen1 = 0x13;
constexpr int blIdentifyAnswerBytes = 6;
constexpr int blReadBlockAnswerBytes = 64;
constexpr int blProgramStartAnswerBytes = 1;

// The record that the bootloader needs last: the interrupt vectors.
constexpr uint16_t VectorTableAddressField = 0x03DF;
// The third bootloader generation addresses memory in blocks of this size.
constexpr uint32_t Bl3BlockBytes = 64;
