// kvt500-sim as a program: one whole update through a real pseudo-terminal.
#include "TestSupport.h"
#include "uFWVersions.h"
#include "uFrames.h"
#include "uHexRecord.h"
#include "uKVT500CommThread.h"
#include "uKvtProtocol.h"
#include "uLoggerModel.h"
#include "uSettings.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>

namespace
{

// kvt500-sim on a pseudo-terminal, driven by the tool's own port layer.
class SimulatorProgram
{
public:
    explicit SimulatorProgram(const std::string& sArgs)
    {
        std::string command = std::string("exec ") + KVT500_SIM_PATH + " " + sArgs;
        int out[2];
        if (pipe(out) != 0)
            return;
        FPid = fork();
        if (FPid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        char buf[256] = {};
        if (f && fgets(buf, sizeof buf, f))
            Path = std::string(buf, strcspn(buf, "\n"));
        if (f)
            fclose(f);
    }
    ~SimulatorProgram()
    {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
    }
    std::string Path;

private:
    pid_t FPid = -1;
};

TEST(SimulatorOnPty, WholeUpdateThroughTheLinuxPortLayer)
{
    ResetSettings();
    ResetImageStore();
    SimulatorProgram sim("--restart-delay 1000");
    ASSERT_EQ(sim.Path.rfind("/dev/pts/", 0), 0u) << sim.Path;
    TRecordingSink sink;
    TLinkContext context = sink.Context(SystemClock(), &OpenComPort);
    TKVT500CommThread::Create(context, 0, sim.Path);
    auto pairs = WithoutProgress(sink.Wait(60000));
    ASSERT_FALSE(pairs.empty());
    EXPECT_EQ(pairs.back(), (TNotifyPair{ntDone, 0}));
    EXPECT_EQ(ValuesOf(pairs, ntClass), (std::vector<int32_t>{26119, 0xC802, 26119}));
    EXPECT_EQ(ValuesOf(pairs, ntPlatform), std::vector<int32_t>{12});
    EXPECT_EQ(sink.Run->SelectedImage.load(), 5);
    ResetImageStore();
}

}  // namespace
