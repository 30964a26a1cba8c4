// The termios port layer against a real pseudo-terminal pair.
#include "uSerialPort.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace
{

class PosixPort : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char name[256] = {};
        ASSERT_EQ(openpty(&FMaster, &FSlave, name, nullptr, nullptr), 0);
        FPath = name;
        // The tool opens the terminal by name; our own descriptor to it is not needed.
        close(FSlave);
        FSlave = -1;
    }
    void TearDown() override
    {
        if (FMaster >= 0)
            close(FMaster);
    }
    void MasterWrite(const std::string& s) { ASSERT_EQ(write(FMaster, s.data(), s.size()), (ssize_t)s.size()); }
    std::string MasterRead(size_t n)
    {
        std::string got;
        char buf[256];
        while (got.size() < n) {
            pollfd pfd{FMaster, POLLIN, 0};
            if (poll(&pfd, 1, 2000) <= 0)
                break;
            ssize_t r = read(FMaster, buf, sizeof buf);
            if (r <= 0)
                break;
            got.append(buf, static_cast<size_t>(r));
        }
        return got;
    }

    int FMaster = -1;
    int FSlave = -1;
    std::string FPath;
};

TEST_F(PosixPort, SilentLineReturnsNothingAfterTheTimeOut)
{
    auto port = OpenComPort(FPath, 9600);
    ASSERT_TRUE(port);
    uint8_t buf[8];
    uint32_t got = 99;
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(port->ReadFile(buf, 8, got));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got, 0u);
    EXPECT_GE(waited, std::chrono::milliseconds(ReadTimeoutMs(8)));
}

TEST_F(PosixPort, PartialAnswerIsReturnedAndFullOneArrivesWhole)
{
    auto port = OpenComPort(FPath, 9600);
    ASSERT_TRUE(port);
    uint8_t buf[16];
    uint32_t got = 0;
    MasterWrite("abc");
    EXPECT_TRUE(port->ReadFile(buf, 8, got));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "abc");

    // An answer that arrives in pieces is collected up to the count.
    std::thread writer([&] {
        MasterWrite("0123");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        MasterWrite("4567XYZ");
    });
    EXPECT_TRUE(port->ReadFile(buf, 8, got));
    writer.join();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "01234567");
}

TEST_F(PosixPort, WriteReachesTheOtherSideRawAndPurgeDiscardsInput)
{
    auto port = OpenComPort(FPath, 9600);
    ASSERT_TRUE(port);
    // Raw mode: CR, LF and 0xFF pass unchanged.
    const uint8_t out[] = {0x81, 0x0D, 0x0A, 0x00, 0xFF, 0x11, 0x13, 0xAA};
    uint32_t written = 0;
    EXPECT_TRUE(port->WriteFile(out, 8, written));
    EXPECT_EQ(written, 8u);
    EXPECT_EQ(MasterRead(8), std::string(reinterpret_cast<const char*>(out), 8));

    MasterWrite("stale answer");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the bytes reach the input queue
    EXPECT_TRUE(port->ClearCommError());
    EXPECT_TRUE(port->PurgeComm());
    uint8_t buf[8];
    uint32_t got = 99;
    EXPECT_TRUE(port->ReadFile(buf, 1, got));
    EXPECT_EQ(got, 0u);
}

TEST_F(PosixPort, SecondOpenFailsUntilTheFirstIsClosed)
{
    auto first = OpenComPort(FPath, 9600);
    ASSERT_TRUE(first);
    EXPECT_FALSE(OpenComPort(FPath, 9600));
    CloseComPort(first);
    EXPECT_FALSE(first);
    EXPECT_TRUE(OpenComPort(FPath, 9600));
}

TEST_F(PosixPort, WhatIsNoSerialDeviceGivesTheInvalidHandle)
{
    EXPECT_FALSE(OpenComPort("/dev/kvt500-no-such-port", 9600));
    EXPECT_FALSE(OpenComPort("", 9600));
    char file[] = "/tmp/kvt500-not-a-tty-XXXXXX";
    int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_FALSE(OpenComPort(file, 9600));
    unlink(file);
    EXPECT_FALSE(OpenComPort(FPath, 12345)) << "a baud rate the line cannot do";
}

TEST_F(PosixPort, VanishedDeviceFailsTheCalls)
{
    auto port = OpenComPort(FPath, 9600);
    ASSERT_TRUE(port);
    close(FMaster);
    FMaster = -1;
    uint8_t buf[8];
    uint32_t n = 0;
    EXPECT_FALSE(port->ReadFile(buf, 8, n));
    EXPECT_FALSE(port->WriteFile(buf, 8, n));
}

}  // namespace
