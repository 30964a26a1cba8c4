// The Windows port layer on a line: wine maps COM ports to pseudo-terminals
// of kvt500-sim (scripts/test-windows.sh starts them and names them in
// KVT_SILENT_COM, a logger that never answers, and KVT_PACED_COM, one paced
// at 9600 baud). Without them the tests say so and skip.
#include "link/uFrames.h"
#include "link/uSerialPort.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

namespace
{

std::string PortOf(const char* sVariable)
{
    const char* value = std::getenv(sVariable);
    return value ? value : "";
}

class WinPort : public ::testing::Test
{
protected:
    std::unique_ptr<TSerialPort> Open(const char* sVariable)
    {
        const std::string name = PortOf(sVariable);
        if (name.empty())
            return nullptr;
        auto port = OpenComPort(name, 9600);
        const TPortFailure& failure = port.Failure();
        EXPECT_TRUE(port) << name << ": " << DescribePortFailure(failure);
        return port.Take();
    }
};

// A read of n bytes from a silent logger returns nothing, and never before
// its time-out of 200 ms + 1 ms a byte has run out. The upper bound only
// catches a read that hangs.
TEST_F(WinPort, ReadTimeOutsOfASilentLine)
{
    auto port = Open("KVT_SILENT_COM");
    if (!port)
        GTEST_SKIP() << "KVT_SILENT_COM not set: run scripts/test-windows.sh";
    for (uint32_t count : {8u, 139u}) {
        uint8_t buffer[256];
        uint32_t got = 99;
        const ULONGLONG start = GetTickCount64();
        ASSERT_TRUE(port->ReadFile(buffer, count, got));
        const ULONGLONG took = GetTickCount64() - start;
        EXPECT_EQ(got, 0u) << count;
        // GetTickCount64 moves in steps of up to 16 ms.
        EXPECT_GE(took + 16, static_cast<ULONGLONG>(ReadTimeoutMs(count))) << count;
        EXPECT_LT(took, 5000u) << count;
    }
}

// At 9600 baud a 139-byte line takes 145 ms on the wire; the write waits for
// it and is not cut short by a time-out below the wire time.
TEST_F(WinPort, ALineAt9600BaudIsWrittenWhole)
{
    auto port = Open("KVT_PACED_COM");
    if (!port)
        GTEST_SKIP() << "KVT_PACED_COM not set: run scripts/test-windows.sh";
    const std::string line = ":40000000" + std::string(128, '0') + "C0";
    uint32_t written = 0;
    ASSERT_TRUE(port->WriteFile(reinterpret_cast<const uint8_t*>(line.data()), 139, written));
    EXPECT_EQ(written, 139u);
}

// A purge right after a written frame keeps the frame: the logger answers it.
TEST_F(WinPort, APurgeAfterAWriteKeepsTheFrame)
{
    auto port = Open("KVT_PACED_COM");
    if (!port)
        GTEST_SKIP() << "KVT_PACED_COM not set: run scripts/test-windows.sh";
    for (int attempt = 0; attempt < 3; ++attempt) {
        const TFrame frame = BuildFrame(cmdInfo, {0, 0, 0, 0, 0, 0});
        uint32_t written = 0;
        ASSERT_TRUE(port->PurgeComm());
        ASSERT_TRUE(port->WriteFile(frame.data(), FrameBytes, written));
        ASSERT_EQ(written, static_cast<uint32_t>(FrameBytes));
        ASSERT_TRUE(port->PurgeComm());
        uint8_t answer[FrameBytes] = {};
        uint32_t got = 0;
        ASSERT_TRUE(port->ReadFile(answer, FrameBytes, got));
        EXPECT_EQ(got, static_cast<uint32_t>(FrameBytes)) << "attempt " << attempt;
        EXPECT_TRUE(FrameCrcOk(answer)) << "attempt " << attempt;
    }
}

}  // namespace
