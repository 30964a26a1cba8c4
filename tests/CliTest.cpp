// kvt500-update as a user runs it, against kvt500-sim on a pseudo-terminal.
#include "cli/uCliOptions.h"
#include "cli/uJsonView.h"
#include "cli/uTextWidth.h"
#include "link/uPortLock.h"
#include "link/uProcess.h"
#include "link/uSerialPort.h"
#include "run/campaign/uCampaign.h"
#include "run/history/uHistory.h"
#include "run/history/uHistoryRecord.h"
#include "run/platform/uPlatform.h"
#include "tests/PosixSupport.h"
#include "tests/child/uChildProcess.h"
#include "tests/child/uSer2net.h"
#include "tests/child/uTestPki.h"
#include "worker/uNotify.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace
{

namespace fs = std::filesystem;

using TProcess = TChildProcess;

// The report text of a line "hh-nn-ss -> text".
std::string Text(const std::string& sLine)
{
    // Eight characters of time and four of arrow come before the text. A line of another shape, or
    // one with nothing after the arrow, comes back in angle brackets, so a comparison with a
    // report text fails and its message shows the whole line.
    return sLine.size() > 12 && sLine.substr(8, 4) == " -> " ? sLine.substr(12) : "<" + sLine + ">";
}

// A file that cannot be opened reads as an empty string, so a missing file looks the same as an
// empty one to the caller.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Cli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process ID in the name keeps test programs that run at the same time out of each
        // other's folders.
        FConfig = fs::path(::testing::TempDir()) / ("kvt500-cli-" + std::to_string(getpid()));
        fs::create_directories(FConfig / "Veloran");
    }
    void TearDown() override
    {
        // The simulator is a member and is still held at this point; its log file simply goes with
        // the folder. Removing a state folder that no run has created is no error, and neither is
        // one that lay inside FConfig and is already gone.
        fs::remove_all(FConfig);
        fs::remove_all(FStateHome);
    }

    void StartSimulator(std::vector<std::string> args)
    {
        args.insert(args.begin(), KVT500_SIM_PATH);
        FSim = std::make_unique<TProcess>(args, TProcess::TOptions{{}, (FConfig / "sim.err").string()});
        ASSERT_TRUE(FSim->ReadLine(FPort, 10000));
    }
    void InternalMode() { std::ofstream(FConfig / "Veloran" / "Kvt.conf") << "[General]\nintern=8209\n"; }
    std::unique_ptr<TProcess> Update(std::vector<std::string> args)
    {
        args.insert(args.begin(), KVT500_UPDATE_PATH);
        return std::make_unique<TProcess>(
            args, TProcess::TOptions{{"XDG_CONFIG_HOME=" + FConfig.string(), "XDG_STATE_HOME=" + FStateHome.string()},
                                     (FConfig / "update.err").string()});
    }
    std::string UpdateErrors() const { return ReadAll(FConfig / "update.err"); }
    // kvt500-update --yes --json over these ports, once every port is at work
    // (its "Progress 1%" line has come).
    std::unique_ptr<TProcess> UpdateUnderWay(const std::vector<std::string>& ports,
                                             const std::vector<std::string>& more = {});
    std::string SimulatorLog() const { return ReadAll(FConfig / "sim.err"); }
    // A firmware file of the built-in image for platform 12, print 30, cut to
    // its header, its first iDataLines data lines, the vector-table line and
    // the end record.
    fs::path ShortFirmwareFile(int iDataLines)
    {
        std::ifstream in(std::string(KVT500_IMAGES_DIR) + "/uFW_KVT500_V2_02_PF12_PR30_BL3_0.hex");
        fs::path path = FConfig / "short.hex";
        std::ofstream out(path);
        std::string line;
        int n = 0;
        while (std::getline(in, line)) {
            const bool data = line.rfind(":40", 0) == 0;
            if (!data || line.compare(3, 4, "03DF") == 0 || n++ < iDataLines)
                out << line << "\r\n";
        }
        return path;
    }

    // The records of the update history, oldest first, and what did not read.
    THistoryTable HistoryRecords() const { return THistory((FStateHome / "kvt500_up_date").string()).Read(); }

    fs::path FConfig;
    // Kept apart from FConfig and not created by SetUp; a run that keeps a history has to make it.
    // It is not constant because one test points it at a plain file.
    fs::path FStateHome = fs::path(::testing::TempDir()) / ("kvt500-cli-state-" + std::to_string(getpid()));
    std::unique_ptr<TProcess> FSim;
    // The port of the simulator started last. NetCli also takes it as the server's device, and a
    // test may overwrite it to choose another one.
    std::string FPort;
};

// A site's gateway has no desktop: the command line and the simulator load
// no toolkit library, whatever the build has for the window.
TEST(Programs, TheCommandLineAndTheSimulatorLoadNoToolkit)
{
    for (const char* program : {KVT500_UPDATE_PATH, KVT500_SIM_PATH}) {
        TProcess ldd({"/usr/bin/ldd", program});
        const std::vector<std::string> libraries = ldd.AllLines();
        EXPECT_EQ(ldd.Wait(), 0) << program;
        EXPECT_GT(libraries.size(), 1u) << program;
        for (const auto& line : libraries)
            EXPECT_EQ(line.find("libQt"), std::string::npos) << program << ": " << line;
    }
}

TEST_F(Cli, SuccessfulUpdate)
{
    StartSimulator({"--restart-delay", "1000"});
    auto run = Update({"--port", FPort, "--yes"});
    std::vector<std::string> lines = run->AllLines();
    EXPECT_EQ(run->Wait(), 0);
    // This has to stop the test, since the lines below are taken by index without a further check.
    ASSERT_GT(lines.size(), 20u);
    EXPECT_EQ(Text(lines.front()), "Start at serial port \"" + FPort + "\"");
    // The logger first answers with its application's class and, once it has been switched over,
    // with its bootloader's. Seeing both in this order shows that the run really went through the
    // switch.
    EXPECT_EQ(Text(lines[1]), "Class 26119 [KVT500]");
    EXPECT_EQ(Text(lines[3]), "Class 51202 [BL3]");
    EXPECT_EQ(Text(lines[14]), "Update KVT500 V2.02, A9d, BL3.0");
    EXPECT_EQ(Text(lines.back()), "Update KVT500 V2.02 succesfully completed.");
    EXPECT_EQ(Text(lines[lines.size() - 3]), "Vector table is programmed.");
}

TEST_F(Cli, FailedRunExitsWithItsErrorCode)
{
    StartSimulator({"--bootloader", "--generation", "1"});
    auto run = Update({"--port", FPort, "--yes"});
    std::vector<std::string> lines = run->AllLines();
    // With a single port the process exits with the run's own error code. With several ports it
    // would be 3, as SeveralPortsSideBySideAndTheOneThatFailed shows.
    EXPECT_EQ(run->Wait(), 47);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Text(lines.back()), "There is no update available or the logger has another update ID!");
}

TEST_F(Cli, FailedOpensEndWithTenAndAHint)
{
    StartSimulator({});
    const fs::path file = FConfig / "plain-file";
    std::ofstream(file) << "x";
    // Another program holding the logger's port, as a terminal program would.
    TPortHolder holder(FPort);
    ASSERT_TRUE(holder.Holds());
    struct TRow {
        std::string Port;
        std::string Hint;
    };
    // The rows go from a missing name through a file and a folder to a real port in use. The
    // report line is the same for all four; the cause shows only in the hint on standard error.
    // The last hint ends at the bracket because the holder's program name is not fixed here.
    const TRow rows[] = {
        {"/dev/kvt500-none",
         "hint: No such device (stat: No such file or directory): check the cable and the port's "
         "name; the list of ports shows those found."},
        {file.string(), "hint: Not a serial port (stat): \"" + file.string() + "\" is not a serial port"},
        {FConfig.string(), "hint: Not a serial port (stat): \"" + FConfig.string() + "\" is not a serial port"},
        {FPort, "hint: In use by PID " + std::to_string(holder.Pid()) + " ("},
    };
    for (const auto& r : rows) {
        auto run = Update({"--port", r.Port, "--yes"});
        std::vector<std::string> lines = run->AllLines();
        EXPECT_EQ(run->Wait(), 10) << r.Port;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(Text(lines.back()), "Aborted because serial port \"" + r.Port + "\" is not ready!");
        EXPECT_NE(UpdateErrors().find(r.Hint), std::string::npos) << UpdateErrors();
    }
    // The holder has to go before the next part. Otherwise the port would still be in use by it,
    // and the hint could name its PID instead of the one in the lock file.
    holder.Stop();

    // A lock file of a live program (this test) in the serial programs' lock
    // directory, in the text form and in the older binary one.
    if (access(DefaultLockDir, W_OK) == 0) {
        const std::string lock = LockFilePath(FPort, DefaultLockDir);
        const int32_t pid = getpid();
        // The same PID once as padded decimal text with a newline and once as the four raw bytes
        // of an int32. The program has to recognise both as belonging to a live process.
        const std::string forms[] = {"      " + std::to_string(pid) + "\n",
                                     std::string(reinterpret_cast<const char*>(&pid), sizeof pid)};
        for (const auto& form : forms) {
            std::ofstream(lock, std::ios::binary) << form;
            auto run = Update({"--port", FPort, "--yes"});
            run->AllLines();
            EXPECT_EQ(run->Wait(), 10);
            EXPECT_NE(UpdateErrors().find("hint: In use by PID " + std::to_string(pid)), std::string::npos)
                << UpdateErrors();
            EXPECT_TRUE(fs::exists(lock)) << "a live program's lock stays";
            // The refused run leaves the file alone, so the test removes it itself; the second
            // form, and the checks after this block, need a port without it.
            fs::remove(lock);
        }
    }
    // A terminal program's flock() on the port: named, not taken for another update.
    {
        // --no-fork: the program that holds the lock is the one that runs.
        TProcess flock({"/usr/bin/flock", "--nonblock", "--no-fork", FPort, "/bin/sleep", "30"});
        // The child needs a moment to start and take the lock. Starting the update earlier could
        // find the port free, so this polls for up to 100 times 20 ms, two seconds, and the ASSERT
        // stops the test if the lock has not come.
        for (int i = 0; i < 100 && FlockHolder(FPort) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_NE(FlockHolder(FPort), 0);
        auto run = Update({"--port", FPort, "--yes"});
        run->AllLines();
        EXPECT_EQ(run->Wait(), 10);
        // With --no-fork, flock replaces itself by the command it runs. The PID is therefore still
        // the one started here, but the process is now called sleep.
        EXPECT_NE(UpdateErrors().find("hint: In use by PID " + std::to_string(flock.Pid()) + " (sleep)"),
                  std::string::npos)
            << UpdateErrors();
    }
    EXPECT_TRUE(OpenComPort(FPort, 9600)) << "the port is free again";
}

// With standard output and error closed, the port could take their place;
// the report must not go down the line.
TEST_F(Cli, ClosedStandardStreamsReachNothingButTheLogger)
{
    StartSimulator({"--verbose", "--restart-delay", "500"});
    TProcess::TOptions options{{"XDG_CONFIG_HOME=" + FConfig.string()}, "", false};
    // A newly opened file gets the lowest free descriptor. With 1 and 2 closed, the serial port
    // could become one of them, and whatever the program prints would then be sent to the logger.
    options.CloseOutput = true;
    options.CloseError = true;
    TProcess run({KVT500_UPDATE_PATH, "--port", FPort, "--yes"}, options);
    EXPECT_EQ(run.Wait(), 0);
    const std::string log = SimulatorLog();
    // There is no output to read, so the simulator's log has to prove both halves: that the update
    // came to its last command, and that nothing but protocol arrived on the way.
    EXPECT_NE(log.find("bootloader command 0x33"), std::string::npos) << "the update reached its end";
    // The message after << is evaluated only when the check fails. In the good case find returns
    // npos, and substr with that position would throw.
    EXPECT_EQ(log.find("rx noise"), std::string::npos) << log.substr(log.find("rx noise"), 80);
}

// Loggers of one kvt500-sim --count, their ports appended to ports.
std::unique_ptr<TProcess> StartLoggers(std::vector<std::string> args, int iCount, std::vector<std::string>& ports)
{
    // One simulator process serves all the ports and prints one name per line. The caller has to
    // keep the returned pointer for as long as it uses the ports.
    args.insert(args.begin(), {KVT500_SIM_PATH, "--count", std::to_string(iCount)});
    auto sim = std::make_unique<TProcess>(args);
    for (int i = 0; i < iCount; ++i) {
        std::string port;
        // An EXPECT is used because ASSERT macros return without a value and do not compile in a
        // function that returns something.
        EXPECT_TRUE(sim->ReadLine(port, 10000));
        ports.push_back(port);
    }
    return sim;
}

// The raw value of a top-level field of one JSON Lines object ("" when absent):
// enough for the flat objects of --json, whose strings hold no "\",".
std::string JsonField(const std::string& sLine, const std::string& sName)
{
    // The quotes and the colon belong to the key, so neither a value nor a longer name that ends
    // alike can match. Looking for percent in {"event":"progress","percent":5} finds "percent":
    // and yields 5.
    const std::string key = "\"" + sName + "\":";
    const size_t at = sLine.find(key);
    if (at == std::string::npos)
        return "";
    size_t from = at + key.size();
    size_t to = from;
    if (sLine[from] == '"') {
        to = from + 1;
        // A quote after a backslash belongs to the string. The escapes are left in the result as
        // they are, so a test that expects a quoted port name has to write the backslashes too.
        while (to < sLine.size() && !(sLine[to] == '"' && sLine[to - 1] != '\\'))
            ++to;
        return sLine.substr(from + 1, to - from - 1);
    }
    // A bare number or word ends at the comma or at the closing brace.
    while (to < sLine.size() && sLine[to] != ',' && sLine[to] != '}')
        ++to;
    return sLine.substr(from, to - from);
}

std::unique_ptr<TProcess> Cli::UpdateUnderWay(const std::vector<std::string>& ports,
                                              const std::vector<std::string>& more)
{
    std::vector<std::string> args = {"--yes", "--json"};
    args.insert(args.end(), more.begin(), more.end());
    for (const auto& p : ports)
        args.insert(args.end(), {"--port", p});
    auto run = Update(args);
    std::set<std::string> started;
    std::string line;
    while (started.size() < ports.size() && run->ReadLine(line))
        if (JsonField(line, "text") == "Progress 1%")
            started.insert(JsonField(line, "port"));
    EXPECT_EQ(started.size(), ports.size()) << "ports at work";
    return started.size() == ports.size() ? std::move(run) : nullptr;
}

// SIGTERM and SIGHUP cancel as Ctrl-C does, with the final message and the
// JSON result; a second Ctrl-C or a SIGTERM after a first signal quits at
// once but gives the port back. A closed terminal sends its hangup twice
// (the kernel, then the shell): one hangup, with every port's result.
TEST_F(Cli, SignalsCancelAndGiveThePortBack)
{
    struct TRow {
        const char* Name;
        std::vector<int> Signals;
        int Exit;
        int Ports = 1;
    };
    const TRow rows[] = {
        {"SIGTERM", {SIGTERM}, 20},
        {"SIGHUP", {SIGHUP}, 20},
        {"SIGHUP twice, two ports", {SIGHUP, SIGHUP}, 20, 2},
        // Two of one kind merge while the first is pending; a second Ctrl-C of
        // a person comes later, and is the same second signal to the program.
        {"Ctrl-C, then SIGTERM", {SIGINT, SIGTERM}, 130},
        // More ports at once than a fixed table of clean-ups would hold.
        {"Ctrl-C, then SIGTERM, twenty ports", {SIGINT, SIGTERM}, 130, 20},
    };
    for (const auto& r : rows) {
        std::vector<std::string> ports;
        auto sim = StartLoggers({"--pace", "57600"}, r.Ports, ports);
        auto run = UpdateUnderWay(ports);
        ASSERT_TRUE(run) << r.Name;
        // Sent back to back: all are taken before the cancel can end the run.
        for (size_t i = 0; i < r.Signals.size(); ++i) {
            run->Signal(r.Signals[i]);
            // Two alike would merge while the first is pending; a shell's
            // hangup comes after the kernel's has been taken.
            if (i + 1 < r.Signals.size() && r.Signals[i + 1] == r.Signals[i])
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::map<std::string, std::string> exits;
        for (const auto& l : run->AllLines())
            if (JsonField(l, "event") == "result")
                exits[JsonField(l, "port")] = JsonField(l, "exit");
        EXPECT_EQ(run->Wait(), r.Exit) << r.Name;
        if (r.Exit == 20) {
            EXPECT_EQ(exits.size(), ports.size()) << r.Name << ": every port's result";
            for (const auto& [port, exit] : exits)
                EXPECT_EQ(exit, "20") << r.Name << ": " << port;
        }
        for (const auto& p : ports) {
            EXPECT_FALSE(fs::exists(LockFilePath(p, DefaultLockDir))) << r.Name << ": the lock file is gone";
            EXPECT_TRUE(OpenComPort(p, 9600)) << r.Name << ": the port is free again, its exclusive flag cleared";
        }
    }
}

// An update killed with SIGKILL leaves the pseudo-terminal's exclusive flag
// and its lock file behind; the next run finds both stale, says so and
// updates the logger.
TEST_F(Cli, ARunAfterAKilledUpdateGoesOn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root gets through a terminal's exclusive flag to find it stale";
    StartSimulator({"--restart-delay", "500"});
    auto killed = Update({"--port", FPort, "--yes", "--json"});
    std::string line;
    // Waits until programming has begun, so that the kill leaves a port that is open, locked and
    // marked exclusive, and a logger in its bootloader.
    while (killed->ReadLine(line) && JsonField(line, "text") != "Progress 1%") {
    }
    killed->Signal(SIGKILL);
    // SIGKILL cannot be caught, so the program has no chance to clean up. Wait reports a death by
    // signal as 128 plus the signal's number, here 137.
    EXPECT_EQ(killed->Wait(), 128 + SIGKILL);
    auto rerun = Update({"--port", FPort, "--yes"});
    const std::vector<std::string> lines = rerun->AllLines();
    EXPECT_EQ(rerun->Wait(), 0) << UpdateErrors();
    ASSERT_GT(lines.size(), 2u);
    // The notice is the second line, straight after the start line: the stale flag has to be dealt
    // with before the port can be opened and the logger asked anything.
    EXPECT_EQ(Text(lines[1]), "The exclusive flag of \"" + FPort +
                                  "\" was left set by a program that has ended; no program has the port open, so "
                                  "it was cleared.");
    EXPECT_EQ(Text(lines.back()), "Update KVT500 V2.02 succesfully completed.");
}

// Three loggers, one of which stays in its application: the other two are
// updated side by side, and the command says that some failed, and which.
TEST_F(Cli, SeveralPortsSideBySideAndTheOneThatFailed)
{
    std::vector<std::string> ports;
    auto good = StartLoggers({"--restart-delay", "500"}, 2, ports);
    auto stuck = StartLoggers({"--stay-in-app"}, 1, ports);
    std::vector<std::string> args = {"--yes", "--json"};
    for (const auto& p : ports)
        args.insert(args.end(), {"--port", p});
    auto run = Update(args);
    std::map<std::string, std::string> exits;
    std::set<std::string> progressing;
    for (const auto& line : run->AllLines()) {
        const std::string port = JsonField(line, "port");
        ASSERT_FALSE(port.empty()) << "every event names its port: " << line;
        if (JsonField(line, "event") == "result")
            exits[port] = JsonField(line, "exit");
        if (JsonField(line, "event") == "progress" && JsonField(line, "percent") == "50")
            progressing.insert(port);
    }
    EXPECT_EQ(run->Wait(), 3);
    EXPECT_EQ(exits, (std::map<std::string, std::string>{{ports[0], "0"}, {ports[1], "0"}, {ports[2], "40"}}));
    EXPECT_EQ(progressing.size(), 2u);

    // For people: each line with its port, and the summary table at the end.
    auto again = Update({"--yes", "--port", ports[0], "--port", ports[2]});
    const std::vector<std::string> lines = again->AllLines();
    EXPECT_EQ(again->Wait(), 3);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front().rfind(ports[0] + ": ", 0) == 0 || lines.front().rfind(ports[2] + ": ", 0) == 0, true)
        << lines.front();
    const std::vector<std::string> table(lines.end() - 4, lines.end() - 1);
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(Totals: 1 updated, 0 current, 1 failed, 0 cancelled, 0 )"
                                                          R"(not started; \d+:\d\d)")))
        << lines.back();
    EXPECT_TRUE(std::regex_match(table[0], std::regex("Port +Logger +Image written +Result +Time +Hint"))) << table[0];
    EXPECT_TRUE(std::regex_match(table[1], std::regex(ports[0] + " +KVT500 +KVT500 V2\\.02 +ok +\\d+:\\d\\d")))
        << table[1];
    EXPECT_TRUE(
        std::regex_match(table[2], std::regex(ports[2] + " +KVT500 +- +failed \\(40\\) +\\d+:\\d\\d +The logger "
                                                         "is not a KVT500 or did not switch.*")))
        << table[2];
}

// Ctrl-C cancels every port's run, and each gives its port back. Twelve
// ports lock side by side: each holds its own lock file while it runs.
TEST_F(Cli, CtrlCCancelsEveryPortAndEachHeldItsLock)
{
    std::vector<std::string> ports;
    auto sim = StartLoggers({"--pace", "57600"}, 12, ports);
    auto run = UpdateUnderWay(ports);
    ASSERT_TRUE(run);
    // Without write access to the lock directory no lock file can be expected, so that part is
    // passed over while the cancelling is still tested.
    const bool lockDir = access(DefaultLockDir, W_OK) == 0;
    for (const auto& p : ports) {
        if (!lockDir)
            break;
        // The files are read while the runs are under way. All twelve have to hold the same PID,
        // since one process drives all the ports.
        std::ifstream lock(LockFilePath(p, DefaultLockDir));
        int pid = 0;
        EXPECT_TRUE(lock >> pid) << p << " runs without its lock file";
        EXPECT_EQ(pid, run->Pid()) << p;
    }
    // One signal to the one process has to reach all twelve runs: each port gives a result with
    // exit 20, and the process itself exits with 20 because nothing failed.
    run->Signal(SIGINT);
    std::map<std::string, std::string> exits;
    for (const auto& l : run->AllLines())
        if (JsonField(l, "event") == "result")
            exits[JsonField(l, "port")] = JsonField(l, "exit");
    EXPECT_EQ(run->Wait(), 20);
    EXPECT_EQ(exits.size(), ports.size());
    for (const auto& [port, exit] : exits)
        EXPECT_EQ(exit, "20") << port;
    for (const auto& p : ports) {
        EXPECT_FALSE(fs::exists(LockFilePath(p, DefaultLockDir))) << p;
        EXPECT_TRUE(OpenComPort(p, 9600)) << p << " is free again";
    }
}

TEST_F(Cli, AllWithNoUsbSerialPortIsAUsageError)
{
    const std::vector<TPortDetails> found = SerialPorts();
    // On a machine with a USB serial port, --all would really start an update on it, so the test
    // steps aside.
    if (std::any_of(found.begin(), found.end(), [](const TPortDetails& p) { return p.Usb; }))
        GTEST_SKIP() << "this machine has a USB serial port";
    auto run = Update({"--all", "--yes"});
    EXPECT_TRUE(run->AllLines().empty());
    EXPECT_EQ(run->Wait(), 2);
    EXPECT_NE(UpdateErrors().find("--all found no USB serial port"), std::string::npos) << UpdateErrors();
}

TEST_F(Cli, BadFirmwareFilesAreRefusedBeforeTheLoggerIsTouched)
{
    InternalMode();
    StartSimulator({"--verbose"});
    // The file has 8 header lines, 8 data lines, the vector-table line and the end record. The
    // damaged versions below are built from these lines by index.
    const std::string good = ReadAll(ShortFirmwareFile(8));
    std::vector<std::string> lines;
    {
        std::istringstream in(good);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
    }
    auto file = [&](const std::string& sName, const std::string& sText) {
        const fs::path path = FConfig / sName;
        std::ofstream(path, std::ios::binary) << sText;
        return path.string();
    };
    auto join = [](std::vector<std::string> v) {
        std::string text;
        for (const auto& l : v)
            text += l + "\n";
        return text;
    };
    std::vector<std::string> badDigit = lines, lowerEnd = lines, longLine = lines;
    badDigit[8 + 7][30] = 'x';
    lowerEnd.back() = ":00000001ff";
    // Inserted at index 10, which makes it the eleventh line of the file, as the expected message
    // says.
    longLine.insert(longLine.begin() + 10, std::string(5000, 'A'));
    std::vector<std::string> sixteen(lines.begin(), lines.begin() + 8);
    // The record is valid in itself: 0x10 for the length and 0x78 for the sum of the bytes 0 to 15
    // make 0x88, and the checksum 0x78 brings that to 0x100. It is therefore refused for its 16
    // bytes and not for its checksum.
    sixteen.push_back(":10000000000102030405060708090A0B0C0D0E0F78");
    sixteen.push_back(":00000001FF");
    std::string junk;
    // 131 is odd, so i * 131 runs through all 256 byte values before it repeats. The junk thus
    // holds zero bytes and line ends as well, not just unprintable characters.
    for (int i = 0; i < 3000; ++i)
        junk.push_back(static_cast<char>(i * 131));
    const std::string fifo = (FConfig / "fifo").string();
    // Opening a FIFO for reading normally blocks until someone writes to it, and /dev/zero has no
    // end. With either of them a program that did not look at the file's type first would hang
    // instead of giving its reason.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(FConfig / "folder");
    const std::string locked = file("locked.hex", good);
    fs::permissions(locked, fs::perms::none);
    struct TRow {
        std::string Path;
        std::string Reason;
    };
    std::vector<TRow> rows = {
        {(FConfig / "missing.hex").string(), "no such file"},
        {(FConfig / "folder").string(), "is a folder"},
        {fifo, "is not a regular file"},
        {"/dev/zero", "is not a regular file"},
        {file("empty.hex", ""), "is empty"},
        {file("junk.hex", junk), "has no valid header"},
        {file("cut.hex", good.substr(0, 40)), "has no valid header"},
        {file("header.hex", join({lines.begin(), lines.begin() + 8})), "has no image lines"},
        {file("digit.hex", join(badDigit)), "line 7 (file line 16) is not an Intel HEX record"},
        {file("sixteen.hex", join(sixteen)), "is a data record of 16 bytes"},
        {file("lower.hex", join(lowerEnd)), "is not an Intel HEX record"},
        {file("long.hex", join(longLine)), "line 11 is longer than any line"},
    };
    if (geteuid() != 0)  // root reads a file whatever its permissions
        rows.push_back({locked, "Permission denied"});
    for (const auto& r : rows) {
        // The switches are valid in internal mode, so the file is the only thing wrong with the
        // command. Exit 2 with no report line shows that no run was started.
        auto run = Update({"--port", FPort, "--file", r.Path, "f:+", "mf:+"});
        EXPECT_TRUE(run->AllLines().empty()) << r.Path;
        EXPECT_EQ(run->Wait(), 2) << r.Path;
        const std::string errors = UpdateErrors();
        EXPECT_NE(errors.find(r.Path), std::string::npos) << errors;
        EXPECT_NE(errors.find(r.Reason), std::string::npos) << errors;
    }
    // Checked once after all rows: the same simulator served the whole table, so one byte from any
    // of the runs would show here.
    EXPECT_EQ(SimulatorLog().find("rx "), std::string::npos) << "no byte reached the logger";
}

TEST_F(Cli, SlowLoggerBehindAUsbAdapterNeedsNoRepeatedLine)
{
    // At 9600 baud a line and its echo take 290 ms on the wire; the logger's
    // 60 ms and an adapter's 16 ms come on top.
    InternalMode();
    const fs::path file = ShortFirmwareFile(24);
    // Together that is about 366 ms from sending a line to having its full echo. If the program
    // waited less than this, it would take the line as lost and send it again.
    StartSimulator({"--pace", "9600", "--echo-delay", "60", "--latency", "16", "--verbose", "--restart-delay", "500"});
    auto run = Update({"--port", FPort, "--yes", "--file", file.string(), "f:+"});
    std::vector<std::string> lines = run->AllLines();
    EXPECT_EQ(run->Wait(), 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Text(lines.back()), "Update KVT500 V2.02 succesfully completed.");
    const std::string log = SimulatorLog();
    size_t dataLines = 0;
    // Counts the data records in the log, repeated ones included. The 24 lines asked for and the
    // vector-table line make 25; a single resend would make it more.
    for (size_t at = log.find("data record type 0 "); at != std::string::npos;
         at = log.find("data record type 0 ", at + 1))
        ++dataLines;
    EXPECT_EQ(dataLines, 25u) << "every line went once, none again";
}

// The hint after a run's end says where the logger was left.
TEST_F(Cli, TheHintFollowsWhereTheLoggerIsLeft)
{
    struct TRow {
        std::vector<std::string> Simulator;
        std::vector<std::string> Switches;
        int Exit;
        std::string Hint;
    };
    // Three different ends: the logger waits in its bootloader, it runs the new firmware but was
    // not formatted, or it never left its application. The exit code alone does not tell the user
    // what state the device is in, so the hint has to.
    const TRow rows[] = {
        {{"--bootloader", "--generation", "1"}, {}, 47, "hint: The logger waits in its bootloader, and no image fits"},
        {{"--ready-at-poll", "0"},
         {"mf:+"},
         60,
         "hint: The firmware is updated; formatting the measurement memory failed"},
        {{"--stay-in-app"}, {}, 40, "hint: The logger is not a KVT500 or did not switch to its bootloader"},
    };
    for (const auto& r : rows) {
        StartSimulator(r.Simulator);
        std::vector<std::string> args = {"--port", FPort, "--yes"};
        args.insert(args.end(), r.Switches.begin(), r.Switches.end());
        auto run = Update(args);
        run->AllLines();
        EXPECT_EQ(run->Wait(), r.Exit) << r.Hint;
        EXPECT_NE(UpdateErrors().find(r.Hint), std::string::npos) << UpdateErrors();
    }
}

TEST_F(Cli, InfoOnlyInInternalMode)
{
    InternalMode();
    StartSimulator({});
    auto run = Update({"--port", FPort, "--info-only"});  // internal mode asks nothing
    std::vector<std::string> lines = run->AllLines();
    EXPECT_EQ(run->Wait(), 0) << "identified and an image chosen: the run's normal end";
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Text(lines.back()), "Only read update info!");
    EXPECT_EQ(Text(lines[lines.size() - 2]), "Check KVT500 V2.02, A9d, BL3.0");
    EXPECT_NE(UpdateErrors().find("hint: The logger now waits in its bootloader and does not log: run the update"),
              std::string::npos)
        << UpdateErrors();
}

TEST_F(Cli, RefusesWithoutTerminalOrYes)
{
    auto run = Update({"--port", "/dev/null"});
    EXPECT_TRUE(run->AllLines().empty());
    // Exit 2 rather than 10 shows that the command was refused as wrong usage before the port was
    // opened.
    EXPECT_EQ(run->Wait(), 2);
    auto usage = Update({"--bogus"});
    EXPECT_EQ(usage->Wait(), 2);
    // The named file does not have to exist, because the missing internal mode is found first.
    auto file = Update({"--port", "/dev/null", "--file", "x.hex", "--yes"});
    EXPECT_EQ(file->Wait(), 2) << "--file needs internal mode with f:+";
}

TEST_F(Cli, CtrlCAtAnyMomentCancelsAndFreesThePort)
{
    struct TRow {
        const char* Moment;
        std::vector<std::string> Simulator;
        std::string After;  // the report line after which Ctrl-C comes
        std::string Hint;   // where the logger is left
        std::vector<std::string> Switches = {};
    };
    const TRow rows[] = {
        {"during programming", {"--pace", "57600"}, "Progress 10%", "hint: The logger waits in its bootloader"},
        {"in the pause before a restart",
         {"--drop-first", "1000000"},
         "Repeat update because communication error!",
         "hint: Nothing answered on \"/dev/pts/"},
        {"after the end of programming",
         {"--restart-delay", "1500"},
         "Vector table is programmed.",
         "hint: The logger waits in its bootloader"},
        {"while formatting", {}, "Format..", "hint: The firmware is updated; only the format", {"mf:+"}},
    };
    for (const auto& r : rows) {
        StartSimulator(r.Simulator);
        std::vector<std::string> args = {"--port", FPort, "--yes"};
        args.insert(args.end(), r.Switches.begin(), r.Switches.end());
        auto run = Update(args);
        std::string line;
        while (run->ReadLine(line) && Text(line) != r.After) {
        }
        ASSERT_EQ(Text(line), r.After) << r.Moment;
        run->Signal(SIGINT);
        std::vector<std::string> rest = run->AllLines();
        EXPECT_EQ(run->Wait(), 20) << r.Moment;
        ASSERT_FALSE(rest.empty()) << r.Moment;
        EXPECT_EQ(Text(rest.back()), "Process cancelled!") << r.Moment;
        EXPECT_NE(UpdateErrors().find(r.Hint), std::string::npos) << r.Moment << "\n" << UpdateErrors();
        EXPECT_TRUE(OpenComPort(FPort, 9600)) << r.Moment << ": the port is free again";
    }
}

TEST_F(Cli, ASilentLoggerEndsAfterTheRestartsAllowed)
{
    StartSimulator({"--drop-first", "1000000"});
    auto run = Update({"--port", FPort, "--yes", "--retries", "2"});
    std::vector<std::string> lines = run->AllLines();
    EXPECT_EQ(run->Wait(), 30);
    int restarts = 0;
    // The comparison is added as 0 or 1. The line is printed for each silence, also for the one
    // after which no restart follows, so two allowed restarts give three such lines and three
    // runs.
    for (const auto& l : lines)
        restarts += Text(l) == "Repeat update because communication error!";
    EXPECT_EQ(restarts, 3) << "two restarts, then the third silence ends it";
    EXPECT_NE(UpdateErrors().find("Gave up after 2 automatic restarts: the logger does not answer"), std::string::npos)
        << UpdateErrors();
    EXPECT_NE(UpdateErrors().find("hint: The logger did not answer in 3 runs"), std::string::npos);
    // The report ends with how the run ended, not with the last restart.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Text(lines.back()), "Gave up after 2 automatic restarts: the logger does not answer");
}

TEST_F(Cli, AClosedStandardOutputDoesNotStopTheUpdate)
{
    const fs::path flash = FConfig / "flash.hex";
    StartSimulator({"--restart-delay", "500", "--flash-out", flash.string()});
    auto run = Update({"--port", FPort, "--yes"});
    std::string line;
    ASSERT_TRUE(run->ReadLine(line));
    // One line is read first, so the run is certainly going. From here on its writes to standard
    // output fail, and they must not end a program that is in the middle of writing flash.
    run->CloseOutput();  // as "| head -1" does
    EXPECT_EQ(run->Wait(), 0);
    // The simulator is stopped and waited for before its flash file is opened, so that the file is
    // complete when its lines are counted.
    FSim->Signal(SIGTERM);
    FSim->Wait();
    std::ifstream in(flash);
    int lines = 0;
    for (std::string l; std::getline(in, l);)
        ++lines;
    EXPECT_EQ(lines, 615) << "the whole image: 614 data lines and the end record";
}

TEST_F(Cli, WrongArgumentsAreRefusedBeforeAnythingIsSent)
{
    StartSimulator({"--verbose"});
    // The logger's port under other names: a symlink, a by-id-style relative
    // link as udev makes them, and a path relative to the working folder.
    const fs::path link = FConfig / "logger";
    fs::create_symlink(FPort, link);
    const fs::path byId = FConfig / "serial" / "by-id" / "usb-Veloran_KVT500_A50285BI-if00-port0";
    fs::create_directories(byId.parent_path());
    fs::create_symlink(fs::relative(FPort, byId.parent_path()), byId);
    const std::string relative = fs::relative(FPort, fs::current_path()).string();
    struct TRow {
        std::vector<std::string> Args;
        std::string Message;
    };
    const std::vector<TRow> rows = {
        {{"--port", FPort, "--port", link.string(), "--yes"},
         "--port " + FPort + " and --port " + link.string() + " are the same port (" + FPort + ")"},
        {{"--port", byId.string(), "--port", FPort, "--yes"},
         "--port " + byId.string() + " and --port " + FPort + " are the same port (" + FPort + ")"},
        {{"--port", relative, "--port", link.string(), "--yes"},
         "--port " + relative + " and --port " + link.string() + " are the same port (" + FPort + ")"},
        {{"--port", FPort, "--yes", "mf:x"}, "the switch \"mf:x\" needs the value + or -"},
        {{"--port", FPort, "--yes", "zz:+"}, "unknown switch \"zz:+\""},
        {{"--port", FPort, "--yes", "cc:-"}, "the switch \"cc:-\" needs the internal mode"},
        {{"--port", FPort, "--yes", "f:+"}, "the switch \"f:+\" needs the internal mode"},
        {{"--port", FPort, "--yes", "port:/dev/ttyS0"}, "give the port with --port"},
        {{"--yes", "--port"}, "--port needs a value"},
        {{"--port", FPort, "--port", FPort, "--yes"}, "--port " + FPort + " is given twice"},
        {{"--all", "--port", FPort, "--yes"}, "--all and --port or --ports-from exclude each other"},
        {{"--port", FPort, "--retries", "x"}, "--retries needs a number"},
        {{"--port", FPort, "--bogus"}, "unknown option --bogus"},
        {{"--port", FPort, "stray"}, "unexpected argument \"stray\""},
        {{"--history", "--since", "31.04.2026"},
         "--since needs a date as 2026-12-16, 2026-12-16T14:30 or 17.12.2026, not \"31.04.2026\""},
        {{"--history", "--csv", "--csv-separator", "|"}, "--csv-separator needs , or ; or tab, not \"|\""},
        {{"--history", "--csv-separator", ";"}, "--csv-separator goes with --csv"},
        // Network ports: named wrongly, or one server port under two names.
        {{"--port", "rfc2217://127.0.0.1", "--yes"}, "--port rfc2217://127.0.0.1: no port number after the host"},
        {{"--port", "socket://logger:0", "--yes"}, "--port socket://logger:0: the port 0 is not between 1 and 65535"},
        {{"--port", "socket://logger:70000", "--yes"},
         "--port socket://logger:70000: the port 70000 is not between 1 and 65535"},
        {{"--port", "rfc2217://logger:2x", "--yes"}, "--port rfc2217://logger:2x: the port \"2x\" is not a number"},
        {{"--port", "rfc2217://:2000", "--yes"}, "--port rfc2217://:2000: no host before the port"},
        {{"--port", "ftp://logger:21", "--yes"},
         "--port ftp://logger:21: unknown scheme \"ftp://\": use rfc2217://, socket://, rfc2217+tls:// or "
         "socket+tls://"},
        {{"--port", "rfc2217://Site:2000", "--port", "socket://site:2000", "--yes"},
         "--port rfc2217://Site:2000 and --port socket://site:2000 are the same port (site:2000)"},
    };
    for (const auto& r : rows) {
        auto run = Update(r.Args);
        EXPECT_TRUE(run->AllLines().empty());
        EXPECT_EQ(run->Wait(), 2) << r.Message;
        EXPECT_NE(UpdateErrors().find(r.Message), std::string::npos) << UpdateErrors();
    }
    EXPECT_EQ(SimulatorLog().find("rx "), std::string::npos) << "nothing reached the logger";
    for (const char* flag : {"-V", "--version"}) {
        auto version = Update({flag});
        std::vector<std::string> lines = version->AllLines();
        EXPECT_EQ(version->Wait(), 0);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("kvt500-update 2018.5.9", 0), 0u) << lines[0];
    }
    // The ways a Windows user asks for help, too.
    for (const char* ask : {"-h", "-?", "/?", "/help"}) {
        auto help = Update({"--port", FPort, ask});
        std::vector<std::string> text = help->AllLines();
        EXPECT_EQ(help->Wait(), 0) << ask;
        EXPECT_GT(text.size(), 30u) << ask;
    }
}

TEST_F(Cli, JsonLinesFollowARun)
{
    struct TRow {
        std::vector<std::string> Simulator;
        std::vector<std::string> Extra;
        int Exit;
        std::string Error;
        std::string Text;
        std::string Logger;
    };
    // One run that succeeds, one that finds no image and one that gives up. Together they cover
    // three of the states in which the result's logger field can leave the device.
    const TRow rows[] = {
        {{"--restart-delay", "500"}, {}, 0, "0", "Update KVT500 V2.02 succesfully completed.", "updated"},
        {{"--bootloader", "--generation", "1"},
         {},
         47,
         "47",
         "There is no update available or the logger has another update ID!",
         "bootloader"},
        {{"--drop-first", "1000000"},
         {"--retries", "1"},
         30,
         "30",
         "Gave up after 1 automatic restart: the logger does not answer",
         "untouched"},
    };
    for (const auto& r : rows) {
        StartSimulator(r.Simulator);
        std::vector<std::string> args = {"--port", FPort, "--yes", "--json"};
        args.insert(args.end(), r.Extra.begin(), r.Extra.end());
        auto run = Update(args);
        std::vector<std::string> lines = run->AllLines();
        EXPECT_EQ(run->Wait(), r.Exit);
        ASSERT_FALSE(lines.empty());
        std::map<std::string, int> events;
        for (const auto& l : lines) {
            ASSERT_EQ(l.front(), '{') << l;
            ASSERT_EQ(l.back(), '}') << l;
            const std::string time = JsonField(l, "time");
            // The time has 10 characters of date, a T, 12 of time down to milliseconds and the Z,
            // which makes 24.
            EXPECT_EQ(time.size(), 24u) << l;  // 2026-12-16T04:46:07.123Z
            EXPECT_EQ(time.back(), 'Z') << l;
            ++events[JsonField(l, "event")];
        }
        EXPECT_EQ(JsonField(lines.front(), "event"), "report");
        // JsonField returns the string still escaped, hence the backslashes in the expected text.
        EXPECT_EQ(JsonField(lines.front(), "text"), "Start at serial port \\\"" + FPort + "\\\"") << "escaped";
        const std::string& result = lines.back();
        EXPECT_EQ(JsonField(result, "event"), "result");
        EXPECT_EQ(JsonField(result, "exit"), std::to_string(r.Exit));
        EXPECT_EQ(JsonField(result, "error"), r.Error);
        EXPECT_EQ(JsonField(result, "text"), r.Text);
        EXPECT_EQ(JsonField(result, "logger"), r.Logger);
        EXPECT_EQ(events["result"], 1);
        // Every end, giving up included, has its notice and its report line.
        ASSERT_GE(lines.size(), 3u);
        // The end of the stream has a fixed order: the report line, the notice with the same text,
        // then the result as the very last line. A reader may therefore stop at the result.
        EXPECT_EQ(JsonField(lines[lines.size() - 2], "event"), "notice") << r.Text;
        EXPECT_EQ(JsonField(lines[lines.size() - 2], "text"), r.Text);
        EXPECT_EQ(JsonField(lines[lines.size() - 3], "text"), r.Text);
        // A full run goes through the percentages and gives more than 90 progress events; neither
        // of the failing runs gets that far. A name that did not occur reads as 0 from the map.
        EXPECT_EQ(events["progress"] > 90, r.Exit == 0);
        // The event comes only for a restart that is really made, so --retries 1 gives one, unlike
        // the report line about repeating, which also comes before giving up.
        EXPECT_EQ(events["restart"], r.Exit == 30 ? 1 : 0);
        // In JSON mode the hint travels inside the result, so even the failing rows leave standard
        // error empty.
        EXPECT_EQ(UpdateErrors(), "") << "nothing on standard error";
    }
}

TEST_F(Cli, WithoutAPortTheOneUsbSerialPortIsUsed)
{
    std::vector<std::string> ports;
    ListComPorts(ports);
    if (!ports.empty())
        GTEST_SKIP() << "this machine has USB serial ports; the test needs one without";
    auto run = Update({"--yes"});
    EXPECT_TRUE(run->AllLines().empty());
    EXPECT_EQ(run->Wait(), 2);
    EXPECT_NE(UpdateErrors().find("--port is missing, and no serial port was found"), std::string::npos);
    EXPECT_NE(UpdateErrors().find("Give the logger's port with --port NAME (/dev/ttyUSB0, or a serial server's "
                                  "rfc2217://HOST:PORT); kvt500-update --list-ports lists"),
              std::string::npos)
        << UpdateErrors();
    auto list = Update({"--list-ports"});
    EXPECT_TRUE(list->AllLines().empty());
    EXPECT_EQ(list->Wait(), 0);
    EXPECT_EQ(UpdateErrors(), "No serial ports found.\n");
}

// Output that cannot be written (a full disk) fails the command, with the
// reason on standard error: a table, and the answers of --version and --help.
TEST_F(Cli, AFailedWriteToStandardOutputIsAFailure)
{
    const std::string err = (FConfig / "full.err").string();
    for (const char* option : {"--overview", "--version", "--help"}) {
        SCOPED_TRACE(option);
        TProcess full({"/bin/sh", "-c", std::string(KVT500_UPDATE_PATH) + " " + option + " > /dev/full 2> " + err});
        EXPECT_EQ(full.Wait(), 1);
        EXPECT_NE(ReadAll(err).find("cannot write to standard output: No space left on device"), std::string::npos)
            << ReadAll(err);
    }
}

TEST_F(Cli, OverviewListsTheImagesNewestFirst)
{
    auto run = Update({"--overview"});
    std::vector<std::string> lines = run->AllLines();
    EXPECT_EQ(run->Wait(), 0);
    // One heading and five images.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].substr(0, 8), "Firmware");
    EXPECT_NE(lines[1].find("09.05.2018 10:18:48"), std::string::npos);
    EXPECT_NE(lines[5].find("F1612 B"), std::string::npos);
}

}  // namespace

namespace
{

std::set<std::string> LongOptions(const std::string& sText)
{
    std::set<std::string> options;
    // roff writes a dash inside a name as "\-" too.
    const std::regex option(R"((?:\\?-){2}([a-z](?:[a-z]|\\?-)+))");
    for (auto it = std::sregex_iterator(sText.begin(), sText.end(), option); it != std::sregex_iterator(); ++it)
        options.insert("--" + std::regex_replace((*it)[1].str(), std::regex(R"(\\)"), ""));
    return options;
}

// The options are defined once: the help, the man page's option list and
// the completion's words are made from the same table, and the files in
// packaging/ hold them as made.
TEST(CliOptions, HelpManPageAndCompletionComeFromOneTable)
{
    TChildProcess help({KVT500_UPDATE_PATH, "--help"});
    std::string text;
    for (const auto& l : help.AllLines())
        text += l + "\n";
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_EQ(text, UsageText());
    // From the build tree too, the help names a JSON description that is there.
    const size_t described = text.find("described in\n");
    ASSERT_NE(described, std::string::npos);
    std::string doc = text.substr(described + 13, text.find('\n', described + 13) - described - 13);
    doc.erase(0, doc.find_first_not_of(' '));
    EXPECT_TRUE(std::filesystem::is_regular_file(doc)) << doc;
    const std::set<std::string> fromHelp = LongOptions(text);
    EXPECT_GE(fromHelp.size(), 10u);
    const std::string packaging = std::string(KVT500_IMAGES_DIR) + "/../../packaging/";
    const std::string man = ReadAll(packaging + "kvt500-update.1.in");
    const size_t from = man.find(".SH OPTIONS\n");
    const size_t to = man.find(".SH SWITCHES\n");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
    EXPECT_EQ(man.substr(from, to - from), ManPageOptions()) << "the man page's options, as the table makes them";
    EXPECT_EQ(LongOptions(ManPageOptions()), fromHelp);
    const std::string completion = ReadAll(packaging + "kvt500-update.bash");
    EXPECT_NE(completion.find("    local options=\"" + CompletionWords() + "\"\n"), std::string::npos)
        << "the completion's words, as the table makes them: " << CompletionWords();
    EXPECT_EQ(LongOptions(CompletionWords()), fromHelp);
}

}  // namespace

namespace
{

// The command piped into tee on a terminal, as a technician keeps a log: on
// the screen (a pseudo-terminal that script(1) gives it) no line is cut by
// the progress line, and the final message shows once.
TEST_F(Cli, ATeeOnATerminalShowsWholeLinesAndTheEndOnce)
{
    StartSimulator({"--restart-delay", "500"});
    const std::string log = (FConfig / "tee.log").string();
    const std::string command = std::string("XDG_CONFIG_HOME=") + FConfig.string() + " COLUMNS=80 " +
                                KVT500_UPDATE_PATH + " --port " + FPort + " --yes | tee " + log;
    TProcess screen({"/usr/bin/script", "--quiet", "--return", "--command", command, "/dev/null"});
    std::vector<std::string> lines = screen.AllLines();
    EXPECT_EQ(screen.Wait(), 0);
    int finals = 0;
    int reports = 0;
    for (std::string line : lines) {
        std::erase(line, '\r');
        const size_t arrow = line.find(" -> ");
        if (arrow != std::string::npos) {
            ++reports;
            EXPECT_EQ(arrow, 8u) << "a report line cut into: " << line;
        }
        EXPECT_EQ(line.find("\033"), std::string::npos) << "no bar drawn into a pipe's screen: " << line;
        finals += line.find("succesfully completed.") != std::string::npos;
    }
    EXPECT_GT(reports, 20);  // a pipe's report keeps one progress line a tenth
    EXPECT_EQ(finals, 1) << "the final message once";
    EXPECT_NE(ReadAll(log).find("-> Update KVT500 V2.02 succesfully completed."), std::string::npos);
}

}  // namespace

namespace
{

// A tmux server of the test's own: a real terminal whose screen and
// scrollback the test reads back.
class TTerminal
{
public:
    TTerminal(const fs::path& folder, int iColumns, int iRows, const std::string& sCommand)
        : FSocket("kvt500-test-" + std::to_string(getpid()) + "-" + std::to_string(Count()++))
    {
        const fs::path config = folder / "tmux.conf";
        std::ofstream(config) << "set -g history-limit 100000\n";
        Tmux({"-f", config.string(), "new-session", "-d", "-x", std::to_string(iColumns), "-y", std::to_string(iRows),
              sCommand + "; tmux -L " + FSocket + " wait-for -S ended; sleep 600"});
    }
    ~TTerminal() { Tmux({"kill-server"}); }
    int Tmux(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"/usr/bin/tmux", "-L", FSocket});
        TChildProcess tmux(args, TChildProcess::TOptions{{}, "", false});
        return tmux.WaitFor(120000);
    }
    // The whole scrollback and the screen, a line each.
    std::vector<std::string> Lines() const
    {
        TChildProcess capture({"/usr/bin/tmux", "-L", FSocket, "capture-pane", "-p", "-S", "-", "-E", "-"});
        std::vector<std::string> lines = capture.AllLines();
        capture.Wait();
        while (!lines.empty() && lines.back().empty())
            lines.pop_back();
        return lines;
    }
    bool WaitForEnd() const { return Tmux({"wait-for", "ended"}) == 0; }

private:
    // A server of its own for each terminal: a test's next terminal must not
    // meet the last one's server while it is still going away.
    static int& Count()
    {
        static int count = 0;
        return count;
    }
    std::string FSocket;
};

// --history in a terminal of 80 and of 200 columns: no line is wider than
// the terminal, the hint wraps (beside its row, or under it where the
// columns leave it no room) and no word is broken ("K/VT500", a port's
// name); into a pipe the lines run on.
TEST_F(Cli, TheHistoryTableFitsTheTerminal)
{
    if (access("/usr/bin/tmux", X_OK) != 0)
        GTEST_SKIP() << "tmux is not installed: the terminal's screen cannot be read back";
    THistory history((FStateHome / "kvt500_up_date").string());
    THistoryEntry entry;
    entry.Time = "2027-01-04T09:41:07+01:00";
    entry.Port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    entry.State = StateEnded;
    entry.Exit = 20;
    entry.Error = 20;
    entry.Hint =
        "The logger waits in its bootloader: run the update again to finish it, or check the cable "
        "of the logger K/VT500 at the pump station first.";
    ASSERT_EQ(history.Add(HistoryJson(entry)).WhyNot(), "");
    const std::string command = "XDG_STATE_HOME=" + FStateHome.string() + " " + KVT500_UPDATE_PATH + " --history";
    for (const int columns : {80, 200}) {
        SCOPED_TRACE(columns);
        TTerminal terminal(FConfig, columns, 40, command);
        ASSERT_TRUE(terminal.WaitForEnd());
        const std::vector<std::string> lines = terminal.Lines();
        ASSERT_GE(lines.size(), 2u);
        std::string all;
        for (const auto& line : lines) {
            EXPECT_LE(DisplayWidth(line), static_cast<size_t>(columns)) << line;
            all += line + " ";
        }
        for (const char* word : {"K/VT500", "bootloader:", "station", "cancelled"})
            EXPECT_NE(all.find(word), std::string::npos) << word << " whole in:\n" << all;
        EXPECT_EQ(lines[0].rfind("Time", 0), 0u) << "the heading on one line";
        EXPECT_GT(lines.size(), columns == 80 ? 4u : 2u) << "the hint wraps";
    }
    auto piped = Update({"--history"});
    const std::vector<std::string> lines = piped->AllLines();
    EXPECT_EQ(piped->Wait(), 0);
    ASSERT_EQ(lines.size(), 2u) << "a pipe takes lines of any length";
    EXPECT_GT(lines[1].size(), 200u);
}

// Sixteen ports in a terminal of twelve rows, cancelled with Ctrl-C: the
// board keeps to the rows it has, "Cancelling..." stands whole above it, and
// no progress row is left behind in the scrollback.
TEST_F(Cli, ABoardInAShortTerminalOwnsEveryLineItDraws)
{
    if (access("/usr/bin/tmux", X_OK) != 0)
        GTEST_SKIP() << "tmux is not installed: the terminal's screen cannot be read back";
    std::vector<std::string> ports;
    auto sim = StartLoggers({"--pace", "57600"}, 16, ports);
    std::string command = "XDG_CONFIG_HOME=" + FConfig.string() + " " + KVT500_UPDATE_PATH + " --yes";
    for (const auto& p : ports)
        command += " --port " + p;
    // The command's exit code stays inside tmux, so it is handed out through a file.
    command += "; echo $? > " + (FConfig / "exit").string();
    TTerminal terminal(FConfig, 100, 12, command);
    // Every port at work: its "Progress 1%" report line has been written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        std::set<std::string> started;
        // The scrollback is read anew in each round. With several ports a report line starts with
        // the port and ": ", so the text before that is the port's name, and the set counts it
        // once.
        for (const auto& line : terminal.Lines())
            if (line.find("-> Progress 1%") != std::string::npos)
                started.insert(line.substr(0, line.find(": ")));
        if (started.size() == ports.size())
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << started.size() << " ports started";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The key goes through the terminal, which turns it into SIGINT for the command, just as for a
    // person at the keyboard.
    terminal.Tmux({"send-keys", "C-c"});
    ASSERT_TRUE(terminal.WaitForEnd());
    EXPECT_EQ(ReadAll(FConfig / "exit"), "20\n");
    const std::vector<std::string> lines = terminal.Lines();
    // Describes what the board draws: a port followed by its bar, "waiting", "done" or its
    // failure, or the line that sums up the rest. Report lines have a colon right after the port,
    // and the final table has the logger's class in the second column, so neither is taken for a
    // board row.
    const std::regex boardRow("^(/dev/pts/\\d+ +(\\[|waiting|done$|failed \\(\\d+\\): )|\\+ \\d+ more: ).*");
    int cancelling = 0;
    int summaryRows = 0;
    for (const auto& line : lines) {
        EXPECT_FALSE(std::regex_match(line, boardRow)) << "a progress row left behind: " << line;
        // The whole line is compared, so a message with remains of a board row in it would not
        // count and the total would miss 1.
        cancelling += line == "Cancelling... (Ctrl-C again to quit at once)";
        summaryRows += std::regex_match(line, std::regex("/dev/pts/\\d+ +\\S+ +- +cancelled \\(20\\) .*"));
    }
    EXPECT_EQ(cancelling, 1) << "\"Cancelling...\" stands whole, once";
    EXPECT_EQ(summaryRows, 16);
    // A failure here is hard to understand without the picture, so the whole terminal is printed,
    // but only then.
    if (HasFailure())
        for (const auto& line : lines)
            std::cerr << "| " << line << "\n";
}

// ---------------------------------------------------------------- network ports

// A logger behind a real ser2net on loopback: the simulator's terminal is
// the server's serial device.
class NetCli : public Cli
{
protected:
    void StartServer()
    {
        // FPort is the server's device, so StartSimulator has to come first. Calling this again
        // replaces the previous server.
        FServer = std::make_unique<TSer2net>(FPort, FConfig.string());
        ASSERT_TRUE(FServer->Started()) << "ser2net did not come up: " << FServer->Log();
    }
    // Data lines the logger received, by address, and how often each.
    std::map<std::string, int> DataLinesReceived() const
    {
        std::map<std::string, int> lines;
        std::istringstream log(SimulatorLog());
        std::string line;
        const std::string mark = "rx line  data record type 0 at ";
        // The six characters after the mark are the address. Counting by address tells a repeated
        // line from a missing one, which a plain total could not. It needs a simulator started
        // with --verbose.
        while (std::getline(log, line))
            if (const size_t at = line.find(mark); at != std::string::npos)
                ++lines[line.substr(at + mark.size(), 6)];
        return lines;
    }
    // As a member of the derived class it is destroyed before the simulator in the base, so the
    // server lets go of the terminal while that still exists.
    std::unique_ptr<TSer2net> FServer;
};

TEST_F(NetCli, UpdatesOverRfc2217AndARawSocket)
{
    // The same update by both ways into the server, each with a fresh simulator because the first
    // one has already been updated.
    for (const bool rfc2217 : {true, false}) {
        SCOPED_TRACE(rfc2217 ? "rfc2217" : "socket");
        StartSimulator({"--restart-delay", "1000"});
        StartServer();
        const std::string name = rfc2217 ? FServer->Rfc2217Name() : FServer->RawName();
        auto run = Update({"--port", name, "--yes"});
        std::vector<std::string> lines = run->AllLines();
        EXPECT_EQ(run->Wait(), 0) << UpdateErrors();
        ASSERT_GT(lines.size(), 20u);
        EXPECT_EQ(Text(lines.front()), "Start at serial port \"" + name + "\"");
        EXPECT_EQ(Text(lines.back()), "Update KVT500 V2.02 succesfully completed.");
        // The server goes before its device does. The next round then starts with a new simulator
        // and a server on the new port.
        FServer.reset();
        FSim->Terminate();
    }
}

// A logger on a mobile-network router: a 500 ms round trip, and every line
// of the file still goes once.
TEST_F(NetCli, AHalfSecondRoundTripRepeatsNoLine)
{
    InternalMode();
    StartSimulator({"--restart-delay", "1000", "--verbose"});
    StartServer();
    // The proxy sits between the program and the server. The half second comes on top of the
    // line's own time, so waiting times that suit a local port would be too short here.
    TDelayProxy far(FServer->Rfc2217Port(), 500);
    const fs::path file = ShortFirmwareFile(12);
    auto run = Update(
        {"--port", "rfc2217://127.0.0.1:" + std::to_string(far.Port()), "--yes", "f:+", "--file", file.string()});
    std::vector<std::string> lines = run->AllLines();
    EXPECT_EQ(run->Wait(), 0) << UpdateErrors();
    EXPECT_EQ(Text(lines.back()), "Update KVT500 V2.02 succesfully completed.");
    const std::map<std::string, int> received = DataLinesReceived();
    // Twelve data lines were asked for, and ShortFirmwareFile adds the vector-table line. All
    // thirteen addresses with a count of 1 mean that nothing was lost and nothing was sent twice.
    EXPECT_EQ(received.size(), 13u) << "twelve data lines and the vector table";
    for (const auto& [address, count] : received)
        EXPECT_EQ(count, 1) << "line at " << address << " was sent " << count << " times";
}

// The site's box loses power while the flash is written: the run ends with
// the port error, the cause and what to do; a rerun through a server that is
// back finishes the update.
TEST_F(NetCli, AServerThatDiesMidFlashAndARerun)
{
    StartSimulator({"--restart-delay", "1000"});
    StartServer();
    auto run = UpdateUnderWay({FServer->Rfc2217Name()}, {"--retries", "2"});
    ASSERT_TRUE(run);
    FServer->Kill();
    std::string result;
    int restarts = 0;
    std::vector<std::string> notices;
    for (const auto& line : run->AllLines()) {
        if (JsonField(line, "event") == "result")
            result = line;
        restarts += JsonField(line, "event") == "restart";
        if (JsonField(line, "event") == "notice")
            notices.push_back(line);
    }
    // The run connects again within its restarts; with the server gone for
    // good, it ends saying where the logger is and what brings it back.
    EXPECT_EQ(run->Wait(), 10);
    EXPECT_EQ(restarts, 2);
    ASSERT_EQ(notices.size(), 1u) << "one notice for the run's one end: " << notices.front();
    EXPECT_EQ(JsonField(notices[0], "text"), JsonField(result, "text"));
    EXPECT_EQ(JsonField(result, "logger"), "bootloader") << result;
    EXPECT_NE(JsonField(result, "text").find("the connection to the serial server keeps failing"), std::string::npos)
        << result;
    EXPECT_NE(JsonField(result, "hint").find("The logger waits in its bootloader: run the update again"),
              std::string::npos)
        << result;

    StartServer();
    auto rerun = Update({"--port", FServer->Rfc2217Name(), "--yes"});
    std::vector<std::string> lines = rerun->AllLines();
    EXPECT_EQ(rerun->Wait(), 0) << UpdateErrors();
    EXPECT_EQ(Text(lines.back()), "Update KVT500 V2.02 succesfully completed.");
}

TEST_F(NetCli, ARefusedConnectionEndsAtOnceWithItsCause)
{
    const auto start = std::chrono::steady_clock::now();
    auto run = Update({"--port", "rfc2217://127.0.0.1:" + std::to_string(FreeTcpPort()), "--yes", "--retries", "0"});
    std::vector<std::string> lines = run->AllLines();
    EXPECT_EQ(run->Wait(), 10);
    // A refusal is answered at once; the bound only tells it from the
    // connection's 10 s deadline on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "no wait for a refusal";
    const std::string all = UpdateErrors();
    EXPECT_NE(all.find("hint: Connection refused (connect: Connection refused): check that the serial server is "
                       "running"),
              std::string::npos)
        << all;
}

// --trace FILE: what support needs of a site's run, in one file: each
// open, every byte each way with its time, the server's negotiation, each
// purge and deadline.
TEST_F(NetCli, ATraceHoldsEveryByteAndEveryDeadline)
{
    StartSimulator({"--restart-delay", "500"});
    StartServer();
    const fs::path trace = FConfig / "link.trace";
    auto run = Update({"--port", FServer->Rfc2217Name(), "--yes", "--trace", trace.string()});
    run->AllLines();
    EXPECT_EQ(run->Wait(), 0) << UpdateErrors();
    const std::string text = ReadAll(trace);
    const std::string port = FServer->Rfc2217Name();
    for (const std::string& expected :
         {port + " open at 9600 baud, 8N1", port + " connected in ", port + " net send 15 [FF FB 2C FF FB 00",
          port + " purge", port + " write 8 [81 00 00 00 00 00 00 AA]", port + " read -> 8 [",
          port + " network read: deadline ", std::string(":40")})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z rfc2217://)")))
        << text.substr(0, 200);
    auto untraced = Update({"--port", FServer->Rfc2217Name(), "--yes", "--trace", "/no/such/folder/x.trace"});
    untraced->AllLines();
    EXPECT_EQ(untraced->Wait(), 2) << "a trace that cannot be written is refused before anything is sent";
}

// ---------------------------------------------------------------- ports over TLS

// Loggers behind a real ser2net that serves them over TLS, with
// certificates made for the test as a site makes its own.
class TlsCli : public NetCli
{
protected:
    enum TStack { Good, GoodRaw, Expired, WrongHost, ClientAuth, Plain, Forged };
    void SetUp() override
    {
        NetCli::SetUp();
        FPki = std::make_unique<TTestPki>((FConfig / "pki").string());
        ASSERT_TRUE(FPki->Made()) << FPki->Error();
        StartSimulator({"--restart-delay", "500", "--verbose"});
        const auto ssl = [this](const std::string& sName, const std::string& sMore = "") {
            return "ssl(key=" + FPki->Key(sName) + ",cert=" + FPki->Cert(sName) + sMore + ")";
        };
        FServer = std::make_unique<TSer2netStacks>(
            FPort, FConfig.string(),
            std::vector<TSer2netStacks::TStack>{
                {"telnet(rfc2217)," + ssl("server"), ""},
                {ssl("server"), ""},
                {"telnet(rfc2217)," + ssl("expired"), ""},
                {"telnet(rfc2217)," + ssl("wrong-host"), ""},
                {"telnet(rfc2217)," + ssl("server", ",clientauth"), "authdir: " + FPki->AuthDir()},
                {"telnet(rfc2217)", ""},
                {"telnet(rfc2217)," + ssl("forged"), ""},
            });
        ASSERT_TRUE(FServer->Started()) << FServer->Log();
    }
    std::string Port(const std::string& sScheme, TStack stack, const std::string& sHost = "127.0.0.1") const
    {
        return sScheme + "://" + sHost + ":" + std::to_string(FServer->Port(stack));
    }
    std::vector<std::string> SiteCa() const { return {"--tls-ca", FPki->Ca()}; }
    std::vector<std::string> ClientCertificate(const std::string& sName) const
    {
        return {"--tls-ca", FPki->Ca(), "--tls-cert", FPki->Cert(sName), "--tls-key", FPki->Key(sName)};
    }
    // What the logger received so far: each frame, line and stray byte.
    size_t LoggerHeard() const
    {
        const std::string log = SimulatorLog();
        size_t count = 0;
        for (size_t at = log.find("rx "); at != std::string::npos; at = log.find("rx ", at + 1))
            ++count;
        return count;
    }

    std::unique_ptr<TTestPki> FPki;
    std::unique_ptr<TSer2netStacks> FServer;
};

TEST_F(TlsCli, AGoodChainUpdatesAndEveryBadOneEndsAtTheOpen)
{
    struct TGood {
        const char* Name;
        std::string Port;
        std::vector<std::string> Options;
    };
    const TGood good[] = {
        {"RFC 2217 over TLS, the site's CA", Port("rfc2217+tls", Good), SiteCa()},
        {"raw over TLS, by the name localhost", Port("socket+tls", GoodRaw, "localhost"), SiteCa()},
        {"a client certificate that the site's CA signed", Port("rfc2217+tls", ClientAuth),
         ClientCertificate("client")},
    };
    for (const auto& row : good) {
        SCOPED_TRACE(row.Name);
        std::vector<std::string> args = {"--port", row.Port, "--yes", "--json"};
        args.insert(args.end(), row.Options.begin(), row.Options.end());
        auto run = Update(args);
        std::string result;
        for (const auto& line : run->AllLines())
            if (JsonField(line, "event") == "result")
                result = line;
        EXPECT_EQ(run->Wait(), 0) << UpdateErrors();
        EXPECT_EQ(JsonField(result, "text"), "Update KVT500 V2.02 succesfully completed.") << result;
        EXPECT_EQ(JsonField(result, "image"), "KVT500 V2.02") << result;
    }

    // Each refusal: exit 10 at the open, the check that failed in words (for
    // which name, the certificate's subject and dates) and what to do; the
    // logger heard nothing.
    struct TRefusal {
        const char* Name;
        std::string Port;
        std::vector<std::string> Options;
        std::string Cause;
        std::string Hint;
    };
    const TRefusal refusals[] = {
        {"a CA this computer does not trust",
         Port("rfc2217+tls", Good),
         {},
         "the certificate of /CN=127.0.0.1 (issued by /CN=Site CA, valid ",
         "is signed by no CA that this computer trusts (unable to get local issuer certificate)): give the site's CA "
         "with --tls-ca FILE"},
        {"another CA than the site's",
         Port("rfc2217+tls", Good),
         {"--tls-ca", FPki->OtherCa()},
         "is signed by no CA in " + FPki->OtherCa(),
         "give the site's CA with --tls-ca FILE"},
        {"an expired certificate", Port("rfc2217+tls", Expired), SiteCa(),
         "valid 2025-01-01 to 2026-01-01) has expired", "the site renews its server's certificate"},
        {"a certificate for another host", Port("rfc2217+tls", WrongHost), SiteCa(),
         "the certificate of /CN=logger-site.example (issued by /CN=Site CA", "is not for 127.0.0.1"},
        {"no client certificate where the server wants one", Port("rfc2217+tls", ClientAuth), SiteCa(),
         "the server asked for a client certificate, got none, and closed the connection",
         "give a client certificate that the site's CA signed with --tls-cert FILE --tls-key FILE"},
        {"a client certificate from another CA", Port("rfc2217+tls", ClientAuth), ClientCertificate("stranger"),
         "it does not accept " + FPki->Cert("stranger"), "--tls-cert FILE --tls-key FILE"},
        {"TLS to a plain port", Port("rfc2217+tls", Plain), SiteCa(),
         "The server does not speak TLS (TLS: it opened with a Telnet negotiation",
         "use rfc2217:// or socket://, or the site's TLS port"},
        {"plain RFC 2217 to a TLS port",
         Port("rfc2217", Good),
         {},
         "The server speaks TLS (connect: it closed the connection at the first bytes, and answers a TLS greeting)",
         "give it as rfc2217+tls://HOST:PORT or socket+tls://HOST:PORT"},
        {"plain raw bytes to a TLS port",
         Port("socket", GoodRaw),
         {},
         "The server speaks TLS",
         "give it as rfc2217+tls://HOST:PORT or socket+tls://HOST:PORT"},
    };
    for (const auto& row : refusals) {
        SCOPED_TRACE(row.Name);
        const size_t heard = LoggerHeard();
        std::vector<std::string> args = {"--port", row.Port, "--yes"};
        args.insert(args.end(), row.Options.begin(), row.Options.end());
        auto run = Update(args);
        const std::vector<std::string> lines = run->AllLines();
        EXPECT_EQ(run->Wait(), 10);
        const std::string errors = UpdateErrors();
        EXPECT_NE(errors.find("Aborted because serial port \"" + row.Port + "\" is not ready!"), std::string::npos)
            << errors;
        EXPECT_NE(errors.find(row.Cause), std::string::npos) << errors;
        EXPECT_NE(errors.find(row.Hint), std::string::npos) << errors;
        EXPECT_EQ(LoggerHeard(), heard) << "the logger heard something";
    }
}

// As an attacker would try it: a CA that copies the site CA's name and
// serial number, addresses in short forms that a resolver reads but a
// certificate check would take as names, an address in IPv6 form, and an
// encrypted key with and without its passphrase. Each refusal ends at the
// open with exit 10 and the logger hears nothing.
TEST_F(TlsCli, AnAttackersCertificateOrAddressFormIsRefusedAtTheOpen)
{
    const std::vector<std::string> pkcs8 = ClientCertificate("client-pkcs8");
    std::vector<std::string> withPass = pkcs8;
    withPass.insert(withPass.end(), {"--tls-key-pass", FPki->PassFile()});
    std::vector<std::string> traditional = ClientCertificate("client-traditional");
    traditional.insert(traditional.end(), {"--tls-key-pass", FPki->PassFile()});
    std::vector<std::string> wrongPass = pkcs8;
    wrongPass.insert(wrongPass.end(), {"--tls-key-pass", FPki->WrongPassFile()});
    const std::string wrongHost = "connect by a name or address that the certificate names";
    const std::string giveCertificate = "give a client certificate that the site's CA signed";
    struct TRow {
        const char* Name;
        std::string Port;
        std::vector<std::string> Options;
        int Exit;
        std::string Cause;  // with Exit 10
        std::string Hint;
    };
    const TRow rows[] = {
        {"a CA with the site CA's name and serial but another key", Port("rfc2217+tls", Forged), SiteCa(), 10,
         "the certificate of /CN=127.0.0.1 (issued by /CN=Site CA", "is signed by no CA in " + FPki->Ca()},
        {"127.1", Port("rfc2217+tls", Good, "127.1"), SiteCa(), 10,
         "127.1 is a short form of an address, which a certificate cannot be checked against: write the address in "
         "full: 127.0.0.1",
         wrongHost},
        {"2130706433", Port("rfc2217+tls", Good, "2130706433"), SiteCa(), 10, "write the address in full: 127.0.0.1",
         wrongHost},
        {"0x7f.0.0.1", Port("rfc2217+tls", Good, "0x7f.0.0.1"), SiteCa(), 10, "write the address in full: 127.0.0.1",
         wrongHost},
        {"::ffff:127.0.0.1 against a certificate for 127.0.0.1", Port("rfc2217+tls", Good, "[::ffff:127.0.0.1]"),
         SiteCa(), 10, "is not for ::ffff:127.0.0.1", wrongHost},
        {"an encrypted key without its passphrase", Port("rfc2217+tls", ClientAuth), pkcs8, 10,
         "the key " + FPki->Key("client-pkcs8") +
             " is encrypted: give its passphrase with --tls-key-pass FILE (the window: tls-key-pass:FILE)",
         giveCertificate},
        {"an encrypted key with a wrong passphrase", Port("rfc2217+tls", ClientAuth), wrongPass, 10,
         "the passphrase in " + FPki->WrongPassFile() + " does not open the key " + FPki->Key("client-pkcs8"),
         giveCertificate},
        {"an encrypted key (PKCS#8) with its passphrase", Port("rfc2217+tls", ClientAuth), withPass, 0, "", ""},
        {"an encrypted key (traditional) with its passphrase", Port("rfc2217+tls", ClientAuth), traditional, 0, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const size_t heard = LoggerHeard();
        std::vector<std::string> args = {"--port", row.Port, "--yes"};
        args.insert(args.end(), row.Options.begin(), row.Options.end());
        auto run = Update(args);
        run->AllLines();
        EXPECT_EQ(run->Wait(), row.Exit) << UpdateErrors();
        if (row.Exit == 0)
            continue;
        const std::string errors = UpdateErrors();
        EXPECT_NE(errors.find(row.Cause), std::string::npos) << errors;
        EXPECT_NE(errors.find(row.Hint), std::string::npos) << errors;
        EXPECT_EQ(LoggerHeard(), heard) << "the logger heard something";
    }
}

// An encrypted key without its passphrase, run in a real terminal: no
// library prompt waits there; the run ends by itself with its words.
TEST_F(TlsCli, AnEncryptedKeyNeverPromptsAtTheTerminal)
{
    if (access("/usr/bin/tmux", X_OK) != 0)
        GTEST_SKIP() << "tmux is not installed: no terminal to run in";
    std::string command = "XDG_CONFIG_HOME=" + FConfig.string() + " " + KVT500_UPDATE_PATH + " --yes --port " +
                          Port("rfc2217+tls", ClientAuth);
    for (const auto& option : ClientCertificate("client-pkcs8"))
        command += " " + option;
    command += "; echo $? > " + (FConfig / "exit").string();
    TTerminal terminal(FConfig, 200, 20, command);
    ASSERT_TRUE(terminal.WaitForEnd()) << "the run did not end by itself";
    EXPECT_EQ(ReadAll(FConfig / "exit"), "10\n");
    std::string screen;
    for (const auto& line : terminal.Lines())
        screen += line + "\n";
    EXPECT_EQ(screen.find("pass phrase"), std::string::npos) << screen;
    EXPECT_NE(screen.find("is encrypted: give its passphrase with --tls-key-pass FILE"), std::string::npos) << screen;
}

// The TLS configurations a site copies serve an update as shipped, with
// the site's own certificates, port and logger put in.
TEST_F(TlsCli, TheShippedTlsConfigurationsServeAnUpdate)
{
    const std::string folder = std::string(KVT500_IMAGES_DIR) + "/../../packaging/ser2net/";
    const std::string device = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const std::vector<std::string> client = ClientCertificate("client");
    for (const auto& [file, options] :
         {std::pair{"tls-server.yaml", SiteCa()}, std::pair{"tls-clients.yaml", client}}) {
        SCOPED_TRACE(file);
        std::string config = ReadAll(folder + file);
        const int port = FreeTcpPort();
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"/etc/ser2net/gateway.key", FPki->Key("server")},
              {"/etc/ser2net/gateway.crt", FPki->Cert("server")},
              {"/etc/ser2net/auth", FPki->AuthDir()},
              {device, FPort},
              {"tcp(nodelay),4001", "tcp(nodelay),127.0.0.1," + std::to_string(port)},
              {"tcp(nodelay),4002", "tcp(nodelay),127.0.0.1," + std::to_string(port)}})
            for (size_t at = config.find(from); at != std::string::npos; at = config.find(from, at + to.size()))
                config.replace(at, from.size(), to);
        const fs::path copy = FConfig / file;
        std::ofstream(copy) << config;
        TChildProcess server({"/usr/sbin/ser2net", "-n", "-u", "-c", copy.string(), "-P", copy.string() + ".pid"},
                             {{}, (FConfig / "shipped.log").string(), false});
        for (int i = 0; i < 200 && !Listening(port); ++i)
            usleep(50'000);
        ASSERT_TRUE(Listening(port)) << ReadAll(FConfig / "shipped.log");
        std::vector<std::string> args = {"--port", "rfc2217+tls://127.0.0.1:" + std::to_string(port), "--yes"};
        args.insert(args.end(), options.begin(), options.end());
        auto run = Update(args);
        const std::vector<std::string> lines = run->AllLines();
        EXPECT_EQ(run->Wait(), 0) << UpdateErrors();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(Text(lines.back()), "Update KVT500 V2.02 succesfully completed.");
        server.Signal(SIGKILL);
        server.Wait();
    }
}

// A server that accepts and never answers the TLS greeting: the open ends
// at its deadline with the cause, before anything reaches a logger.
TEST_F(NetCli, ATlsHandshakeThatStallsEndsAtTheOpensDeadline)
{
    const TScriptedServer silent;
    auto run = Update({"--port", silent.Name("socket+tls"), "--yes"});
    run->AllLines();
    EXPECT_EQ(run->Wait(), 10);
    const std::string errors = UpdateErrors();
    EXPECT_NE(errors.find("The TLS handshake failed (TLS: the TLS handshake did not finish within 10 s)"),
              std::string::npos)
        << errors;
}

// The round trip that lengthens every read is the link's, measured after
// the handshake: a handshake's own round trips would make every read of a
// slow site wait longer than it needs.
TEST_F(TlsCli, TheRoundTripAllowanceIsMeasuredAfterTheHandshake)
{
    InternalMode();
    constexpr int RoundTripMs = 300;
    for (const auto& [scheme, stack] : {std::pair{"rfc2217", Plain}, std::pair{"rfc2217+tls", Good}}) {
        SCOPED_TRACE(scheme);
        const TDelayProxy far(FServer->Port(stack), RoundTripMs);
        const fs::path trace = FConfig / (std::string(scheme) + ".trace");
        auto run = Update({"--port", std::string(scheme) + "://127.0.0.1:" + std::to_string(far.Port()), "--yes",
                           "--info-only", "--tls-ca", FPki->Ca(), "--trace", trace.string()});
        run->AllLines();
        EXPECT_EQ(run->Wait(), 0) << UpdateErrors();
        std::smatch first;
        const std::string text = ReadAll(trace);
        ASSERT_TRUE(std::regex_search(text, first, std::regex(R"(round trip \(smoothed (\d+) ms\))"))) << text;
        // The connection to the near end of the link is at once; the
        // purge's answer is the first that crosses it.
        EXPECT_LT(std::stoi(first[1]), RoundTripMs) << "the first read's estimate counts more than the link";
    }
}

// Ctrl-C ends every wait of a network open at once, as a cancel (exit 20,
// recorded as cancelled), never as a port that is not ready: a connection
// that hangs in a full listen queue, a server that never answers
// COM-PORT-OPTION, a purge that is never answered.
TEST_F(NetCli, CtrlCEndsEveryWaitOfAnOpenAsACancel)
{
    using TServer = std::unique_ptr<TScriptedServer>;
    struct TRow {
        const char* Name;
        std::function<TServer()> Server;
        const char* Scheme = "rfc2217";
    };
    const std::string opened = {'\xFF', '\xFD', '\x03'};  // the last of the client's opening
    const std::string purge = {'\xFF', '\xFA', ',', '\x0C', '\x01', '\xFF', '\xF0'};
    const TRow rows[] = {
        {"a connection in a full listen queue",
         [] {
             auto server = std::make_unique<TScriptedServer>(nullptr, 0);
             server->FillQueue();
             return server;
         }},
        {"a silent RFC 2217 server", [] { return std::make_unique<TScriptedServer>(); }},
        {"a TLS handshake the server never answers", [] { return std::make_unique<TScriptedServer>(); }, "rfc2217+tls"},
        {"a purge that is never answered",
         [&] {
             return std::make_unique<TScriptedServer>(
                 [opened, purge](TScriptedServer& self, int iFd, const auto& stop) {
                     if (self.ReadUntil(iFd, opened, 5000, stop))
                         TScriptedServer::Send(iFd, TelnetYes());
                     self.ReadUntil(iFd, purge, 5000, stop);
                     while (!stop)
                         std::this_thread::sleep_for(std::chrono::milliseconds(20));
                 });
         }},
    };
    size_t before = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Name);
        const TServer server = r.Server();
        auto run = Update({"--port", server->Name(r.Scheme), "--yes", "--retries", "0"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto cancelled = std::chrono::steady_clock::now();
        run->Signal(SIGINT);
        const std::vector<std::string> lines = run->AllLines();
        EXPECT_EQ(run->Wait(), 20);
        // Each wait had seconds left of its own deadline (3 s, 10 s).
        EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::milliseconds(2000))
            << "ended at its deadline, not at the cancel";
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(Text(lines.back()), "Process cancelled!");
        const THistoryTable table = HistoryRecords();
        ASSERT_EQ(table.Runs.size(), before + 1);
        before = table.Runs.size();
        EXPECT_EQ(table.Runs.back().Error, 20);
        EXPECT_EQ(table.Runs.back().State, StateEnded);
    }
}

// kill -9 in the middle of programming: the history still knows the run,
// as interrupted, and never as a success.
TEST_F(Cli, AKilledRunIsRecordedAsInterrupted)
{
    StartSimulator({"--pace", "38400"});
    auto run = UpdateUnderWay({FPort});
    ASSERT_TRUE(run);
    run->Signal(SIGKILL);
    run->Wait();
    auto show = Update({"--history", "--json"});
    const std::vector<std::string> json = show->AllLines();
    EXPECT_EQ(show->Wait(), 0);
    std::string array;
    for (const auto& line : json)
        array += line;
    EXPECT_NE(array.find("\"state\":\"interrupted\""), std::string::npos) << array;
    EXPECT_EQ(array.find("\"exit\":0"), std::string::npos) << array;
    // The next step in every form, as the table shows it.
    EXPECT_NE(array.find("\"hint\":\"The run was cut off"), std::string::npos) << array;
    auto csv = Update({"--history", "--csv"});
    std::string cells;
    for (const auto& line : csv->AllLines())
        cells += line + "\n";
    EXPECT_EQ(csv->Wait(), 0);
    EXPECT_NE(cells.find("The run was cut off"), std::string::npos) << cells;
    auto table = Update({"--history"});
    const std::vector<std::string> rows = table->AllLines();
    EXPECT_EQ(table->Wait(), 0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[1].find("interrupted"), std::string::npos) << rows[1];
    EXPECT_NE(rows[1].find(FPort), std::string::npos) << rows[1];
}

// socket:// to an RFC 2217 port: the server's Telnet negotiation is
// recognised at the open, before the logger hears anything of it, with the
// scheme to use instead.
TEST_F(NetCli, AnRfc2217PortGivenAsASocketSaysToUseRfc2217)
{
    StartSimulator({"--verbose"});
    StartServer();
    const std::string name = "socket://127.0.0.1:" + std::to_string(FServer->Rfc2217Port());
    auto run = Update({"--port", name, "--yes", "--retries", "0"});
    run->AllLines();
    EXPECT_EQ(run->Wait(), 10);
    EXPECT_NE(
        UpdateErrors().find("hint: The server speaks Telnet with RFC 2217 port control (connect: it opened with a "
                            "Telnet negotiation): give this port as rfc2217://HOST:PORT."),
        std::string::npos)
        << UpdateErrors();
    EXPECT_EQ(SimulatorLog().find("rx "), std::string::npos) << "the logger heard nothing";
}

// The ser2net configurations a site copies start as they are shipped.
TEST(Ser2netConfigurations, TheShippedOnesStart)
{
    const std::string folder = std::string(KVT500_IMAGES_DIR) + "/../../packaging/ser2net/";
    for (const char* file : {"one-logger.yaml", "hub.yaml"}) {
        std::ifstream in(folder + file);
        std::stringstream text;
        text << in.rdbuf();
        // Free ports of our own instead of the site's 4001 to 4004.
        std::string config = text.str();
        std::vector<int> ports;
        const std::vector<int> free = FreeTcpPorts(4);
        for (const char* site : {"localhost,4001", "localhost,4002", "localhost,4003", "localhost,4004"})
            if (const size_t at = config.find(site); at != std::string::npos) {
                ports.push_back(free[ports.size()]);
                config.replace(at, std::strlen(site), "127.0.0.1," + std::to_string(ports.back()));
            }
        const fs::path copy = fs::path(::testing::TempDir()) / (std::string("kvt500-") + file);
        std::ofstream(copy) << config;
        TChildProcess server({"/usr/sbin/ser2net", "-n", "-u", "-c", copy.string(), "-P", copy.string() + ".pid"},
                             {{}, "", false});
        bool all = false;
        for (int i = 0; i < 100 && !all; ++i) {
            all = std::all_of(ports.begin(), ports.end(), [](int nPort) { return Listening(nPort); });
            if (!all)
                usleep(50'000);
        }
        EXPECT_TRUE(all) << file;
        EXPECT_FALSE(ports.empty()) << file;
        server.Signal(SIGKILL);
        server.Wait();
        fs::remove(copy);
    }
}

// rfc2217:// to a server port that speaks raw TCP: no answer to
// COM-PORT-OPTION ends the run at the open, with the way out.
TEST_F(NetCli, AServerWithoutRfc2217SaysToUseASocket)
{
    StartSimulator({});
    StartServer();
    // The scheme promises RFC 2217, but the number is that of the server's raw port, so the
    // negotiation gets no answer.
    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(FServer->RawPort());
    auto run = Update({"--port", name, "--yes", "--retries", "0"});
    run->AllLines();
    EXPECT_EQ(run->Wait(), 10);
    EXPECT_NE(
        UpdateErrors().find("hint: The server does not offer RFC 2217 port control (COM-PORT-OPTION: no answer in 3 "
                            "s): if the server's line is already set to 9600 8N1, use socket://HOST:PORT"),
        std::string::npos)
        << UpdateErrors();
}

// One logger on the desk, one at a site, in one command.
TEST_F(NetCli, ALocalAndARemotePortSideBySide)
{
    StartSimulator({"--count", "2", "--restart-delay", "1000"});
    std::string second;
    // StartSimulator has read only the first of the two names; the second is still waiting in the
    // simulator's output.
    ASSERT_TRUE(FSim->ReadLine(second, 10000));
    const std::string local = FPort;
    // StartServer uses FPort as its device, so the first port is saved and FPort is set to the
    // second. The server then takes one logger and leaves the other to the direct connection.
    FPort = second;
    StartServer();
    auto run = Update({"--port", local, "--port", FServer->RawName(), "--yes", "--json"});
    std::map<std::string, std::string> results;
    for (const auto& line : run->AllLines())
        if (JsonField(line, "event") == "result")
            results[JsonField(line, "port")] = JsonField(line, "exit");
    EXPECT_EQ(run->Wait(), 0) << UpdateErrors();
    EXPECT_EQ(results[local], "0");
    EXPECT_EQ(results[FServer->RawName()], "0");
}

// ---------------------------------------------------------------- history

// Each way a run ends leaves exactly one record that says it.
TEST_F(Cli, EveryRunEndLeavesOneRecord)
{
    struct TRow {
        const char* Name;
        std::vector<std::string> Simulator;
        std::vector<std::string> Args;
        bool Cancel;
        int Exit;
        const char* Logger;
        const char* Image;
        long Restarts;
    };
    const TRow rows[] = {
        {"success", {"--restart-delay", "500"}, {}, false, 0, "updated", "KVT500 V2.02", 0},
        {"not a KVT500", {"--app-class", "26113"}, {}, false, 40, "untouched", "none", 0},
        {"cancelled while programming", {"--pace", "38400"}, {}, true, 20, "bootloader", "none", 0},
        {"gave up", {"--drop-first", "100000000"}, {"--retries", "1"}, false, 30, "untouched", "none", 1},
    };
    size_t before = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Name);
        StartSimulator(r.Simulator);
        std::unique_ptr<TProcess> run;
        if (r.Cancel) {
            run = UpdateUnderWay({FPort});
            ASSERT_TRUE(run);
            run->Signal(SIGINT);
        } else {
            std::vector<std::string> args = {"--port", FPort, "--yes"};
            args.insert(args.end(), r.Args.begin(), r.Args.end());
            run = Update(args);
        }
        run->AllLines();
        EXPECT_EQ(run->Wait(), r.Exit);
        FSim->Terminate();
        const THistoryTable table = HistoryRecords();
        ASSERT_EQ(table.Runs.size(), before + 1) << "one record a run";
        before = table.Runs.size();
        const THistoryEntry& record = table.Runs.back();
        EXPECT_EQ(record.Port, FPort);
        EXPECT_EQ(record.State, StateEnded);
        EXPECT_EQ(record.Exit, r.Exit);
        EXPECT_EQ(record.Logger, r.Logger);
        EXPECT_EQ(record.Image, r.Image);
        EXPECT_EQ(record.Restarts, r.Restarts);
        EXPECT_FALSE(record.Declined);
        EXPECT_TRUE(std::regex_match(record.Time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
            << record.Time;
        EXPECT_FALSE(record.Computer.empty());
        EXPECT_FALSE(record.User.empty());
        EXPECT_EQ(record.Tool, KVT500_VERSION_TEXT);
    }
}

// Two commands with two ports each end at the same moment: four whole
// records.
TEST_F(Cli, TwoCommandsWithTwoPortsEachLoseNoRecord)
{
    StartSimulator({"--count", "4", "--restart-delay", "500"});
    std::vector<std::string> ports = {FPort};
    for (int i = 0; i < 3; ++i) {
        std::string port;
        ASSERT_TRUE(FSim->ReadLine(port, 10000));
        ports.push_back(port);
    }
    auto first = Update({"--port", ports[0], "--port", ports[1], "--yes", "--json"});
    auto second = Update({"--port", ports[2], "--port", ports[3], "--yes", "--json"});
    first->AllLines();
    second->AllLines();
    EXPECT_EQ(first->Wait(), 0);
    EXPECT_EQ(second->Wait(), 0);
    const THistoryTable table = HistoryRecords();
    EXPECT_TRUE(table.Warnings.empty());
    std::set<std::string> recorded;
    for (const auto& record : table.Runs)
        recorded.insert(record.Port);
    EXPECT_EQ(table.Runs.size(), 4u);
    EXPECT_EQ(recorded, std::set<std::string>(ports.begin(), ports.end()));
}

TEST_F(Cli, AHistoryThatCannotBeWrittenNeverFailsTheUpdate)
{
    std::ofstream(FConfig / "not-a-folder") << "x";
    // A folder cannot be made below a plain file, not even by root, so the history fails on any
    // machine, which removed permissions would not ensure.
    FStateHome = FConfig / "not-a-folder";
    StartSimulator({"--restart-delay", "500"});
    auto run = Update({"--port", FPort, "--yes"});
    std::vector<std::string> lines = run->AllLines();
    // The firmware is on the logger, so the exit code stays 0 and the trouble with the history is
    // just a warning on standard error.
    EXPECT_EQ(run->Wait(), 0);
    EXPECT_EQ(Text(lines.back()), "Update KVT500 V2.02 succesfully completed.");
    EXPECT_NE(UpdateErrors().find("warning: The update history could not be kept: the folder"), std::string::npos)
        << UpdateErrors();
}

// --history as a table, a JSON array and a CSV file; narrowed, and emptied.
TEST_F(Cli, HistoryInItsThreeFormsAndFilters)
{
    // Each simulator gets a pseudo-terminal of its own; the system may or
    // may not hand the second one the first one's name.
    std::vector<std::string> ports;
    for (const char* appClass : {"26119", "26113"}) {
        StartSimulator({"--app-class", appClass, "--restart-delay", "500"});
        ports.push_back(FPort);
        auto run = Update({"--port", FPort, "--yes"});
        run->AllLines();
        run->Wait();
        FSim->Terminate();
    }
    auto show = [this](std::vector<std::string> args) {
        args.insert(args.begin(), "--history");
        auto run = Update(args);
        std::vector<std::string> lines = run->AllLines();
        EXPECT_EQ(run->Wait(), 0) << UpdateErrors();
        return lines;
    };
    const std::vector<std::string> table = show({});
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].rfind("Time", 0), 0u) << table[0];
    EXPECT_NE(table[0].find("Image written"), std::string::npos);
    EXPECT_NE(table[1].find("KVT500 V2.02"), std::string::npos) << table[1];
    EXPECT_NE(table[2].find("failed: no update for this logger"), std::string::npos) << table[2];

    const std::vector<std::string> json = show({"--json"});
    std::string array;
    for (const auto& line : json)
        array += line;
    EXPECT_EQ(array.front(), '[');
    EXPECT_EQ(std::count(array.begin(), array.end(), '{'), 2) << array;
    EXPECT_NE(array.find(std::string("\"tool\":\"") + KVT500_VERSION_TEXT + "\""), std::string::npos)
        << "the records as stored: strings stay strings";

    const std::vector<std::string> csv = show({"--csv"});
    ASSERT_EQ(csv.size(), 3u);
    EXPECT_EQ(csv[0].rfind("\xEF\xBB\xBFtime,port,name,logger,image,exit,hint,state,skipped,", 0), 0u) << csv[0];
    const std::vector<std::string> semicolons = show({"--csv", "--csv-separator", ";"});
    ASSERT_EQ(semicolons.size(), 3u);
    EXPECT_EQ(semicolons[0].rfind("\xEF\xBB\xBFtime;port;name;logger;image;exit;", 0), 0u) << semicolons[0];
    EXPECT_EQ(std::count(semicolons[1].begin(), semicolons[1].end(), ';'),
              std::count(semicolons[0].begin(), semicolons[0].end(), ';'))
        << "every record has the header's columns: " << semicolons[1];

    EXPECT_EQ(show({"--since", "2999-01-01"}).size(), 0u);
    EXPECT_EQ(show({"--since", "01.01.2999"}).size(), 0u);
    EXPECT_EQ(show({"--since", "01.01.2000"}).size(), table.size());
    const auto runsOnFirstPort = static_cast<std::size_t>(std::count(ports.begin(), ports.end(), ports[0]));
    EXPECT_EQ(show({"--port", ports[0]}).size(), 1u + runsOnFirstPort);
    EXPECT_EQ(show({"--port", "/dev/ttyS9"}).size(), 0u);

    // A record cut short is skipped with a warning; the others show.
    std::ofstream(FStateHome / "kvt500_up_date" / "history.jsonl", std::ios::app) << "{\"time\":\"2026-";
    EXPECT_EQ(show({}).size(), 3u);
    EXPECT_NE(UpdateErrors().find("is incomplete (cut short by a crash"), std::string::npos) << UpdateErrors();

    auto clear = Update({"--history", "--clear", "--yes"});
    EXPECT_EQ(clear->Wait(), 0);
    EXPECT_TRUE(HistoryRecords().Runs.empty());
}

// ---------------------------------------------------------------- fleets

// Several loggers, each a simulator of its own with its own settings and
// log, reached through a ports file.
class Fleet : public Cli
{
protected:
    // Starts a logger; its port.
    std::string Logger(std::vector<std::string> args)
    {
        args.insert(args.begin(), KVT500_SIM_PATH);
        args.push_back("--verbose");
        const fs::path log = FConfig / ("logger" + std::to_string(FLoggers.size()) + ".err");
        FLoggers.push_back(std::make_unique<TProcess>(args, TProcess::TOptions{{}, log.string()}));
        FLogs.push_back(log);
        std::string port;
        EXPECT_TRUE(FLoggers.back()->ReadLine(port, 10000));
        return port;
    }
    std::string LoggerLog(size_t nLogger) const { return ReadAll(FLogs.at(nLogger)); }
    // What logger n received: how many frames and lines, and whether it was
    // told to switch to its bootloader.
    size_t Received(size_t nLogger) const
    {
        const std::string log = LoggerLog(nLogger);
        size_t n = 0;
        for (size_t at = log.find("rx "); at != std::string::npos; at = log.find("rx ", at + 1))
            ++n;
        return n;
    }
    bool ToldToSwitch(size_t nLogger) const { return LoggerLog(nLogger).find("rx frame cmdBoot") != std::string::npos; }
    fs::path PortsFile(const std::string& sText)
    {
        const fs::path path = FConfig / "ports.txt";
        std::ofstream(path, std::ios::binary) << sText;
        return path;
    }
    // The JSON result of each port, by port.
    static std::map<std::string, std::string> Results(const std::vector<std::string>& lines)
    {
        std::map<std::string, std::string> results;
        for (const auto& line : lines)
            if (JsonField(line, "event") == "result")
                results[JsonField(line, "port")] = line;
        return results;
    }
    std::vector<std::unique_ptr<TProcess>> FLoggers;
    std::vector<fs::path> FLogs;
};

// A ports file names each logger: the name stands wherever its port does,
// in the report, the summary, the JSON and the history.
TEST_F(Fleet, APortsFileNamesEachLoggerEverywhere)
{
    const std::string a = Logger({"--restart-delay", "300"});
    const std::string b = Logger({"--restart-delay", "300"});
    const std::string name = "Pump station 3 \xE2\x80\x93 M\xC3\xBChle";
    const fs::path file = PortsFile("\xEF\xBB\xBF# site north\r\n\r\n  " + a + "   " + name + "  \r\n" + b + "\r\n");
    auto run = Update({"--ports-from", file.string(), "--yes"});
    const std::vector<std::string> lines = run->AllLines();
    EXPECT_EQ(run->Wait(), 0) << UpdateErrors();
    const std::string shown = a + " (" + name + "): ";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(shown, 0) == 0; }))
        << "report lines start with the port and its name";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind(a + " (" + name + ")  ", 0) == 0 && l.find("KVT500 V2.02") != std::string::npos;
    })) << "the summary's row";

    auto json = Update({"--ports-from", file.string(), "--yes", "--json"});
    const std::vector<std::string> events = json->AllLines();
    EXPECT_EQ(json->Wait(), 0);
    for (const auto& e : events) {
        if (JsonField(e, "port") == a) {
            EXPECT_EQ(JsonField(e, "name"), name) << e;
        }
    }

    const THistoryTable table = HistoryRecords();
    ASSERT_EQ(table.Runs.size(), 4u);
    EXPECT_EQ(table.Runs[0].Name.empty() ? table.Runs[1].Name : table.Runs[0].Name, name);
    // The whole name, or a part of it as a pattern; a part alone names no logger.
    for (const std::string& asked : {name, std::string("pump STATION 3*")}) {
        auto found = Update({"--history", "--port", asked});
        const std::vector<std::string> rows = found->AllLines();
        EXPECT_EQ(found->Wait(), 0);
        EXPECT_EQ(rows.size(), 3u) << asked << ": the heading and the two runs of the named logger";
    }
    auto part = Update({"--history", "--port", "pump STATION 3"});
    EXPECT_TRUE(part->AllLines().empty());
    EXPECT_EQ(part->Wait(), 0);
}

// A ports file that cannot be used ends the command before anything is
// sent, naming the file and the line.
TEST_F(Fleet, ABadPortsFileEndsBeforeAnythingIsSent)
{
    const std::string a = Logger({});
    struct TRow {
        std::string Text;
        std::string Message;
    };
    const std::string file = (FConfig / "ports.txt").string();
    const TRow rows[] = {
        {a + " Station 1\nftp://logger:21 Station 2\n",
         file + ":2: ftp://logger:21: unknown scheme \"ftp://\": use rfc2217://, socket://, rfc2217+tls:// or "
                "socket+tls://"},
        {"# two names of one port\n" + a + "\n" + a + " again\n", file + ":3: " + a + " is the port of line 2 again"},
    };
    for (const auto& r : rows) {
        PortsFile(r.Text);
        auto run = Update({"--ports-from", file, "--yes"});
        run->AllLines();
        EXPECT_EQ(run->Wait(), 2);
        EXPECT_NE(UpdateErrors().find(r.Message), std::string::npos) << UpdateErrors();
    }
    auto missing = Update({"--ports-from", (FConfig / "none.txt").string(), "--yes"});
    missing->AllLines();
    EXPECT_EQ(missing->Wait(), 2);
    EXPECT_NE(UpdateErrors().find("none.txt: the ports file cannot be read"), std::string::npos);
    auto twice = Update({"--ports-from", PortsFile(a + "\n").string(), "--port", a, "--yes"});
    twice->AllLines();
    EXPECT_EQ(twice->Wait(), 2) << "a port in the file and given with --port";
    EXPECT_NE(UpdateErrors().find("--port " + a + " and " + file + ":1: " + a + " are the same port"),
              std::string::npos)
        << UpdateErrors();
    // The same port in two files: both places named.
    const std::string other = (FConfig / "other.txt").string();
    std::ofstream(other) << "# hall 2\n" << a << " Hall 2\n";
    auto across = Update({"--ports-from", file, "--ports-from", other, "--yes"});
    across->AllLines();
    EXPECT_EQ(across->Wait(), 2);
    EXPECT_NE(UpdateErrors().find(file + ":1: " + a + " and " + other + ":2: " + a + " are the same port"),
              std::string::npos)
        << UpdateErrors();
    EXPECT_EQ(Received(0), 0u) << "nothing reached the logger";
}

// --inventory asks each application who it is and never switches a logger
// to its bootloader: every logger goes on logging.
TEST_F(Fleet, AnInventoryNeverStopsALogger)
{
    const std::vector<std::pair<std::vector<std::string>, const char*>> loggers = {
        {{}, "older"},
        {{"--app-version", "0x0202"}, "current"},
        {{"--bootloader"}, "bootloader"},
        {{"--drop-first", "100000000"}, "silent"},
        {{"--app-class", "4660"}, "other"},
    };
    std::string text;
    std::vector<std::string> ports;
    for (const auto& [args, state] : loggers) {
        ports.push_back(Logger(args));
        text += ports.back() + " logger " + state + "\n";
    }
    // Two ports that never open: no device, and a server port where nothing listens.
    const std::vector<std::pair<std::string, const char*>> unopened = {
        {"/dev/ttyKVTnone" + std::to_string(getpid()), "no port"},
        {"socket://127.0.0.1:" + std::to_string(FreeTcpPort()), "refused"}};
    for (const auto& [port, state] : unopened)
        text += port + " logger " + state + "\n";
    const fs::path file = PortsFile(text);
    auto table = Update({"--ports-from", file.string(), "--inventory"});
    const std::vector<std::string> rows = table->AllLines();
    EXPECT_EQ(table->Wait(), 3) << "the silent logger did not answer";
    ASSERT_EQ(rows.size(), loggers.size() + unopened.size() + 1) << "a heading and a row a logger";
    EXPECT_EQ(rows[0].rfind("Port", 0), 0u);
    for (size_t i = 0; i < loggers.size(); ++i) {
        EXPECT_EQ(rows[i + 1].rfind(ports[i], 0), 0u) << rows[i + 1];
        EXPECT_NE(rows[i + 1].find(std::string("  ") + loggers[i].second), std::string::npos) << rows[i + 1];
    }
    for (size_t i = 0; i < unopened.size(); ++i) {
        const std::string& row = rows[loggers.size() + i + 1];
        EXPECT_NE(row.find(std::string("  ") + unopened[i].second + "  "), std::string::npos) << row;
        EXPECT_EQ(row.find("silent"), std::string::npos) << "a port that did not open is not a silent logger: " << row;
    }
    EXPECT_TRUE(std::regex_search(rows[1], std::regex(R"(KVT500 +V2\.01 +V2\.02 +older)"))) << rows[1];
    EXPECT_NE(rows[5].find("other (4660)"), std::string::npos) << "its class number stays: " << rows[5];

    auto json = Update({"--ports-from", file.string(), "--inventory", "--json"});
    std::string array;
    for (const auto& l : json->AllLines())
        array += l;
    EXPECT_EQ(json->Wait(), 3);
    for (const auto& [args, state] : loggers)
        EXPECT_NE(array.find(std::string("\"state\":\"") + state + "\""), std::string::npos) << state;
    for (const auto& [port, state] : unopened)
        EXPECT_NE(array.find(std::string("\"state\":\"") + state + "\""), std::string::npos) << state;
    // Both inventories are checks: kept, but apart from the updates.
    auto updates = Update({"--history"});
    EXPECT_TRUE(updates->AllLines().empty());
    EXPECT_EQ(updates->Wait(), 0);
    EXPECT_NE(UpdateErrors().find("No updates recorded"), std::string::npos) << UpdateErrors();
    auto checks = Update({"--history", "--checks", "--json"});
    std::string records;
    for (const auto& l : checks->AllLines())
        records += l;
    EXPECT_EQ(checks->Wait(), 0);
    size_t kept = 0;
    for (size_t at = records.find("\"check\":true"); at != std::string::npos;
         at = records.find("\"check\":true", at + 1))
        ++kept;
    EXPECT_EQ(kept, 2 * (loggers.size() + unopened.size())) << records;
    for (size_t i = 0; i < loggers.size(); ++i)
        EXPECT_FALSE(ToldToSwitch(i)) << "logger " << loggers[i].second << " was told to switch";
    EXPECT_GT(Received(0), 0u);
}

// --skip-current: a current logger is neither switched nor written, an
// older one is updated; a rerun of the same command skips both.
TEST_F(Fleet, SkipCurrentLeavesCurrentLoggersAloneAndARerunResumes)
{
    const std::string current = Logger({"--app-version", "0x0202", "--restart-delay", "300"});
    const std::string older = Logger({"--restart-delay", "300"});
    const fs::path file = PortsFile(current + " current one\n" + older + " older one\n");
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        auto run = Update({"--ports-from", file.string(), "--yes", "--json", "--skip-current"});
        const auto results = Results(run->AllLines());
        EXPECT_EQ(run->Wait(), 0);
        EXPECT_EQ(JsonField(results.at(current), "exit"), "0");
        EXPECT_EQ(JsonField(results.at(current), "skipped"), "current");
        EXPECT_EQ(JsonField(results.at(current), "logger"), "untouched");
        EXPECT_EQ(JsonField(results.at(older), "exit"), "0");
        EXPECT_EQ(JsonField(results.at(older), "skipped"), pass == 1 ? "" : "current");
    }
    EXPECT_FALSE(ToldToSwitch(0));
    EXPECT_EQ(LoggerLog(1).find("rx frame cmdBoot"), LoggerLog(1).rfind("rx frame cmdBoot"))
        << "the older logger was switched once, in the first run only";
    const THistoryTable table = HistoryRecords();
    ASSERT_EQ(table.Runs.size(), 4u);
    EXPECT_EQ(std::count_if(table.Runs.begin(), table.Runs.end(),
                            [](const THistoryEntry& e) { return e.Skipped == "current"; }),
              3);
    EXPECT_EQ(HistoryRow(table.Runs[0])[4], "current");
}

// --jobs 1 --max-failures 1 with the first of four failing: nothing else
// starts, each port not started ends with 5 and its record, the command
// with 4.
TEST_F(Fleet, TheThresholdStopsAWave)
{
    std::string text;
    std::vector<std::string> ports;
    for (int i = 0; i < 4; ++i) {
        // The first: a KVT500 that never switches to its bootloader.
        ports.push_back(Logger(i == 0 ? std::vector<std::string>{"--stay-in-app"}
                                      : std::vector<std::string>{"--restart-delay", "300"}));
        text += ports.back() + " logger " + std::to_string(i + 1) + "\n";
    }
    auto run =
        Update({"--ports-from", PortsFile(text).string(), "--yes", "--json", "--jobs", "1", "--max-failures", "1"});
    const auto results = Results(run->AllLines());
    EXPECT_EQ(run->Wait(), 4);
    EXPECT_EQ(JsonField(results.at(ports[0]), "exit"), "40");
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(JsonField(results.at(ports[i]), "exit"), "5") << i;
        EXPECT_EQ(JsonField(results.at(ports[i]), "text"), "Not started: 1 ports failed (--max-failures 1).");
        EXPECT_EQ(Received(static_cast<size_t>(i)), 0u) << "logger " << i + 1 << " heard nothing";
    }
    const THistoryTable table = HistoryRecords();
    ASSERT_EQ(table.Runs.size(), 4u) << "a record for every port";
    EXPECT_EQ(std::count_if(table.Runs.begin(), table.Runs.end(), [](const THistoryEntry& e) { return e.Exit == 5; }),
              3);
    // Afterwards, in every form: not started, never a failure.
    auto count = [&](const std::vector<std::string>& args, const std::string& sWhat) {
        auto shown = Update(args);
        const auto lines = shown->AllLines();
        EXPECT_EQ(shown->Wait(), 0);
        size_t n = 0;
        for (const auto& line : lines) {
            EXPECT_EQ(line.find("failed (error 0)"), std::string::npos) << line;
            for (size_t at = line.find(sWhat); at != std::string::npos; at = line.find(sWhat, at + 1))
                ++n;
        }
        return n;
    };
    EXPECT_EQ(count({"--history"}, "not started"), 3u);
    EXPECT_EQ(count({"--history", "--json"}, "\"not_started\":true"), 3u);
    EXPECT_EQ(count({"--history", "--csv", "--csv-separator", ","}, ",true,"), 3u) << "the not_started column";
}

// The process's limit of open files: the ports it cannot hold at once are
// not started, each with the limit named, and every port keeps its record.
TEST_F(Fleet, PortsPastTheLimitOfOpenFilesAreNotStarted)
{
    StartSimulator({"--count", "80", "--restart-delay", "300"});
    std::string text = FPort + "\n";
    for (int i = 1; i < 80; ++i) {
        std::string port;
        ASSERT_TRUE(FSim->ReadLine(port, 10000));
        text += port + "\n";
    }
    const fs::path file = PortsFile(text);
    TProcess run(
        {"/usr/bin/prlimit", "--nofile=64:64", KVT500_UPDATE_PATH, "--ports-from", file.string(), "--yes", "--json"},
        {{"XDG_CONFIG_HOME=" + FConfig.string(), "XDG_STATE_HOME=" + FStateHome.string()},
         (FConfig / "update.err").string()});
    const std::vector<std::string> lines = run.AllLines();
    EXPECT_EQ(run.Wait(), 3) << UpdateErrors();
    size_t done = 0, refused = 0;
    for (const auto& [port, result] : Results(lines)) {
        const std::string exit = JsonField(result, "exit");
        done += exit == "0";
        if (exit == "5") {
            ++refused;
            EXPECT_NE(JsonField(result, "text").find("this process may hold 64 open files (ulimit -n)"),
                      std::string::npos)
                << result;
        }
    }
    EXPECT_EQ(done, RunsThatFit(64));
    EXPECT_EQ(done + refused, 80u);
    const THistoryTable table = HistoryRecords();
    EXPECT_TRUE(table.Warnings.empty());
    EXPECT_EQ(table.Runs.size(), 80u) << "every port's record was kept";
}

// Sixty-four remote loggers from one ports file, one ser2net in front of
// them as at a site with a hub: every one is updated and recorded.
TEST_F(Fleet, SixtyFourRemoteLoggersFromOneFile)
{
    constexpr int Loggers = 64;
    StartSimulator({"--count", std::to_string(Loggers), "--restart-delay", "300"});
    std::vector<std::string> devices = {FPort};
    for (int i = 1; i < Loggers; ++i) {
        std::string port;
        ASSERT_TRUE(FSim->ReadLine(port, 10000));
        devices.push_back(port);
    }
    TSer2netHub hub(devices, FConfig.string());
    ASSERT_TRUE(hub.Started()) << hub.Log();
    std::string text = "# the hub at the north site\n";
    for (int i = 0; i < Loggers; ++i)
        text += hub.Rfc2217Name(static_cast<size_t>(i)) + " north logger " + std::to_string(i + 1) + "\n";
    auto run = Update({"--ports-from", PortsFile(text).string(), "--yes", "--json"});
    const auto results = Results(run->AllLines());
    EXPECT_EQ(run->Wait(), 0) << UpdateErrors();
    ASSERT_EQ(results.size(), static_cast<size_t>(Loggers));
    for (const auto& [port, result] : results)
        EXPECT_EQ(JsonField(result, "exit"), "0") << port << ": " << JsonField(result, "text");
    const THistoryTable table = HistoryRecords();
    EXPECT_EQ(table.Runs.size(), static_cast<size_t>(Loggers));
    hub.Kill();
}

// --quiet for a campaign of many loggers: no report lines, the notices,
// the summary and its totals.
TEST_F(Fleet, QuietShowsTheSummaryAndItsTotals)
{
    const std::string a = Logger({"--restart-delay", "300"});
    const std::string b = Logger({"--app-version", "0x0202"});
    const std::string c = Logger({"--app-class", "26113"});
    auto run = Update(
        {"--ports-from", PortsFile(a + "\n" + b + "\n" + c + "\n").string(), "--yes", "--quiet", "--skip-current"});
    const std::vector<std::string> lines = run->AllLines();
    EXPECT_EQ(run->Wait(), 3);
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find(" -> ") != std::string::npos;
    })) << "no report line";
    ASSERT_EQ(lines.size(), 5u) << "a heading, a row a port, the totals";
    // A KVT100 on the list is no failure of the campaign: counted apart, with the way out.
    EXPECT_TRUE(std::regex_match(lines.back(),
                                 std::regex(R"(Totals: 1 updated, 1 current, 0 failed, 0 cancelled, 0 not started, )"
                                            R"(1 not a KVT500 \(take it off the ports file\); \d+:\d\d)")))
        << lines.back();
    EXPECT_TRUE(std::regex_search(lines[3], std::regex(R"(KVT100 .*not a KVT500 \(40\) .*take it off the ports file)")))
        << lines[3];
    EXPECT_NE(UpdateErrors().find(c + ": Aborted because no update is available for this logger!"), std::string::npos)
        << "the notices still come";
}

// --campaign: a script finds its own records by the id it gave, whatever
// else ran beside it in the same minute.
TEST_F(Cli, ACampaignFindsItsOwnRecordsByItsId)
{
    StartSimulator({"--restart-delay", "300"});
    for (const char* id : {"wave-1", "", "wave-2"}) {
        std::vector<std::string> args = {"--port", FPort, "--yes"};
        if (*id)
            args.insert(args.end(), {"--campaign", id});
        auto run = Update(args);
        run->AllLines();
        ASSERT_EQ(run->Wait(), 0) << UpdateErrors();
    }
    auto mine = Update({"--history", "--json", "--campaign", "wave-1"});
    std::string records;
    for (const auto& l : mine->AllLines())
        records += l;
    EXPECT_EQ(mine->Wait(), 0);
    EXPECT_NE(records.find("\"campaign\":\"wave-1\""), std::string::npos) << records;
    EXPECT_EQ(records.find("wave-2"), std::string::npos) << records;
    EXPECT_EQ(std::count(records.begin(), records.end(), '{'), 1) << "one record of wave-1: " << records;
    auto all = Update({"--history"});
    EXPECT_EQ(all->AllLines().size(), 4u) << "the heading and all three runs";
    EXPECT_EQ(all->Wait(), 0);
}

// Into a file or a pipe, the report keeps one progress line in ten percent;
// --progress keeps them all.
TEST_F(Cli, IntoAPipeTheReportKeepsOneProgressLineInTenPercent)
{
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "--progress" : "the default");
        StartSimulator({"--restart-delay", "300"});
        std::vector<std::string> args = {"--port", FPort, "--yes"};
        if (all)
            args.push_back("--progress");
        auto run = Update(args);
        std::vector<int> percents;
        for (const auto& line : run->AllLines())
            if (const std::string text = Text(line); text.rfind("Progress ", 0) == 0)
                percents.push_back(std::stoi(text.substr(9)));
        EXPECT_EQ(run->Wait(), 0);
        ASSERT_FALSE(percents.empty());
        if (all) {
            EXPECT_GE(percents.size(), 90u) << "every percentage the run posted";
            continue;
        }
        ASSERT_EQ(percents.size(), 10u);
        for (size_t i = 0; i < percents.size(); ++i)
            EXPECT_EQ(percents[i] / 10, static_cast<int>(i)) << percents[i];
    }
}

// The JSON result says what was written and what the logger was, in the
// image's form, and how many lines went twice.
TEST_F(Cli, TheResultNamesTheImageTheVersionAndTheLinesSentAgain)
{
    StartSimulator({"--restart-delay", "300", "--wrong-echo", "5"});
    auto run = Update({"--port", FPort, "--yes", "--json"});
    std::string result;
    for (const auto& line : run->AllLines())
        if (JsonField(line, "event") == "result")
            result = line;
    EXPECT_EQ(run->Wait(), 0);
    EXPECT_EQ(JsonField(result, "image"), "KVT500 V2.02");
    EXPECT_EQ(JsonField(result, "logger_version"), "V2.01");
    EXPECT_EQ(JsonField(result, "lines_again"), "6") << "the first pass's six lines, written again in the second";
    const THistoryTable table = HistoryRecords();
    ASSERT_EQ(table.Runs.size(), 1u);
    EXPECT_EQ(table.Runs[0].LoggerVersion, "V2.01");
    EXPECT_EQ(table.Runs[0].LinesAgain, 6);
    // One name and one form per fact: the event says each as the run's record does.
    for (const auto& [name, value] : HistoryJsonFields(table.Runs[0], ResultEventFields()))
        EXPECT_NE(result.find("\"" + name + "\":" + value), std::string::npos)
            << name << " " << value << " in " << result;

    // docs/json-output.md names every field: the result event's in its row of
    // the events' table, the history record's in the history's table.
    const std::string doc = ReadAll(fs::path(KVT500_IMAGES_DIR) / "../../docs/json-output.md");
    const size_t row = doc.find("| `result` |");
    ASSERT_NE(row, std::string::npos);
    const std::string resultRow = doc.substr(row, doc.find('\n', row) - row);
    const std::regex key("\"([a-z_]+)\":");
    for (auto at = std::sregex_iterator(result.begin(), result.end(), key); at != std::sregex_iterator(); ++at) {
        const std::string name = (*at)[1];
        if (name != "time" && name != "event" && name != "port") {
            EXPECT_NE(resultRow.find("`" + name + "`"), std::string::npos) << "the result's " << name;
        }
    }
    const size_t history = doc.find("## The update history");
    ASSERT_NE(history, std::string::npos);
    for (const std::string& name : HistoryFieldNames())
        EXPECT_NE(doc.find("`" + name + "`", history), std::string::npos) << "the record's " << name;
}

// The description's table of error codes is the program's: every code with
// its name, the history's result as a run that ends with it is listed, and
// its exit status; no code the program does not know.
TEST(JsonDoc, TheErrorCodesAreTheProgramsOwn)
{
    const std::string doc = ReadAll(fs::path(KVT500_IMAGES_DIR) / "../../docs/json-output.md");
    const std::regex row(R"(\n\| (\d+) \| `(\w+)` \| ([^|]+) \| (\d+) \| [^|\n]+ \|)");
    std::set<int32_t> described;
    for (auto at = std::sregex_iterator(doc.begin(), doc.end(), row); at != std::sregex_iterator(); ++at) {
        const int32_t code = std::stoi((*at)[1]);
        SCOPED_TRACE(code);
        described.insert(code);
        const TErrorInfo* error = FindError(code);
        ASSERT_NE(error, nullptr) << "described, but not the program's";
        EXPECT_EQ((*at)[2], error->Name);
        EXPECT_EQ(std::stoi((*at)[4]), error->EndsWellWhenAsked ? 0 : code);
        // The record of a run that ended with it, as the run writes it.
        THistoryEntry e;
        e.State = StateEnded;
        e.Error = code;
        e.Exit = std::stoi((*at)[4]);
        e.InfoOnly = code == erInfoOnly;
        e.Skipped = code == erCurrent ? "current" : "";
        std::string result = (*at)[3];
        result.erase(result.find_last_not_of(' ') + 1);
        EXPECT_EQ(result, HistoryResult(e));
    }
    for (const TErrorInfo& error : ErrorTable())
        EXPECT_TRUE(described.count(error.Code)) << error.Name << " is not described";
}

}  // namespace
