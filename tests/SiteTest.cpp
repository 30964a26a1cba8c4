// A logger at a far site, as sites have them: a ser2net in a network
// namespace of its own at the end of a real delay line (both ends' TCP see
// the round trip), with tcp(nodelay) in its accepter or without it, and a
// link that goes down in the middle of a flash. Needs root for the
// namespaces: without it each test says so and is skipped.
#include "tests/child/uChildProcess.h"
#include "tests/child/uDelayLine.h"

#include <gtest/gtest.h>

#include <iostream>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace
{

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Site : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FFolder = fs::path(::testing::TempDir()) / ("kvt500-site-" + std::to_string(getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(FFolder / "config" / "Veloran");
        std::ofstream(FFolder / "config" / "Veloran" / "Kvt.conf") << "[General]\nintern=8209\n";
        if (geteuid() != 0)
            GTEST_SKIP() << "a site needs a network namespace of its own, and that needs root";
    }
    void TearDown() override { fs::remove_all(FFolder); }

    // A logger at the site, behind its ser2net: the port's name.
    std::string StartSite(TDelayLine& line, bool bRfc2217, bool bNoDelay, std::vector<std::string> logger)
    {
        logger.insert(logger.begin(), KVT500_SIM_PATH);
        logger.push_back("--verbose");
        FLogger =
            std::make_unique<TChildProcess>(logger, TChildProcess::TOptions{{}, (FFolder / "logger.err").string()});
        std::string device;
        EXPECT_TRUE(FLogger->ReadLine(device, 10000));
        const fs::path config = FFolder / "ser2net.yaml";
        std::ofstream(config) << "connection: &logger\n  accepter: " << (bRfc2217 ? "telnet(rfc2217)," : "")
                              << (bNoDelay ? "tcp(nodelay)," : "tcp,") << line.SiteAddress() << ",4001\n"
                              << "  timeout: 30\n"
                              << "  options:\n    kickolduser: false\n"
                              << "  connector: serialdev," << device << ",9600n81,local\n";
        FServer = std::make_unique<TChildProcess>(
            line.AtSite({"/usr/sbin/ser2net", "-n", "-u", "-c", config.string(), "-P", (FFolder / "pid").string()}),
            TChildProcess::TOptions{{}, (FFolder / "ser2net.log").string(), false});
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        return std::string(bRfc2217 ? "rfc2217://" : "socket://") + line.SiteAddress() + ":4001";
    }
    // A firmware file of image 5's first iLines data lines, its
    // vector-table line and its end.
    fs::path ShortFile(int iLines)
    {
        std::ifstream in(std::string(KVT500_IMAGES_DIR) + "/uFW_KVT500_V2_02_PF12_PR30_BL3_0.hex");
        const fs::path path = FFolder / "short.hex";
        std::ofstream out(path);
        int n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.rfind(":40", 0) != 0 || line.compare(3, 4, "03DF") == 0 || n++ < iLines)
                out << line << "\n";
        return path;
    }
    std::unique_ptr<TChildProcess> Update(std::vector<std::string> args)
    {
        args.insert(args.begin(), KVT500_UPDATE_PATH);
        return std::make_unique<TChildProcess>(
            args, TChildProcess::TOptions{
                      {"XDG_CONFIG_HOME=" + (FFolder / "config").string(), "XDG_STATE_HOME=" + FFolder.string()},
                      (FFolder / "update.err").string()});
    }
    // How often the logger received each data line.
    std::map<std::string, int> LinesReceived() const
    {
        std::map<std::string, int> lines;
        std::istringstream log(ReadAll(FFolder / "logger.err"));
        const std::string mark = "rx line  data record type 0 at ";
        for (std::string l; std::getline(log, l);)
            if (const size_t at = l.find(mark); at != std::string::npos)
                ++lines[l.substr(at + mark.size(), 6)];
        return lines;
    }

    fs::path FFolder;
    std::unique_ptr<TChildProcess> FLogger;
    std::unique_ptr<TChildProcess> FServer;
};

// Half a second of round trip, with the server's Nagle's rule on and off,
// over both schemes: no line is ever written twice.
TEST_F(Site, NoLineTwiceAtHalfASecondWithOrWithoutNagle)
{
    struct TRow {
        bool Rfc2217;
        bool NoDelay;
    };
    for (const TRow& r : {TRow{true, true}, TRow{true, false}, TRow{false, true}, TRow{false, false}}) {
        SCOPED_TRACE(std::string(r.Rfc2217 ? "rfc2217" : "socket") + (r.NoDelay ? ", nodelay" : ", Nagle"));
        TDelayLine line(500);
        ASSERT_TRUE(line.Ready()) << line.Error();
        const std::string port = StartSite(line, r.Rfc2217, r.NoDelay, {"--pace", "9600", "--boot-delay", "0"});
        auto run = Update({"--port", port, "--yes", "f:+", "--file", ShortFile(8).string(), "--retries", "0"});
        run->AllLines();
        EXPECT_EQ(run->Wait(), 0) << ReadAll(FFolder / "update.err");
        const std::map<std::string, int> received = LinesReceived();
        EXPECT_EQ(received.size(), 9u) << "eight data lines and the vector table";
        for (const auto& [address, count] : received)
            EXPECT_EQ(count, 1) << "line at " << address << " was written " << count << " times";
        FServer->Signal(SIGKILL);
        FServer->Wait();
        FLogger->Terminate();
    }
}

// The site's link goes down for 20 s in the middle of a flash: the run
// connects again once it is back, and programming starts again at line 1,
// as the bootloader takes an image only from its start.
TEST_F(Site, AnOutageMidFlashIsBridged)
{
    TDelayLine line(20);
    ASSERT_TRUE(line.Ready()) << line.Error();
    const std::string port =
        StartSite(line, true, true, {"--echo-delay", "15", "--restart-delay", "500", "--boot-delay", "0"});
    auto run = Update({"--port", port, "--yes", "--json"});
    std::string event;
    bool underWay = false;
    while (!underWay && run->ReadLine(event, 60000))
        underWay = event.find("\"text\":\"Progress 10%\"") != std::string::npos;
    ASSERT_TRUE(underWay);
    const std::string outageAt = event.substr(event.find("T") + 1, 12);
    line.Down(true);
    std::this_thread::sleep_for(std::chrono::seconds(20));
    line.Down(false);
    std::vector<std::string> rest = run->AllLines();
    EXPECT_EQ(run->Wait(), 0) << ReadAll(FFolder / "update.err");
    std::string all;
    for (const auto& l : rest)
        all += l + "\n";
    // ser2net holds the lost connection for its timeout (30 s) and closes new
    // ones meanwhile: the run waits that out and is back before its last restart.
    std::string restarts;
    int count = 0;
    for (const auto& l : rest)
        if (l.find("\"event\":\"restart\"") != std::string::npos) {
            restarts += l.substr(l.find("T") + 1, 12) + " ";
            ++count;
        }
    std::cout << "restarts at " << restarts << "(the outage began at " << outageAt << ")\n";
    EXPECT_GE(count, 1);
    EXPECT_LT(count, 5) << "bridged before the last of the default 5 restarts: " << restarts;
    EXPECT_NE(all.find("\"logger\":\"updated\""), std::string::npos) << all;
    FServer->Signal(SIGKILL);
    FServer->Wait();
}

}  // namespace
