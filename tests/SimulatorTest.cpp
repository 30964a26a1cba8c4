// The logger simulator where its own fault would hide a fault of the tool.
#include "catalogue/uFWVersions.h"
#include "link/uFrames.h"
#include "link/uHexRecord.h"
#include "link/uKvtProtocol.h"
#include "sim/uLoggerModel.h"
#include "sim/uWireSchedule.h"
#include "tests/TestSupport.h"
#include "update/uKVT500CommThread.h"
#include "worker/uSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

std::string Frame(uint8_t b0, uint8_t b1 = 0, uint8_t b2 = 0, uint8_t b3 = 0, uint8_t b4 = 0, uint8_t b5 = 0,
                  uint8_t b6 = 0)
{
    TFrame f = BuildFrame(b0, {b1, b2, b3, b4, b5, b6});
    return std::string(f.begin(), f.end());
}

std::string Record(uint8_t bCode, uint16_t wAddress)
{
    THexRecord r{};
    SetHexRecord(r, 1, wAddress, HexTypeBootloader, &bCode);
    std::string line;
    BuildHexLine(r, line);
    return line;
}

class Simulator : public ::testing::Test
{
protected:
    std::string Send(TLoggerModel& model, const std::string& sBytes)
    {
        std::string out;
        model.Receive(reinterpret_cast<const uint8_t*>(sBytes.data()), sBytes.size(), FNow, out);
        FNow += 10;
        return out;
    }
    uint16_t ClassOf(const std::string& sAnswer)
    {
        return sAnswer.size() == 8 ? MakeWord16(sAnswer[2], sAnswer[3]) : 0;
    }
    int64_t FNow = 0;
};

TEST_F(Simulator, StoredClassIsReadInBlocksOrBytesByGeneration)
{
    for (int generation : {2, 3}) {
        TLoggerConfig c;
        c.StartInBootloader = true;
        c.Generation = generation;
        TLoggerModel model(c);  // platform 12: segment 1 at 0x1800
        THexRecord r{};
        std::string atBlock = Send(model, Record(blReadBlock, 0x0060));
        std::string atByte = Send(model, Record(blReadBlock, 0x1800));
        ASSERT_TRUE(ParseHexLine(generation == 3 ? atBlock : atByte, r)) << generation;
        EXPECT_EQ(r[4] | r[5] << 8, 26119) << generation;
        ASSERT_TRUE(ParseHexLine(generation == 3 ? atByte : atBlock, r)) << generation;
        EXPECT_NE(r[4] | r[5] << 8, 26119) << generation;
    }
}

TEST_F(Simulator, GuardBytesAreChecked)
{
    TLoggerModel model(TLoggerConfig{});
    Send(model, Frame(cmdBoot, BootEnterBootloader, GuardByte2, GuardByte1));  // swapped: ignored
    FNow += 1000;
    EXPECT_EQ(ClassOf(Send(model, Frame(cmdInfo))), 26119);
    // A wrong guard on a block command: no answer, nothing formatted.
    EXPECT_EQ(Send(model, Frame(cmdMemory, MemoryFormatBlock, 0, 5, 0, GuardByte1, GuardByte2)), "");
    EXPECT_TRUE(model.FormattedBlocks().empty());
    Send(model, Frame(cmdBoot, BootEnterBootloader, GuardByte1, GuardByte2));
    EXPECT_EQ(Send(model, Frame(cmdInfo)), "") << "still starting";
    FNow += 1000;
    EXPECT_EQ(ClassOf(Send(model, Frame(cmdInfo))), 0xC802);
}

TEST_F(Simulator, EchoOnlyWhileProgrammingAndOnlyForIntactLines)
{
    TLoggerConfig c;
    c.StartInBootloader = true;
    TLoggerModel model(c);
    const std::string line(GetImageLine(5, 0));
    EXPECT_EQ(Send(model, line), "") << "no echo before the programming start";
    EXPECT_EQ(Send(model, Record(blProgramStart, 0)).size(), 13u);
    EXPECT_EQ(Send(model, line), line);
    std::string broken = line;
    broken[20] = broken[20] == 'A' ? 'B' : 'A';
    EXPECT_EQ(Send(model, broken), "") << "a line with a wrong checksum gets no answer";
    EXPECT_EQ(model.ProgramLog(), std::vector<std::string>{line});
}

TEST_F(Simulator, ReadyBitAfterTheConfiguredPoll)
{
    TLoggerConfig c;
    c.ReadyAtPoll = 3;
    TLoggerModel model(c);
    Send(model, Frame(cmdMemory, MemoryFormatStart));
    Send(model, Frame(cmdMemory, MemoryFormatBlock, 0, 0xFF, 0x03, GuardByte2, GuardByte1));
    std::vector<bool> ready;
    for (int i = 0; i < 4; ++i)
        ready.push_back(Send(model, Frame(cmdMemory, MemoryPoll))[1] & MemoryReadyBit);
    EXPECT_EQ(ready, (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(model.FormattedBlocks(), std::vector<int>{1023});
}

TEST_F(Simulator, OnlyAProgrammedImageStartsAfterProgrammingEnd)
{
    // A pass that wrote nothing, or no vector table, leaves the logger in its
    // bootloader: a tool that skipped every line cannot pass its class check.
    auto data = [](uint16_t wField) {
        THexRecord r{};
        uint8_t bytes[HexMaxDataBytes] = {0x5A};
        SetHexRecord(r, HexMaxDataBytes, wField, HexTypeData, bytes);
        std::string line;
        BuildHexLine(r, line);
        return line;
    };
    struct TRow {
        std::vector<std::string> Lines;
        uint16_t ClassAfter;
    };
    const TRow rows[] = {
        {{}, 51202},
        {{data(0x0128), data(0x0129)}, 51202},
        {{data(0x03DF)}, 51202},
        {{data(0x0128), data(0x03DF)}, 26120},
    };
    for (const auto& row : rows) {
        TLoggerConfig c;
        c.StartInBootloader = true;
        c.ClassAfterUpdate = 26120;
        c.RestartDelayMs = 1500;
        TLoggerModel model(c);
        Send(model, Record(blProgramStart, 0));
        for (const auto& line : row.Lines)
            EXPECT_EQ(Send(model, line), line) << "echo";
        EXPECT_EQ(Send(model, Record(blProgramEnd, 0)), "") << "nothing is read after the end record";
        if (row.ClassAfter != 51202) {
            EXPECT_EQ(Send(model, Frame(cmdInfo)), "") << "restarting";
        }
        FNow += 1500;
        EXPECT_EQ(ClassOf(Send(model, Frame(cmdInfo))), row.ClassAfter) << row.Lines.size();
    }
}

// The simulator's pacing: every byte of a line at its own place from the
// line's start, whatever the thread that asks is late by.
TEST(WireSchedule, EveryByteAtItsPlaceFromTheLineStart)
{
    using namespace std::chrono;
    const nanoseconds byte(10'000'000'000LL / 9600);  // 8N1 at 9600 baud
    const TWireSchedule::TTime t0 = steady_clock::time_point() + hours(1);
    TWireSchedule wire(byte);
    // A line of 139 characters and its echo after the logger's 5 ms, taken
    // by a thread that is late by up to 3 ms for every byte.
    for (long k = 1; k <= 139; ++k) {
        const auto late = t0 + byte * k + milliseconds(k % 4);
        EXPECT_EQ(wire.Receive(k == 1 ? t0 : late), t0 + byte * k) << "byte " << k;
    }
    wire.Pause(milliseconds(5));
    for (long k = 1; k <= 139; ++k) {
        const auto late = t0 + byte * (139 + k) + milliseconds(5) + milliseconds(k % 4);
        EXPECT_EQ(wire.Send(late), t0 + byte * (139 + k) + milliseconds(5)) << "echo byte " << k;
    }
    const auto echoed = t0 + byte * 278 + milliseconds(5);
    // The next line starts when its first byte comes, not earlier.
    const auto t1 = echoed + microseconds(300);
    EXPECT_EQ(wire.Receive(t1), t1 + byte);
    EXPECT_EQ(wire.Receive(t1 + milliseconds(40)), t1 + byte * 2);
    // A line left without an answer (a dropped one) ends once the wire
    // stood idle; the repeat starts afresh.
    const auto t2 = t1 + byte * 2 + TWireSchedule::IdleGap + milliseconds(1);
    EXPECT_EQ(wire.Receive(t2), t2 + byte);
    // An answer never overtakes the bytes before it, even when asked for early.
    wire.Pause(milliseconds(2));
    EXPECT_EQ(wire.Send(t2), t2 + byte * 2 + milliseconds(2));
}

}  // namespace
