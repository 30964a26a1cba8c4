#include "sim/uLoggerModel.h"

#include "catalogue/uKvtData.h"
#include "link/uHexRecord.h"
#include "link/uKvtProtocol.h"

#include <cstdio>

namespace
{

// A pause longer than this between two bytes starts a new message, as the
// logger's receiver does after a broken transmission.
constexpr int64_t InterByteResetMs = 50;

std::string HexBytes(const uint8_t* pData, size_t nCount)
{
    std::string s;
    // Room for a space, two digits and the closing zero.
    char buf[4];
    for (size_t i = 0; i < nCount; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", pData[i]);
        s += buf;
    }
    return s;
}

}  // namespace

TLoggerModel::TLoggerModel(const TLoggerConfig& config)
    : FConfig(config),
      FRandom(config.Seed),
      FMode(config.StartInBootloader ? TLoggerMode::Bootloader : TLoggerMode::Application)
{
    FClass =
        FMode == TLoggerMode::Bootloader ? static_cast<uint16_t>(ClassBl1 + FConfig.Generation - 1) : FConfig.AppClass;
    FVersion = FConfig.AppVersion;
    TMemoryMap map;
    GetMemoryMap(FConfig.Platform, map);
    FMemory[map[1].First] = static_cast<uint8_t>(FConfig.StoredClass & 0xFF);
    FMemory[map[1].First + 1] = static_cast<uint8_t>(FConfig.StoredClass >> 8);
}

TLoggerMode TLoggerModel::Mode(int64_t iNowMs)
{
    if (FMode == TLoggerMode::SwitchingToBootloader && iNowMs >= FModeUntil) {
        FMode = TLoggerMode::Bootloader;
        FClass = static_cast<uint16_t>(ClassBl1 + FConfig.Generation - 1);
    } else if (FMode == TLoggerMode::Restarting && iNowMs >= FModeUntil) {
        FMode = TLoggerMode::Application;
        FClass = FClassAfterRestart;
        FVersion = FVersionAfterRestart;
    }
    return FMode;
}

// FInput keeps an unfinished message from one call to the next, so the bytes may come in pieces of
// any size. Several messages in one call are handled in turn, and their answers are joined in
// sOut.
void TLoggerModel::Receive(const uint8_t* pData, size_t nCount, int64_t iNowMs, std::string& sOut)
{
    if (FVanished)
        return;
    // A pause of exactly 50 ms still continues the message; 51 ms discards what was there. The
    // bytes of one call share one time, so the check is needed once per call.
    if (!FInput.empty() && iNowMs - FLastByteMs > InterByteResetMs)
        FInput.clear();
    FLastByteMs = iNowMs;
    for (size_t i = 0; i < nCount; ++i) {
        // With a limit of 10 the first ten bytes are handled and the eleventh makes the port
        // vanish unseen. Answers already in sOut stay there for the caller. A negative limit
        // switches this off.
        if (FConfig.VanishAfterBytes >= 0 && ++FBytesIn > FConfig.VanishAfterBytes) {
            FVanished = true;
            return;
        }
        const uint8_t b = pData[i];
        // A message starts with ':' for a hex line, 0x00 for a wake-up frame or a byte with the
        // top bit set for a command. The test applies only between messages, as inside one any
        // value may occur.
        if (FInput.empty() && b != ':' && b != 0x00 && b < 0x80) {
            ++FNoiseBytes;
            continue;  // line noise between messages
        }
        FInput.push_back(static_cast<char>(b));
        if (FInput[0] != ':') {
            // Frames have no end mark, only a fixed length. One with a wrong CRC is dropped whole
            // and without an answer, so the sender has to notice by its timeout.
            if (FInput.size() == FrameBytes) {
                TFrame frame;
                std::copy(FInput.begin(), FInput.end(), frame.begin());
                FInput.clear();
                if (FrameCrcOk(frame.data()))
                    HandleFrame(frame, iNowMs, sOut);
            }
            continue;
        }
        // The length of a line follows from the two count digits after the colon, so nothing can
        // be decided before they are there.
        if (FInput.size() < 3)
            continue;
        uint8_t high = 0;
        uint8_t low = 0;
        // A count that is not hexadecimal or is too large discards the line at once. This also
        // limits how far FInput can grow.
        if (!HexDigitValue(FInput[1], high) || !HexDigitValue(FInput[2], low) || (high << 4 | low) > HexMaxDataBytes) {
            FInput.clear();
            continue;
        }
        if (FInput.size() == static_cast<size_t>(HexLineLength(high << 4 | low))) {
            std::string line;
            line.swap(FInput);
            HandleLine(line, iNowMs, sOut);
        }
    }
}

void TLoggerModel::HandleFrame(const TFrame& frame, int64_t iNowMs, std::string& sOut)
{
    TReceived msg;
    msg.IsFrame = true;
    msg.Frame = frame;
    msg.AtMs = iNowMs;
    FReceived.push_back(msg);

    const TLoggerMode mode = Mode(iNowMs);
    const uint8_t command = frame[0] & 0x7F;
    if (frame[0] == 0 || (mode != TLoggerMode::Application && mode != TLoggerMode::Bootloader))
        return;
    if (command == cmdInfo) {
        const uint16_t version = mode == TLoggerMode::Bootloader ? FConfig.BlVersion : FVersion;
        AnswerFrame(cmdInfo, 0, FClass, version, sOut);
        return;
    }
    if (mode != TLoggerMode::Application)
        return;  // the bootloader speaks in hex records only
    if (command == cmdBoot) {
        if (frame[1] == BootEnterBootloader && frame[2] == GuardByte1 && frame[3] == GuardByte2 && !FConfig.StayInApp) {
            FMode = TLoggerMode::SwitchingToBootloader;
            FModeUntil = iNowMs + FConfig.BootDelayMs;
        } else if (frame[1] == BootRestart && frame[3] == GuardByte1 && frame[4] == GuardByte2) {
            Restart(iNowMs, FClass, FVersion);
        }
        return;
    }
    if (command == cmdMemory)
        HandleMemory(frame, sOut);
}

void TLoggerModel::HandleMemory(const TFrame& frame, std::string& sOut)
{
    switch (frame[1]) {
    case MemoryFormatStart:
    case MemoryFormatEnd:
        AnswerFrame(cmdMemory, 0, frame[1], 0, sOut);
        return;
    case MemoryFormatBlock: {
        if (frame[5] != GuardByte2 || frame[6] != GuardByte1)
            return;  // the wrong guard bytes: ignored
        // The block number comes low byte first: 0x34, 0x12 is block 0x1234. A new request
        // replaces one still pending and starts its count of polls again.
        FPendingBlock = frame[3] | frame[4] << 8;
        FPolls = 0;
        AnswerFrame(cmdMemory, 0, frame[1], 0, sOut);
        return;
    }
    case MemoryPoll: {
        bool ready = true;
        // With no block pending, a poll reports ready at once.
        if (FPendingBlock >= 0) {
            ++FPolls;
            const bool slow = FConfig.SlowBlock < 0 || FConfig.SlowBlock == FPendingBlock;
            // With ReadyAtPoll 3, polls one and two report busy and the third ready; 0 stays busy
            // for good. Blocks other than the chosen slow one are ready at their first poll.
            const int needed = slow ? FConfig.ReadyAtPoll : 1;
            ready = needed > 0 && FPolls >= needed;
            if (ready) {
                FFormatted.push_back(FPendingBlock);
                FPendingBlock = -1;
            }
        }
        AnswerFrame(cmdMemory, ready ? MemoryReadyBit : 0, frame[1], 0, sOut);
        return;
    }
    default:
        return;
    }
}

void TLoggerModel::HandleLine(const std::string& sLine, int64_t iNowMs, std::string& sOut)
{
    THexRecord record{};
    if (!ParseHexLine(sLine, record))
        return;  // broken on the way: no answer
    TReceived msg;
    msg.Line = sLine;
    msg.AtMs = iNowMs;
    // Recorded in any mode, though only the bootloader acts on hex lines.
    FReceived.push_back(msg);
    if (Mode(iNowMs) != TLoggerMode::Bootloader)
        return;
    // In a record, byte 0 is the count, 1 and 2 the address, 3 the type, and the data start at 4.
    // A bootloader command has exactly one data byte, its code; data lines count only at full
    // length and after a program start.
    if (record[3] == HexTypeBootloader && record[0] == 1)
        HandleBootloaderRecord(record[4], HexRecordAddress(record), iNowMs, sOut);
    else if (record[3] == HexTypeData && record[0] == HexMaxDataBytes && FProgramming)
        HandleDataLine(sLine, sOut);
}

void TLoggerModel::HandleBootloaderRecord(uint8_t bCode, uint16_t wAddress, int64_t iNowMs, std::string& sOut)
{
    const bool gen1 = FConfig.Generation == 1;
    if (!gen1 && bCode == blIdentify) {
        const uint8_t data[6] = {
            static_cast<uint8_t>(FConfig.Platform >> 8), static_cast<uint8_t>(FConfig.Platform),
            static_cast<uint8_t>(FConfig.Print >> 8),    static_cast<uint8_t>(FConfig.Print),
            static_cast<uint8_t>(FConfig.Info >> 8),     static_cast<uint8_t>(FConfig.Info),
        };
        AnswerRecord(6, 0, HexTypeBootloader, data, sOut);
    } else if (!gen1 && bCode == blReadBlock) {
        uint8_t data[HexMaxDataBytes];
        const uint32_t base = ByteAddress(wAddress);
        for (uint32_t i = 0; i < HexMaxDataBytes; ++i) {
            auto it = FMemory.find(base + i);
            data[i] = it == FMemory.end() ? 0xFF : it->second;
        }
        AnswerRecord(HexMaxDataBytes, wAddress, HexTypeData, data, sOut);
    } else if (bCode == (gen1 ? blProgramStartGen1 : blProgramStart)) {
        // A new pass erases what an interrupted one left.
        FProgramming = true;
        ++FPasses;
        FLineInPass = 0;
        FProgramLog.clear();
        FFlashLines.clear();
        AnswerRecord(1, 0, HexTypeBootloader, &bCode, sOut);
    } else if (bCode == (gen1 ? blProgramEndGen1 : blProgramEnd) && FProgramming) {
        FProgramming = false;
        // A bootloader starts only an application it can start: without its
        // vector table, or with nothing else, it stays and answers as itself.
        if (FlashHoldsAnImage())
            Restart(iNowMs, FConfig.ClassAfterUpdate, FConfig.VersionAfterUpdate);
    }
}

void TLoggerModel::HandleDataLine(const std::string& sLine, std::string& sOut)
{
    THexRecord record{};
    ParseHexLine(sLine, record);
    // Counted from 0 in each pass, to match the numbering of WrongEchoLine.
    const int index = FLineInPass++;
    FProgramLog.push_back(sLine);
    // Kept by address, so a line sent again replaces the earlier one, while FProgramLog keeps
    // every line in order of arrival.
    FFlashLines[HexRecordAddress(record)] = sLine;
    const uint32_t base = ByteAddress(HexRecordAddress(record));
    for (int i = 0; i < HexMaxDataBytes; ++i)
        FMemory[base + static_cast<uint32_t>(i)] = record[4 + i];
    // Memory already holds the right data at this point; only the echo differs, for example 0x41
    // in place of 0x40.
    if (index == FConfig.WrongEchoLine && (FConfig.WrongEchoAlways || FPasses == 1)) {
        // A well-formed record with one data byte changed: it passes every
        // check of the exchange and differs only in content.
        record[4] ^= 0x01;
        std::string wrong;
        BuildHexLine(record, wrong);
        Answer(wrong, sOut);
        return;
    }
    Answer(sLine, sOut);
}

bool TLoggerModel::FlashHoldsAnImage() const
{
    bool vectorTable = false;
    for (const auto& [field, line] : FFlashLines)
        vectorTable = vectorTable || ByteAddress(field) == VectorTableByteAddress;
    // The lines are counted by address, so sending the vector table line twice still counts as one
    // and is not enough.
    return vectorTable && FFlashLines.size() >= 2;
}

void TLoggerModel::Restart(int64_t iNowMs, uint16_t wClass, uint16_t wVersion)
{
    FVersionAfterRestart = wVersion;
    ++FRestarts;
    FMode = TLoggerMode::Restarting;
    FModeUntil = iNowMs + FConfig.RestartDelayMs;
    FClassAfterRestart = wClass;
}

// Generation 3 counts its addresses in blocks, the others in bytes: field 2 is byte 2 *
// Bl3BlockBytes there and byte 2 elsewhere.
uint32_t TLoggerModel::ByteAddress(uint16_t wField) const
{
    return FConfig.Generation == 3 ? wField * Bl3BlockBytes : wField;
}

void TLoggerModel::AnswerFrame(uint8_t b0, uint8_t b1, uint16_t w23, uint16_t w45, std::string& sOut)
{
    TFrame frame{b0,
                 b1,
                 static_cast<uint8_t>(w23 >> 8),
                 static_cast<uint8_t>(w23),
                 static_cast<uint8_t>(w45 >> 8),
                 static_cast<uint8_t>(w45),
                 0,
                 0};
    // The CRC covers the first seven bytes, so it must be computed after they are all set. Words
    // go high byte first: 26119 becomes 0x66, 0x07.
    frame[7] = Crc8(frame.data(), 7);
    Answer(std::string(frame.begin(), frame.end()), sOut);
}

void TLoggerModel::AnswerRecord(uint8_t nCount, uint16_t wAddress, uint8_t bType, const uint8_t* pData,
                                std::string& sOut)
{
    THexRecord record{};
    SetHexRecord(record, nCount, wAddress, bType, pData);
    std::string line;
    BuildHexLine(record, line);
    Answer(line, sOut);
}

void TLoggerModel::Answer(std::string sAnswer, std::string& sOut)
{
    // Dropped answers are counted too: with DropFirst 2 the first two are lost and the third is
    // sent.
    ++FAnswers;
    if (FAnswers <= FConfig.DropFirst)
        return;
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    // A random number is drawn only for a rate above 0, and a dropped answer draws no more.
    // Changing the order of these tests would give other faults for the same seed.
    if (FConfig.DropRate > 0 && chance(FRandom) < FConfig.DropRate)
        return;
    if (FConfig.CorruptRate > 0 && chance(FRandom) < FConfig.CorruptRate) {
        std::uniform_int_distribution<size_t> pick(0, sAnswer.size() - 1);
        // Flips one bit, so the byte surely changes: '0' (0x30) becomes '4' (0x34), still a hex
        // digit, which leaves it to the checksum to notice.
        sAnswer[pick(FRandom)] ^= 0x04;
    }
    // Comes after the corruption, so one answer can suffer both.
    if (FConfig.ShortRate > 0 && chance(FRandom) < FConfig.ShortRate)
        sAnswer.pop_back();
    sOut += sAnswer;
}

std::string TLoggerModel::FlashAsHex() const
{
    std::string text;
    for (const auto& [address, line] : FFlashLines)
        text += line + "\n";
    // The end record is added even when nothing was programmed, so the file then consists of this
    // line alone.
    text += std::string(EndOfFileLine) + "\n";
    return text;
}

std::string TLoggerModel::Describe(const TReceived& msg)
{
    char buf[96];
    if (!msg.IsFrame) {
        THexRecord record{};
        // The result is not tested because HandleLine records only lines that have parsed before.
        ParseHexLine(msg.Line, record);
        if (record[3] == HexTypeBootloader)
            std::snprintf(buf, sizeof buf, "line  bootloader command 0x%02X at 0x%04X", record[4],
                          HexRecordAddress(record));
        else
            std::snprintf(buf, sizeof buf, "line  data record type %u at 0x%04X, %u bytes", record[3],
                          HexRecordAddress(record), record[0]);
        return buf;
    }
    const uint8_t command = msg.Frame[0] & 0x7F;
    const char* name = msg.Frame[0] == 0      ? "wake-up"
                       : command == cmdInfo   ? "cmdInfo"
                       : command == cmdBoot   ? "cmdBoot"
                       : command == cmdMemory ? "cmdMemory"
                                              : "unknown";
    return std::string("frame ") + name + " [" + HexBytes(msg.Frame.data(), msg.Frame.size()) + "]";
}
