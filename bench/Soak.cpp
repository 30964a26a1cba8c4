// kvt500-soak: K updates through the real kvt500-update against kvt500-sim on
// pseudo-terminals, each with a fault mix drawn from a seed, and checks every
// run: exit 0 only when the simulated flash holds the image; no run over its
// bound; the port free afterwards; no descriptor left open here; exit 40 only
// for a logger that stays in its application.
//
//   kvt500-soak [--runs K] [--seed S] [--bound SECONDS]
#include "catalogue/uFWVersions.h"
#include "link/uHexRecord.h"
#include "link/uSerialPort.h"
#include "tests/child/uChildProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using TSteady = std::chrono::steady_clock;

// One run's drawn faults. Simulator holds the arguments for kvt500-sim, while Format goes to
// kvt500-update as mf:+ instead. StaysInApp and Vanishes repeat two simulator options as flags
// because main excuses such runs from a check: the first may end with 40, the second need not
// leave a port that opens.
struct TFaults {
    std::vector<std::string> Simulator;
    bool Format = false;
    bool StaysInApp = false;
    bool Vanishes = false;
    std::string Text;  // for the table
};

// Every pick advances the shared generator, and some picks happen only when an earlier one hit.
// Adding, removing or reordering one therefore changes the faults of all later runs for the same
// --seed.
TFaults Draw(std::mt19937& random, unsigned nSeed)
{
    // Gives 0 to n - 1, so pick(4) == 0 is true about one time in four. n must be above zero.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    TFaults f;
    f.Simulator = {"--seed", std::to_string(nSeed), "--restart-delay", "500"};
    // An empty value means an option without an argument. For example, "--drop-rate" with "0.005"
    // adds two arguments and the text "drop-rate=0.005 ".
    auto add = [&](const std::string& opt, const std::string& value) {
        f.Simulator.push_back(opt);
        if (!value.empty())
            f.Simulator.push_back(value);
        f.Text += opt.substr(2) + (value.empty() ? "" : "=" + value) + " ";
    };
    const char* rates[] = {"0.002", "0.005", "0.01"};
    if (pick(2))
        add("--drop-rate", rates[pick(3)]);
    if (pick(2))
        add("--corrupt-rate", rates[pick(3)]);
    if (pick(3) == 0)
        add("--short-rate", rates[pick(3)]);
    if (pick(4) == 0)
        add("--wrong-echo", std::to_string(pick(600)));
    if (pick(5) == 0)
        add("--boot-delay", "2500");  // the first run finds no bootloader
    if (pick(3) == 0)
        add("--bootloader", "");
    if (pick(8) == 0) {
        add("--stay-in-app", "");
        f.StaysInApp = true;
    }
    if (pick(10) == 0) {
        add("--vanish-after", std::to_string(2000 + pick(60000)));
        f.Vanishes = true;
    }
    f.Format = pick(3) == 0;
    // The second pick is drawn only when Format is set, so about one run in nine gets this option.
    if (f.Format && pick(3) == 0)
        add("--ready-at-poll", std::to_string(pick(2) ? 0 : 30));
    if (f.Format)
        f.Text += "mf:+";
    return f;
}

// The count includes the descriptor that opendir itself holds. It is in both counts that main
// compares, so it cancels out.
int OpenDescriptors()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// A file that can't be opened gives an empty string, not an error.
std::string ReadAll(const std::string& sPath)
{
    std::ifstream in(sPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 40;
    unsigned seed = 1;
    int boundSeconds = 150;
    // Arguments are read in pairs: an unknown option is skipped with its value, and a last option
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seed"))
            seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (!std::strcmp(argv[i], "--bound"))
            boundSeconds = std::atoi(argv[i + 1]);
    }
    const std::string expected = ImageAsFlash(5);
    const std::string flashPath = "/tmp/kvt500-soak-flash-" + std::to_string(getpid()) + ".hex";
    std::mt19937 random(seed);
    std::map<int, int> outcomes;
    std::map<int, double> longest;
    int failed = 0;
    const int fdsBefore = OpenDescriptors();
    std::printf("%4s %5s %7s  %s\n", "run", "exit", "seconds", "faults");
    for (int run = 1; run <= runs; ++run) {
        // With seed 1, run 7 gives the simulator seed 1007, so seeds next to each other share none
        // for up to 1000 runs.
        const TFaults f = Draw(random, seed * 1000 + static_cast<unsigned>(run));
        // A file left by the run before could otherwise pass for this run's flash.
        std::remove(flashPath.c_str());
        std::vector<std::string> simArgs = {KVT500_SIM_PATH, "--flash-out", flashPath};
        simArgs.insert(simArgs.end(), f.Simulator.begin(), f.Simulator.end());
        TChildProcess sim(simArgs);
        std::string path;
        const bool started = sim.ReadLine(path, 5000);
        sim.CloseOutput();
        if (!started) {
            std::printf("%4d  kvt500-sim did not start\n", run);
            ++failed;
            // Such a run counts as failed but gets no row in the outcome table.
            continue;
        }
        std::vector<std::string> updateArgs = {KVT500_UPDATE_PATH, "--port", path, "--yes", "--retries", "3"};
        if (f.Format)
            updateArgs.push_back("mf:+");
        const auto start = TSteady::now();
        TChildProcess update(updateArgs, TChildProcess::TOptions{{}, "", false});
        const int exitCode = update.WaitFor(boundSeconds * 1000);
        const double seconds = std::chrono::duration<double>(TSteady::now() - start).count();
        std::vector<std::string> problems;
        if (exitCode < 0)
            problems.push_back("over its bound");
        // This has to come before Terminate, as the port belongs to the running simulator. The
        // opened port is a temporary that ends with the condition, before the descriptors are
        // counted.
        if (!f.Vanishes && !OpenComPort(path, 9600))
            problems.push_back("port not free");
        sim.Terminate();
        // Only a false success is a problem here; an exit code above zero, other than 40, passes
        // this check and the next.
        if (exitCode == 0 && ReadAll(flashPath) != expected)
            problems.push_back("success without the image in the flash");
        if (exitCode == 40 && !f.StaysInApp)
            problems.push_back("40 from a logger that would switch");
        // sim and update are still in scope, so a descriptor either still holds here counts too.
        if (OpenDescriptors() != fdsBefore)
            problems.push_back("descriptors left open");
        ++outcomes[exitCode];
        longest[exitCode] = std::max(longest[exitCode], seconds);
        std::printf("%4d %5d %7.1f  %s%s", run, exitCode, seconds, f.Text.c_str(), problems.empty() ? "\n" : "  <-- ");
        for (size_t i = 0; i < problems.size(); ++i)
            std::printf("%s%s", problems[i].c_str(), i + 1 < problems.size() ? ", " : "\n");
        std::fflush(stdout);
        // Adds one per run, however many problems it had.
        failed += !problems.empty();
    }
    std::remove(flashPath.c_str());
    std::printf("\noutcome  runs  longest s\n");
    for (const auto& [code, count] : outcomes)
        std::printf("%7d %5d %10.1f\n", code, count, longest[code]);
    std::printf("soak: %d passed, %d failed\n", runs - failed, failed);
    return failed == 0 ? 0 : 1;
}
