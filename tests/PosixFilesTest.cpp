// Files and devices that are not what they are named as: a firmware file
// that is a FIFO or a device, a trace path that is a link or a pipe, a port
// that is a character device but no terminal. Each is refused by name before
// a byte is read or written, and before a device is opened.
#include "catalogue/uFWVersions.h"
#include "catalogue/uKvtData.h"
#include "link/uSerialPort.h"
#include "link/uTrace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace
{

TEST(FirmwareFiles, SpecialFilesAreRefusedByName)
{
    const std::string fifo = ::testing::TempDir() + "kvt500-fifo-" + std::to_string(getpid());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero")}) {
        try {
            ReadFileImage(path);
            ADD_FAILURE() << path << " was loaded";
        } catch (const EInOutError& e) {
            EXPECT_NE(std::string(e.what()).find("\"" + path + "\" is not a regular file"), std::string::npos)
                << e.what();
        }
    }
    unlink(fifo.c_str());
}

class PosixFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FFolder = std::filesystem::path(::testing::TempDir()) / ("kvt500-files-" + std::to_string(getpid()));
        std::filesystem::create_directories(FFolder);
    }
    void TearDown() override { std::filesystem::remove_all(FFolder); }
    std::string Path(const std::string& sName) const { return (FFolder / sName).string(); }
    static std::string ReadAll(const std::string& sPath)
    {
        std::ifstream in(sPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::path FFolder;
};

// A trace never writes through a symbolic link (whose target may be any
// file the user can write), nor into a pipe; the file it makes is its
// owner's alone, and an older trace is emptied and made private.
TEST_F(PosixFiles, ATraceWritesOnlyAPlainFileOfItsOwn)
{
    const std::string target = Path("precious.txt");
    std::ofstream(target) << "keep me\n";
    std::filesystem::create_symlink(target, Path("link.trace"));
    ASSERT_EQ(mkfifo(Path("pipe.trace").c_str(), 0600), 0);
    struct TRow {
        std::string Name;
        std::string Error;  // "" when it is written
    } rows[] = {
        {"link.trace", ": the trace file cannot be written: it is a symbolic link; give the file itself"},
        {"pipe.trace", ": the trace file cannot be written: it is no plain file"},
        {"new.trace", ""},
        {"old.trace", ""},
    };
    std::ofstream(Path("old.trace")) << "an older trace, longer than the new one\n";
    chmod(Path("old.trace").c_str(), 0644);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        {
            TTrace trace(Path(row.Name));
            EXPECT_EQ(trace.Error(), row.Error.empty() ? "" : Path(row.Name) + row.Error);
            trace.Write("port", "opened");
        }
        if (!row.Error.empty())
            continue;
        struct stat st {
        };
        ASSERT_EQ(lstat(Path(row.Name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string text = ReadAll(Path(row.Name));
        EXPECT_NE(text.find(" port opened\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("older"), std::string::npos) << text;
    }
    EXPECT_EQ(ReadAll(target), "keep me\n") << "the link's target is untouched";
}

// A character device that is no terminal (here a node with the null
// device's numbers; as root /dev/watchdog would arm itself at the open) is
// refused by what the kernel files it as, without being opened.
TEST_F(PosixFiles, ACharacterDeviceThatIsNoTerminalIsRefusedUnopened)
{
    const std::string node = Path("not-a-logger");
    if (mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        GTEST_SKIP() << "mknod needs root here";
    const TPortOpen opened = OpenComPort(node, 9600);
    const TPortFailure& failure = opened.Failure();
    EXPECT_FALSE(opened);
    EXPECT_EQ(failure.Kind, TPortFailureKind::NotSerial);
    EXPECT_EQ(DescribePortFailure(failure), "not a serial port (sysfs: a mem device, not a terminal)");
    // The terminal next to it still opens.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const TPortOpen terminal = OpenComPort(ptsname(master), 9600);
    EXPECT_TRUE(terminal) << DescribePortFailure(terminal.Failure());
    close(master);
}

}  // namespace
