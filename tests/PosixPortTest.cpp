// The termios port layer against a real pseudo-terminal pair.
#include "link/uPortLock.h"
#include "link/uSerialPort.h"
#include "tests/PosixSupport.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    static bool LockDirWritable() { return access(DefaultLockDir, W_OK) == 0; }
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

TEST_F(PosixPort, WhatWasWrittenSurvivesTheNextPurge)
{
    // A frame sent with no answer expected is followed by a purge at once or
    // after a 1 ms pause; the logger must still get every byte of it.
    auto port = OpenComPort(FPath, 9600);
    ASSERT_TRUE(port);
    const uint8_t frame[8] = {0x83, 3, 0, 0, 0, 0, 0, 0x5C};
    // A loss is a race with the kernel's pty work, a few in a thousand on an
    // idle machine with a purge of both queues: hence the many rounds.
    for (int pauseMs : {0, 1}) {
        for (int i = 0; i < (pauseMs ? 300 : 2000); ++i) {
            uint32_t written = 0;
            ASSERT_TRUE(port->WriteFile(frame, 8, written));
            ASSERT_EQ(written, 8u);
            if (pauseMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            ASSERT_TRUE(port->PurgeComm());
            ASSERT_EQ(MasterRead(8), std::string(reinterpret_cast<const char*>(frame), 8))
                << "pause " << pauseMs << " ms, frame " << i;
        }
    }
}

TEST_F(PosixPort, ReadTimeOutCountsFromTheEndOfTheWrittenBytes)
{
    // 139 bytes need 145 ms on the wire at 9600 baud; their echo gets its
    // whole time-out after that.
    auto port = OpenComPort(FPath, 9600);
    ASSERT_TRUE(port);
    const std::string line(139, 'A');
    uint32_t written = 0;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(port->WriteFile(reinterpret_cast<const uint8_t*>(line.data()), 139, written));
    uint8_t buf[139];
    uint32_t got = 0;
    ASSERT_TRUE(port->ReadFile(buf, 139, got));
    EXPECT_EQ(got, 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(WireTimeMs(139, 9600) + ReadTimeoutMs(139)));
}

TEST_F(PosixPort, SecondOpenFailsUntilTheFirstIsClosed)
{
    auto first = OpenComPort(FPath, 9600);
    ASSERT_TRUE(first);
    const TPortOpen opened = OpenComPort(FPath, 9600);
    const TPortFailure& failure = opened.Failure();
    EXPECT_FALSE(opened);
    EXPECT_EQ(failure.Kind, TPortFailureKind::InUseByUpdate);
    CloseComPort(first);
    EXPECT_FALSE(first);
    EXPECT_TRUE(OpenComPort(FPath, 9600));
}

TEST_F(PosixPort, FailedSecondOpenLeavesTheFirstOneExclusiveAndLocked)
{
    auto first = OpenComPort(FPath, 9600);
    ASSERT_TRUE(first);
    EXPECT_FALSE(OpenComPort(FPath, 9600));
    int fd = open(FPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << "root gets through the exclusive flag, so the test can look at it";
    int exclusive = 0;
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    close(fd);
    EXPECT_EQ(exclusive, 1);
    if (LockDirWritable()) {
        std::ifstream lock(LockFilePath(FPath, DefaultLockDir));
        int pid = 0;
        EXPECT_TRUE(lock >> pid);
        EXPECT_EQ(pid, getpid());
    }
    CloseComPort(first);
    EXPECT_FALSE(std::filesystem::exists(LockFilePath(FPath, DefaultLockDir))) << "the lock goes with the port";
}

TEST_F(PosixPort, LockFilesOfOtherProgramsAreHonouredAndStaleOnesRemoved)
{
    if (!LockDirWritable())
        GTEST_SKIP() << DefaultLockDir << " is not writable for this user: the lock file convention is not testable";
    const std::string path = LockFilePath(FPath, DefaultLockDir);
    pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    waitpid(dead, nullptr, 0);

    pid_t live = fork();
    if (live == 0) {
        pause();
        _exit(0);
    }
    std::ofstream(path) << "      " << live << "\n";
    const TPortOpen opened = OpenComPort(FPath, 9600);
    const TPortFailure& failure = opened.Failure();
    EXPECT_FALSE(opened);
    EXPECT_EQ(failure.Kind, TPortFailureKind::InUse);
    EXPECT_EQ(failure.Pid, live);
    EXPECT_TRUE(std::filesystem::exists(path)) << "another program's lock is not ours to remove";
    kill(live, SIGKILL);
    waitpid(live, nullptr, 0);

    std::ofstream(path) << "      " << dead << "\n";  // its owner is gone
    auto port = OpenComPort(FPath, 9600);
    EXPECT_TRUE(port);
    std::ifstream lock(path);
    int pid = 0;
    EXPECT_TRUE(lock >> pid);
    EXPECT_EQ(pid, getpid()) << "the stale lock was replaced by ours";
}

// Lock files in every form another program may leave, in a lock directory of
// the test's own: a live PID in text or binary refuses, an empty file is a
// program between creating and writing it while it is young, and stale once
// it is old.
TEST_F(PosixPort, LockFileFormsOfOtherPrograms)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / ("kvt500-locks-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = LockFilePath(FPath, dir.string());
    pid_t live = fork();
    if (live == 0) {
        pause();
        _exit(0);
    }
    const int32_t binary = live;
    struct TRow {
        const char* Name;
        std::string Content;
        bool Old;
        bool Refused;
        int Pid;
    };
    const TRow rows[] = {
        {"text", "      " + std::to_string(live) + "\n", false, true, live},
        {"binary", std::string(reinterpret_cast<const char*>(&binary), 4), false, true, live},
        {"empty and young", "", false, true, 0},
        {"empty and old", "", true, false, 0},
        {"no PID, old", "garbage\n", true, false, 0},
    };
    for (const auto& r : rows) {
        std::ofstream(path, std::ios::binary) << r.Content;
        if (r.Old)
            fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
        auto lock = TPortLock::Acquire(FPath, dir.string());
        const TPortFailure& failure = lock.Failure();
        EXPECT_EQ(!lock, r.Refused) << r.Name;
        if (r.Refused) {
            EXPECT_EQ(failure.Kind, TPortFailureKind::InUse) << r.Name;
            EXPECT_EQ(failure.Pid, r.Pid) << r.Name;
            EXPECT_TRUE(fs::exists(path)) << r.Name << ": another program's lock stays";
        } else {
            EXPECT_EQ(lock->Path(), path) << r.Name << ": the stale lock was replaced by ours";
        }
        lock.Close();
        fs::remove(path);
    }
    kill(live, SIGKILL);
    waitpid(live, nullptr, 0);
    fs::remove_all(dir);
}

// A program killed while it held the port leaves a pseudo-terminal's
// exclusive flag set with nobody holding it: the flag is cleared and said so.
// Someone who still has the port open keeps it exclusive.
TEST_F(PosixPort, AStaleExclusiveFlagIsClearedAndSaidSo)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root gets through a terminal's exclusive flag to find it stale";
    int fd = open(FPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ioctl(fd, TIOCEXCL), 0);
    close(fd);  // as a killed program's descriptors are closed

    auto port = OpenComPort(FPath, 9600);
    ASSERT_TRUE(port) << "a stale flag blocks the run";
    EXPECT_NE(port->OpenNote().find("exclusive flag of \"" + FPath + "\" was left set"), std::string::npos)
        << port->OpenNote();
    CloseComPort(port);
    auto again = OpenComPort(FPath, 9600);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->OpenNote(), "") << "our own flag goes with the port";
    CloseComPort(again);

    // A holder that is alive: the flag is its own.
    TPortHolder holder(FPath, FMaster);
    ASSERT_TRUE(holder.Holds());
    const TPortOpen opened = OpenComPort(FPath, 9600);
    const TPortFailure& failure = opened.Failure();
    EXPECT_FALSE(opened);
    EXPECT_EQ(failure.Kind, TPortFailureKind::InUse);
}

// Several ports of one process take their locks at the same moment; each
// gets a lock file of its own, every round.
TEST(PortLock, PortsOfOneProcessLockSideBySide)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / ("kvt500-locks-side-" + std::to_string(getpid()));
    fs::create_directories(dir);
    constexpr int Ports = 12;
    const std::string devices[] = {"ttyA", "ttyB", "ttyC", "ttyD", "ttyE", "ttyF",
                                   "ttyG", "ttyH", "ttyI", "ttyJ", "ttyK", "ttyL"};
    for (int round = 0; round < 20; ++round) {
        std::vector<std::unique_ptr<TPortLock>> locks(Ports);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < Ports; ++i)
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < Ports)
                    std::this_thread::yield();
                locks[static_cast<size_t>(i)] = TPortLock::Acquire("/dev/" + devices[i], dir.string()).Take();
            });
        for (auto& t : threads)
            t.join();
        for (int i = 0; i < Ports; ++i) {
            ASSERT_TRUE(locks[static_cast<size_t>(i)]) << devices[i];
            EXPECT_EQ(locks[static_cast<size_t>(i)]->Path(), (dir / ("LCK.." + devices[i])).string())
                << "round " << round << ": " << devices[i] << " got no lock file";
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0)
        << "every lock and every temporary file is gone";
    fs::remove_all(dir);
}

// The holder search reads link texts only, and stops at its time budget.
TEST_F(PosixPort, HolderSearchReadsLinksAndKeepsItsBudget)
{
    namespace fs = std::filesystem;
    const fs::path proc = fs::path(::testing::TempDir()) / ("kvt500-proc-" + std::to_string(getpid()));
    fs::create_directories(proc / "4711" / "fd");
    fs::create_directories(proc / "4712" / "fd");
    char real[PATH_MAX];
    ASSERT_TRUE(realpath(FPath.c_str(), real));
    fs::create_symlink(real, proc / "4711" / "fd" / "3");
    // A link into a mount that would hang a stat(): only its text is read.
    fs::create_symlink("/nonexistent/stuck-fuse/file", proc / "4712" / "fd" / "7");
    EXPECT_EQ(OtherHolders(FPath, proc.string()), std::vector<int>{4711});
    EXPECT_TRUE(OtherHolders(FPath, proc.string(), -1).empty()) << "past its budget the search gives up";
    fs::remove_all(proc);
}

TEST_F(PosixPort, FlockHoldersAreReadFromTheLockTable)
{
    struct stat st {
    };
    ASSERT_EQ(stat(FPath.c_str(), &st), 0);
    char node[64];
    std::snprintf(node, sizeof node, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    const std::string table = ::testing::TempDir() + "/kvt500-locks-table";
    std::ofstream(table) << "1: POSIX  ADVISORY  WRITE 99 00:01:1 0 EOF\n"
                         << "2: FLOCK  ADVISORY  WRITE 4711 " << node << " 0 EOF\n";
    EXPECT_EQ(FlockHolder(FPath, table), 4711);
    std::ofstream(table) << "1: FLOCK  ADVISORY  WRITE 4711 00:01:1 0 EOF\n";
    EXPECT_EQ(FlockHolder(FPath, table), 0);
    std::remove(table.c_str());
    EXPECT_TRUE(IsOurProgram("kvt500-update"));
    EXPECT_FALSE(IsOurProgram("picocom"));
}

TEST_F(PosixPort, AnotherProgramHoldingTheDeviceIsRefused)
{
    TPortHolder holder(FPath, FMaster);
    ASSERT_TRUE(holder.Holds());
    const TPortOpen opened = OpenComPort(FPath, 9600);
    const TPortFailure& failure = opened.Failure();
    EXPECT_FALSE(opened);
    EXPECT_EQ(failure.Kind, TPortFailureKind::InUse);
    EXPECT_EQ(failure.Pid, holder.Pid());
    holder.Stop();
    EXPECT_TRUE(OpenComPort(FPath, 9600)) << "free once that program is gone";
}

TEST_F(PosixPort, FailedOpensSayWhy)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / ("kvt500-open-" + std::to_string(getpid()));
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "file") << "x";
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct TRow {
        std::string Path;
        TPortFailureKind Kind;
    };
    const TRow rows[] = {
        {"/dev/kvt500-no-such-port", TPortFailureKind::Missing},
        {"", TPortFailureKind::Missing},
        {(dir / "file").string(), TPortFailureKind::NotSerial},
        {(dir / "folder").string(), TPortFailureKind::NotSerial},
        {fifo, TPortFailureKind::NotSerial},
        {"/dev/null", TPortFailureKind::NotSerial},
    };
    for (const auto& r : rows) {
        const TPortOpen opened = OpenComPort(r.Path, 9600);
        const TPortFailure& failure = opened.Failure();
        EXPECT_FALSE(opened) << r.Path;
        EXPECT_EQ(failure.Kind, r.Kind) << r.Path;
        EXPECT_FALSE(failure.Call.empty()) << r.Path;
    }
    fs::remove_all(dir);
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
    // The failure names the system's own call, for the report and the hint.
    EXPECT_EQ(port->LastFailure().Call, "read");
    EXPECT_FALSE(port->WriteFile(buf, 8, n));
    EXPECT_TRUE(port->LastFailure().Call == "write" || port->LastFailure().Call == "poll") << port->LastFailure().Call;
}

// An answer that trickles in at the line's pace is read whole, with a wait
// for its first byte and one for the rest's wire time, not a wake-up a byte.
TEST_F(PosixPort, AnAnswerAtTheLinesPaceIsReadWhole)
{
    auto port = OpenComPort(FPath, 9600);
    ASSERT_TRUE(port);
    const std::string answer(139, 'A');
    std::thread logger([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (size_t i = 0; i < answer.size(); i += 4) {  // four bytes a USB packet, at 9600 baud
            MasterWrite(answer.substr(i, 4));
            std::this_thread::sleep_for(std::chrono::microseconds(4166));
        }
    });
    uint8_t buf[139];
    uint32_t got = 0;
    EXPECT_TRUE(port->ReadFile(buf, 139, got));
    logger.join();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), answer);
}

}  // namespace

namespace
{

// A program that ends as soon as its wait for the workers returns, while the
// last worker is still on its way out. Under ThreadSanitizer a worker that
// still touches the run's wait state after the waiter saw the count at 0 is
// reported, and the child's exit status is no longer 0.
TEST(WorkerEnd, ProgramEndRightAfterTheWaitTouchesNoFinishingWorker)
{
    for (int round = 0; round < 20; ++round) {
        pid_t child = fork();
        if (child == 0) {
            auto script = std::make_shared<TPortScript>();
            TRecordingSink sink;
            TRecordingClock clock;
            TLinkContext context = sink.Context(clock, ScriptedOpener(script));
            TTestWorker::Run(context, 0, "SCRIPTED", [](TTestWorker&) {});
            sink.Wait();
            std::exit(sink.Run->WaitForWorkers(5000) ? 0 : 3);  // static destructors run now
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << round;
        EXPECT_EQ(WEXITSTATUS(status), 0) << round;
    }
}

}  // namespace
