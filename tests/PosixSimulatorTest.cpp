// kvt500-sim as a program: one whole update through a real pseudo-terminal.
#include "catalogue/uFWVersions.h"
#include "link/uFrames.h"
#include "link/uHexRecord.h"
#include "link/uKvtProtocol.h"
#include "sim/uLoggerModel.h"
#include "tests/TestSupport.h"
#include "tests/child/uChildProcess.h"
#include "update/uKVT500CommThread.h"
#include "worker/uSettings.h"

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
    explicit SimulatorProgram(std::vector<std::string> args) : FSim(WithPath(std::move(args)))
    {
        // The program's first line of output becomes Path, which the test then checks before it
        // opens anything.
        FSim.ReadLine(Path, 10000);
    }
    ~SimulatorProgram() { FSim.Terminate(); }
    std::string Path;

private:
    static std::vector<std::string> WithPath(std::vector<std::string> args)
    {
        // The program goes in front of its arguments: {"--restart-delay", "1000"} becomes
        // {KVT500_SIM_PATH, "--restart-delay", "1000"}.
        args.insert(args.begin(), KVT500_SIM_PATH);
        return args;
    }
    TChildProcess FSim;
};

TEST(SimulatorOnPty, WholeUpdateThroughTheLinuxPortLayer)
{
    // Declared first and so destroyed last: the simulator is terminated only after context and
    // sink are gone.
    SimulatorProgram sim({"--restart-delay", "1000"});
    // With start position 0, rfind can match only at the beginning, so 0 means that the path has
    // this prefix.
    ASSERT_EQ(sim.Path.rfind("/dev/pts/", 0), 0u) << sim.Path;
    TRecordingSink sink;
    TLinkContext context = sink.Context(SystemClock(), &OpenComPort);
    TKVT500CommThread::Create(context, 0, sim.Path);
    auto pairs = WithoutProgress(sink.Wait(60000));
    ASSERT_FALSE(pairs.empty());
    EXPECT_EQ(pairs.back(), (TNotifyPair{ntDone, 0}));
    // The whole sequence is compared, so a missing, extra or reordered class notification fails
    // too.
    EXPECT_EQ(ValuesOf(pairs, ntClass), (std::vector<int32_t>{26119, 0xC802, 26119}));
    EXPECT_EQ(ValuesOf(pairs, ntPlatform), std::vector<int32_t>{12});
    EXPECT_EQ(sink.Run->SelectedImage.load(), 5);
}

}  // namespace
