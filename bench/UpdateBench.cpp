// Benchmarks of a whole update.
//
// WireUpdateImage5: image 5 against kvt500-sim --pace 9600 on a pseudo-terminal,
// through the termios layer, with real pauses. Prints the measured time, the
// limit that the wire and the mandated pauses set, and their ratio: how much
// the tool adds of its own, with the tool's turnaround per line (the echo's
// last byte in to the next line's first byte out: median and 99th
// percentile) and the number of repeated lines. Takes about three minutes.
//
// SeveralLoggersAtOnce: kvt500-update against four simulated loggers at 9600
// baud in one invocation, then against one alone: the ratio of the times
// (side by side should cost no more than one), the invocations' CPU time and
// peak memory, and the single update against its wire limit. Takes about six
// minutes.
//
// CostOfWaiting/N: kvt500-update against N loggers (1, 4, 16) at 9600 baud:
// the share of a core per logger, the wake-ups per hex line, the context
// switches and the peak memory. Takes about ten minutes for the three.
//
// NetworkUpdateImage5/RTT: image 5 over rfc2217:// through a real ser2net,
// set up as the shipped configurations are, in front of kvt500-sim --pace
// 9600, with RTT ms of round trip added by a
// delay proxy (0, 20, 100): the time against its limit (the wire, the
// pauses, and one round trip for each write), and the repeated lines. About
// three minutes each. NetworkUpdateImage5/RTT/1: the same over
// rfc2217+tls://, ser2net's TLS accepter with certificates made for the run,
// every check on: what the encryption costs beside the plain rows.
//
// SeveralRemoteLoggersAtOnce: four loggers, each behind its own ser2net, in
// one kvt500-update, then one alone: the ratio of the times. About six
// minutes.
//
// InProcessUpdate: the same update against the in-process simulator with the
// recording clock: the tool's own work per run, without wire and pauses.
#include "catalogue/uFWVersions.h"
#include "link/uHexRecord.h"
#include "link/uKvtProtocol.h"
#include "link/uNetPort.h"
#include "link/uTls.h"
#include "sim/uLoggerModel.h"
#include "sim/uSimPort.h"
#include "tests/child/uChildProcess.h"
#include "tests/child/uDelayLine.h"
#include "tests/child/uSer2net.h"
#include "tests/child/uTestPki.h"
#include "tests/kit/uWaitingSink.h"
#include "update/uKVT500CommThread.h"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using TSteady = std::chrono::steady_clock;

// What the tool does between two lines, seen at the port: when an echo was
// complete and when the next write began; a line written again right after
// itself is a repeat.
struct TLineTimes {
    std::vector<double> TurnaroundMs;
    int Repeats = 0;
    int Writes = 0;
    std::optional<TSteady::time_point> FirstLine;  // the first data line went out
    TSteady::time_point LastEcho;                  // the last echo was complete
};

class TTimedPort : public TSerialPort
{
public:
    TTimedPort(std::unique_ptr<TSerialPort> port, TLineTimes& times) : FPort(std::move(port)), FTimes(times) {}
    bool ClearCommError() override { return FPort->ClearCommError(); }
    bool PurgeComm() override { return FPort->PurgeComm(); }
    bool WriteFile(const uint8_t* pData, uint32_t nCount, uint32_t& nWritten) override
    {
        const auto now = TSteady::now();
        std::string line(reinterpret_cast<const char*>(pData), nCount);
        const bool isLine = nCount == static_cast<uint32_t>(HexLineLength(64));
        if (isLine && FEchoDone)
            FTimes.TurnaroundMs.push_back(std::chrono::duration<double, std::milli>(now - *FEchoDone).count());
        if (isLine && line == FLast)
            ++FTimes.Repeats;
        if (isLine && !FTimes.FirstLine)
            FTimes.FirstLine = now;
        FLast = std::move(line);
        FEchoDone.reset();
        ++FTimes.Writes;
        return FPort->WriteFile(pData, nCount, nWritten);
    }
    bool ReadFile(uint8_t* pData, uint32_t nCount, uint32_t& nRead) override
    {
        bool ok = FPort->ReadFile(pData, nCount, nRead);
        if (ok && nCount == static_cast<uint32_t>(HexLineLength(64)) && nRead == nCount)
            FTimes.LastEcho = *(FEchoDone = TSteady::now());
        return ok;
    }

private:
    std::unique_ptr<TSerialPort> FPort;
    TLineTimes& FTimes;
    std::string FLast;
    std::optional<TSteady::time_point> FEchoDone;
};

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// Wire time of n bytes at the link's rate, unrounded: the sum over a whole
// update would otherwise gain up to a millisecond a message.
double WireMs(long nBytes)
{
    return static_cast<double>(nBytes) * BitsPerByte * 1000.0 / BaudRate;
}

// Everything that crosses the line in an update of image 5 from a running
// application, and the pauses the procedure must make.
double LimitMs()
{
    const long frame = FrameBytes;
    const long query = HexLineLength(1);
    long dataLines = 0;
    for (int i = 0; i < GetImageLastLine(5); ++i)
        dataLines += GetImageLine(5, i).size() == static_cast<size_t>(HexLineLength(HexMaxDataBytes));
    long bytes = 2 * frame;                      // wake-up frames
    bytes += 2 * frame + frame + 2 * frame;      // cmdInfo, cmdBoot, cmdInfo
    bytes += query + HexLineLength(6);           // blIdentify
    bytes += query + HexLineLength(64);          // blReadBlock
    bytes += query + HexLineLength(1);           // blProgramStart
    bytes += dataLines * 2 * HexLineLength(64);  // data lines and echoes
    bytes += query + 2 * frame;                  // blProgramEnd, cmdInfo
    const double pauses = 2 * 100 + 1 + ProgramEndPauseMs + ApplicationStartPauseMs;
    return WireMs(bytes) + pauses;
}

void WireUpdateImage5(benchmark::State& state)
{
    for (auto _ : state) {
        TChildProcess sim({KVT500_SIM_PATH, "--pace", "9600", "--boot-delay", "0", "--restart-delay", "1500"});
        std::string path;
        if (!sim.ReadLine(path, 10000)) {
            state.SkipWithError("kvt500-sim did not start");
            return;
        }
        TWaitingSink sink;
        TLineTimes times;
        TPortOpener opener = [&times](const std::string& sName, int iBaud, const TCancelToken& cancel) -> TPortOpen {
            TPortOpen port = OpenComPort(sName, iBaud, cancel);
            if (!port)
                return port;
            return std::make_unique<TTimedPort>(port.Take(), times);
        };
        TLinkContext context = sink.Context(SystemClock(), opener);
        auto start = std::chrono::steady_clock::now();
        TKVT500CommThread::Create(context, 0, path);
        TNotifyPair final = sink.WaitFinal();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        sim.Terminate();
        if (final.Code != ntDone) {
            state.SkipWithError("the update failed");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        const double limit = LimitMs();
        state.counters["measured_s"] = ms / 1000.0;
        state.counters["limit_s"] = limit / 1000.0;
        state.counters["ratio"] = ms / limit;
        const double median = Percentile(times.TurnaroundMs, 0.5);
        const double p99 = Percentile(times.TurnaroundMs, 0.99);
        state.counters["turnaround_median_ms"] = median;
        state.counters["turnaround_p99_ms"] = p99;
        state.counters["repeated_lines"] = times.Repeats;
        std::printf("measured %.2f s, wire limit plus pauses %.2f s, ratio %.3f\n", ms / 1000.0, limit / 1000.0,
                    ms / limit);
        std::printf("turnaround per line: median %.3f ms, p99 %.3f ms over %zu lines; repeated lines %d\n", median, p99,
                    times.TurnaroundMs.size(), times.Repeats);
        if (times.FirstLine) {
            const double programming =
                std::chrono::duration<double, std::milli>(times.LastEcho - *times.FirstLine).count();
            const double lines = static_cast<double>(times.TurnaroundMs.size() + 1);
            std::printf("programming: %.2f s for %.0f lines, %.2f ms a line against %.2f ms on the wire\n",
                        programming / 1000.0, lines, programming / lines, WireMs(2 * HexLineLength(64)));
        }
    }
}

void NetworkUpdateImage5(benchmark::State& state)
{
    const int roundTripMs = static_cast<int>(state.range(0));
    const bool tls = state.range(1) == 1;
    for (auto _ : state) {
        TChildProcess sim({KVT500_SIM_PATH, "--pace", "9600", "--boot-delay", "0", "--restart-delay", "1500"});
        std::string path;
        char folder[] = "/tmp/kvt500-bench-XXXXXX";
        if (!sim.ReadLine(path, 10000) || !mkdtemp(folder)) {
            state.SkipWithError("kvt500-sim did not start");
            return;
        }
        std::unique_ptr<TTestPki> pki;
        std::unique_ptr<TSer2netProcess> server;
        int serverPort = 0;
        // The server as the shipped configurations set it up: tcp(nodelay),
        // one client at a time, chardelay off.
        std::string accepter = "telnet(rfc2217)";
        if (tls) {
            pki = std::make_unique<TTestPki>(folder);
            if (!pki->Made()) {
                state.SkipWithError(("certificates: " + pki->Error()).c_str());
                return;
            }
            accepter += ",ssl(key=" + pki->Key("server") + ",cert=" + pki->Cert("server") + ")";
        }
        auto stacks = std::make_unique<TSer2netStacks>(
            path, folder,
            std::vector<TSer2netStacks::TStack>{{accepter, "kickolduser: false\nchardelay: false", "tcp(nodelay)"}});
        serverPort = stacks->Port(0);
        server = std::move(stacks);
        if (!server->Started()) {
            state.SkipWithError("ser2net did not start");
            return;
        }
        TDelayProxy far(serverPort, roundTripMs);
        TWaitingSink sink;
        TLineTimes times;
        TTlsOptions tlsOptions;
        if (pki)
            tlsOptions.CaFile = pki->Ca();
        TPortOpener opener = [&times, &tlsOptions](const std::string& sName, int iBaud,
                                                   const TCancelToken& cancel) -> TPortOpen {
            TNetPortName name;
            ParseNetPortName(sName, name);
            TPortOpen port = OpenNetPort(name, iBaud, cancel, nullptr, &tlsOptions);
            if (!port)
                return port;
            return std::make_unique<TTimedPort>(port.Take(), times);
        };
        TLinkContext context = sink.Context(SystemClock(), opener);
        const auto start = TSteady::now();
        TKVT500CommThread::Create(
            context, 0, std::string(tls ? "rfc2217+tls" : "rfc2217") + "://127.0.0.1:" + std::to_string(far.Port()));
        const TNotifyPair final = sink.WaitFinal();
        const double ms = std::chrono::duration<double, std::milli>(TSteady::now() - start).count();
        server->Kill();
        sim.Terminate();
        std::filesystem::remove_all(folder);
        if (final.Code != ntDone) {
            state.SkipWithError("the update failed");
            return;
        }
        const double limit = LimitMs() + static_cast<double>(times.Writes) * roundTripMs;
        state.SetIterationTime(ms / 1000.0);
        state.counters["measured_s"] = ms / 1000.0;
        state.counters["limit_s"] = limit / 1000.0;
        state.counters["ratio"] = ms / limit;
        state.counters["repeated_lines"] = times.Repeats;
        std::printf(
            "%s, round trip %d ms: measured %.2f s, limit %.2f s (wire and pauses %.2f s, %d writes), ratio %.3f, "
            "repeated lines %d\n",
            tls ? "rfc2217+tls" : "rfc2217", roundTripMs, ms / 1000.0, limit / 1000.0, LimitMs() / 1000.0, times.Writes,
            ms / limit, times.Repeats);
    }
}

struct TInvocation {
    double Seconds = 0;
    double CpuSeconds = 0;
    long PeakKb = 0;
    long Waits = 0;      // voluntary context switches: each time a thread blocked and woke again
    long Preempted = 0;  // involuntary ones
    int Exit = -1;
};

// One kvt500-update over nLoggers simulated loggers of one kvt500-sim; with
// bRemote each behind a ser2net of its own, reached over rfc2217://.
TInvocation UpdateLoggers(int nLoggers, bool bRemote = false)
{
    TChildProcess sim({KVT500_SIM_PATH, "--count", std::to_string(nLoggers), "--pace", "9600", "--boot-delay", "0",
                       "--restart-delay", "1500"});
    std::vector<std::string> args = {KVT500_UPDATE_PATH, "--yes"};
    char config[] = "/tmp/kvt500-bench-XXXXXX";
    if (!mkdtemp(config))
        return {};
    std::vector<std::unique_ptr<TSer2net>> servers;
    for (int i = 0; i < nLoggers; ++i) {
        std::string port;
        if (!sim.ReadLine(port, 10000))
            return {};
        if (bRemote) {
            const std::string folder = std::string(config) + "/" + std::to_string(i);
            std::filesystem::create_directory(folder);
            servers.push_back(std::make_unique<TSer2net>(port, folder));
            if (!servers.back()->Started())
                return {};
            port = servers.back()->Rfc2217Name();
        }
        args.insert(args.end(), {"--port", port});
    }
    const auto start = TSteady::now();
    TChildProcess update(args, {{std::string("XDG_CONFIG_HOME=") + config}, "", false});
    rusage usage{};
    TInvocation result;
    result.Exit = update.Wait(&usage);
    result.Seconds = std::chrono::duration<double>(TSteady::now() - start).count();
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    result.CpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    result.PeakKb = usage.ru_maxrss;
    result.Waits = usage.ru_nvcsw;
    result.Preempted = usage.ru_nivcsw;
    for (auto& server : servers)
        server->Kill();
    sim.Terminate();
    std::filesystem::remove_all(config);
    return result;
}

void SeveralLoggersAtOnce(benchmark::State& state)
{
    for (auto _ : state) {
        const TInvocation four = UpdateLoggers(4);
        const TInvocation one = UpdateLoggers(1);
        if (four.Exit != 0 || one.Exit != 0) {
            state.SkipWithError("an update failed");
            return;
        }
        state.SetIterationTime(four.Seconds);
        const double limit = LimitMs() / 1000.0;
        state.counters["four_s"] = four.Seconds;
        state.counters["one_s"] = one.Seconds;
        state.counters["ratio_four_to_one"] = four.Seconds / one.Seconds;
        state.counters["ratio_one_to_wire"] = one.Seconds / limit;
        std::printf("four loggers at once: %.2f s, %.2f s CPU, peak %ld KB\n", four.Seconds, four.CpuSeconds,
                    four.PeakKb);
        std::printf("one logger alone:     %.2f s, %.2f s CPU, peak %ld KB\n", one.Seconds, one.CpuSeconds, one.PeakKb);
        std::printf("ratio four to one %.3f; one update against its wire limit (%.2f s) %.3f\n",
                    four.Seconds / one.Seconds, limit, one.Seconds / limit);
    }
}

// What the tool costs while it waits for the wire: one kvt500-update over
// 1, 4 and 16 loggers at 9600 baud. Per logger: the share of one core it
// takes (goal 0.2 % or less with 16 loggers), and its wake-ups per hex line
// (goal 4 or fewer), counted as the voluntary context switches of all its
// threads; with the invocation's peak memory.
void CostOfWaiting(benchmark::State& state)
{
    const int loggers = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const TInvocation run = UpdateLoggers(loggers);
        if (run.Exit != 0) {
            state.SkipWithError("an update failed");
            return;
        }
        state.SetIterationTime(run.Seconds);
        // Every line of image 5 that crosses the wire: programming start,
        // the data lines, programming end.
        const double lines = static_cast<double>(GetImageLastLine(5) + 2);
        const double corePercent = run.CpuSeconds / run.Seconds * 100.0 / loggers;
        const double wakesPerLine = static_cast<double>(run.Waits) / loggers / lines;
        state.counters["core_percent_per_logger"] = corePercent;
        state.counters["wakeups_per_line"] = wakesPerLine;
        std::printf(
            "%2d logger%s: %.2f s, %.2f s CPU (%.2f %% of a core per logger), %ld voluntary and %ld "
            "involuntary context switches (%.2f wake-ups per hex line), peak %ld KB\n",
            loggers, loggers == 1 ? " " : "s", run.Seconds, run.CpuSeconds, corePercent, run.Waits, run.Preempted,
            wakesPerLine, run.PeakKb);
    }
}

void InProcessUpdate(benchmark::State& state)
{
    for (auto _ : state) {
        TLoggerModel model(TLoggerConfig{});
        TRecordingClock clock;
        TWaitingSink sink;
        TLinkContext context = sink.Context(clock, SimPortOpener(model, clock));
        TKVT500CommThread::Create(context, 0, "SIM");
        if (sink.WaitFinal().Code != ntDone)
            state.SkipWithError("the update failed");
    }
}

}  // namespace

BENCHMARK(WireUpdateImage5)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(SeveralLoggersAtOnce)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(CostOfWaiting)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
void SeveralRemoteLoggersAtOnce(benchmark::State& state)
{
    for (auto _ : state) {
        const TInvocation four = UpdateLoggers(4, true);
        const TInvocation one = UpdateLoggers(1, true);
        if (four.Exit != 0 || one.Exit != 0) {
            state.SkipWithError("an update failed");
            return;
        }
        state.SetIterationTime(four.Seconds);
        state.counters["four_s"] = four.Seconds;
        state.counters["one_s"] = one.Seconds;
        state.counters["ratio_four_to_one"] = four.Seconds / one.Seconds;
        std::printf("four remote loggers at once: %.2f s; one alone: %.2f s; ratio %.3f\n", four.Seconds, one.Seconds,
                    four.Seconds / one.Seconds);
    }
}

// What a campaign of N remote loggers costs one kvt500-update: N paced
// loggers of one kvt500-sim behind one ser2net (a site's hub), a ports
// file of N lines. Per row: the wall time against one logger alone (goal
// 1.02 or less), the share of a core per logger (goal 0.1 % or less), the
// peak memory (goal 64 MB or less at 256), and the most descriptors and
// threads the process held; and the simulator's own CPU, which must leave
// it the pace of the wire.
struct TFleetRun {
    double Seconds = 0;
    double CpuSeconds = 0;
    long Wakeups = 0;  // the tool's voluntary context switches: each a wait that slept
    long PeakKb = 0;
    size_t PeakFiles = 0;
    size_t PeakThreads = 0;
    double SimulatorCpuSeconds = 0;
    int Exit = -1;
};

size_t CountEntries(const std::string& sFolder)
{
    std::error_code error;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(sFolder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++n;
    return n;
}

size_t ThreadsOf(pid_t nPid)
{
    std::ifstream status("/proc/" + std::to_string(nPid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return static_cast<size_t>(std::stoul(line.substr(8)));
    return 0;
}

// The cores a child starts on: it inherits the starting thread's set. With
// three cores or more the tool, the simulator and ser2net each get one of
// their own, so that each one's CPU time and wake-ups are its own; fewer
// cores leave the set alone.
class TOnCore
{
public:
    explicit TOnCore(int iCore)
    {
        if (sched_getaffinity(0, sizeof FBefore, &FBefore) != 0 || CPU_COUNT(&FBefore) < 3)
            return;
        int seen = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &FBefore) && seen++ == iCore) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                FPinned = sched_setaffinity(0, sizeof one, &one) == 0;
                break;
            }
    }
    ~TOnCore()
    {
        if (FPinned)
            sched_setaffinity(0, sizeof FBefore, &FBefore);
    }
    TOnCore(const TOnCore&) = delete;
    TOnCore& operator=(const TOnCore&) = delete;

private:
    cpu_set_t FBefore{};
    bool FPinned = false;
};

TFleetRun UpdateRemoteFleet(int nLoggers)
{
    TFleetRun result;
    char folder[] = "/tmp/kvt500-fleet-XXXXXX";
    if (!mkdtemp(folder))
        return result;
    std::optional<TOnCore> core(std::in_place, 1);
    TChildProcess sim({KVT500_SIM_PATH, "--count", std::to_string(nLoggers), "--pace", "9600", "--pace-chunk", "8",
                       "--boot-delay", "0", "--restart-delay", "1500"});
    std::vector<std::string> devices;
    for (int i = 0; i < nLoggers; ++i) {
        std::string port;
        if (!sim.ReadLine(port, 10000))
            return result;
        devices.push_back(port);
    }
    core.emplace(2);
    TSer2netHub hub(devices, folder);
    core.reset();
    if (!hub.Started())
        return result;
    const std::string ports = std::string(folder) + "/ports.txt";
    {
        std::ofstream out(ports);
        for (int i = 0; i < nLoggers; ++i)
            out << hub.Rfc2217Name(static_cast<size_t>(i)) << " logger " << i + 1 << "\n";
    }
    const auto start = TSteady::now();
    core.emplace(0);
    TChildProcess update(
        {KVT500_UPDATE_PATH, "--ports-from", ports, "--yes", "--json"},
        {{std::string("XDG_STATE_HOME=") + folder, std::string("XDG_CONFIG_HOME=") + folder}, "", false});
    core.reset();
    std::atomic<bool> done{false};
    std::thread watch([&] {
        const std::string fds = "/proc/" + std::to_string(update.Pid()) + "/fd";
        while (!done) {
            result.PeakFiles = std::max(result.PeakFiles, CountEntries(fds));
            result.PeakThreads = std::max(result.PeakThreads, ThreadsOf(update.Pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    rusage usage{};
    result.Exit = update.Wait(&usage);
    done = true;
    watch.join();
    result.Seconds = std::chrono::duration<double>(TSteady::now() - start).count();
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    result.CpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    result.Wakeups = usage.ru_nvcsw;
    result.PeakKb = usage.ru_maxrss;
    hub.Kill();
    sim.Signal(SIGTERM);
    rusage simUsage{};
    sim.Wait(&simUsage);
    result.SimulatorCpuSeconds = seconds(simUsage.ru_utime) + seconds(simUsage.ru_stime);
    std::filesystem::remove_all(folder);
    return result;
}

void RemoteFleet(benchmark::State& state)
{
    const int loggers = static_cast<int>(state.range(0));
    static TFleetRun alone;
    for (auto _ : state) {
        if (alone.Exit != 0)
            alone = UpdateRemoteFleet(1);
        const TFleetRun run = loggers == 1 ? alone : UpdateRemoteFleet(loggers);
        if (run.Exit != 0 || alone.Exit != 0) {
            state.SkipWithError("an update failed");
            return;
        }
        state.SetIterationTime(run.Seconds);
        const double corePercent = run.CpuSeconds / run.Seconds * 100.0 / loggers;
        // Every hex line of image 5 with its echo, and the bootloader's
        // queries and commands: the lines a logger's update exchanges.
        const double lines = static_cast<double>(GetImageLastLine(5) + 1 + 5);
        const double wakeupsPerLine = static_cast<double>(run.Wakeups) / (lines * loggers);
        state.counters["ratio_to_one"] = run.Seconds / alone.Seconds;
        state.counters["core_percent_per_logger"] = corePercent;
        state.counters["wakeups_per_line"] = wakeupsPerLine;
        state.counters["peak_mb"] = static_cast<double>(run.PeakKb) / 1024.0;
        std::printf(
            "%3d remote loggers: %.1f s (%.3f of one alone), %.3f %% of a core per logger, %.1f wake-ups per line, "
            "peak %.1f MB, %zu descriptors and %zu threads at most; the simulator used %.1f s of CPU\n",
            loggers, run.Seconds, run.Seconds / alone.Seconds, corePercent, wakeupsPerLine,
            static_cast<double>(run.PeakKb) / 1024.0, run.PeakFiles, run.PeakThreads, run.SimulatorCpuSeconds);
    }
}

// SiteLine/scheme/nodelay/RTT: a logger at a far site, behind a ser2net as
// a site runs it (its accepter with or without tcp(nodelay), that is with
// Nagle's rule on or off) at the end of a real delay line of RTT ms (two
// network namespaces; TCP sees the round trip on both ends). A firmware
// file of the first 40 data lines of image 5: its time against its limit
// (the wire, the pauses, one round trip for each write), and the lines
// sent again (each data line the logger received more than once).
// Needs root for the namespaces; skips with the reason without.
const int SiteLines = 40;

std::string ShortImageFile(const std::string& sFolder)
{
    std::ifstream in(std::string(KVT500_IMAGES_DIR) + "/uFW_KVT500_V2_02_PF12_PR30_BL3_0.hex");
    const std::string path = sFolder + "/short.hex";
    std::ofstream out(path);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        const bool data = line.rfind(":40", 0) == 0;
        if (!data || line.compare(3, 4, "03DF") == 0 || n++ < SiteLines)
            out << line << "\n";
    }
    return path;
}

// The wire and the pauses of an update from the file: as LimitMs, with
// SiteLines data lines and the vector-table line.
double ShortLimitMs()
{
    const long frame = FrameBytes;
    const long query = HexLineLength(1);
    long bytes = 2 * frame + 2 * frame + frame + 2 * frame;
    bytes += query + HexLineLength(6) + query + HexLineLength(64) + query + HexLineLength(1);
    bytes += (SiteLines + 1) * 2 * HexLineLength(64);
    bytes += query + 2 * frame;
    return WireMs(bytes) + 2 * 100 + 1 + ProgramEndPauseMs + ApplicationStartPauseMs;
}

void SiteLine(benchmark::State& state)
{
    const bool rfc2217 = state.range(0) == 1;
    const bool nodelay = state.range(1) == 1;
    const int roundTripMs = static_cast<int>(state.range(2));
    for (auto _ : state) {
        TDelayLine line(roundTripMs);
        if (!line.Ready()) {
            state.SkipWithError(line.Error().c_str());
            return;
        }
        char folder[] = "/tmp/kvt500-site-XXXXXX";
        if (!mkdtemp(folder))
            return;
        const std::string log = std::string(folder) + "/sim.err";
        TChildProcess sim(
            {KVT500_SIM_PATH, "--pace", "9600", "--boot-delay", "0", "--restart-delay", "1500", "--verbose"},
            {{}, log});
        std::string device;
        if (!sim.ReadLine(device, 10000))
            return;
        const int port = 4001;
        const std::string config = std::string(folder) + "/ser2net.yaml";
        std::ofstream(config) << "connection: &logger\n  accepter: " << (rfc2217 ? "telnet(rfc2217)," : "")
                              << (nodelay ? "tcp(nodelay)," : "tcp,") << line.SiteAddress() << "," << port
                              << "\n  connector: serialdev," << device << ",9600n81,local\n";
        TChildProcess server(
            line.AtSite({"/usr/sbin/ser2net", "-n", "-u", "-c", config, "-P", std::string(folder) + "/ser2net.pid"}),
            {{}, std::string(folder) + "/ser2net.log", false});
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const std::string configHome = std::string(folder) + "/config";
        std::filesystem::create_directories(configHome + "/Veloran");
        std::ofstream(configHome + "/Veloran/Kvt.conf") << "[General]\nintern=8209\n";
        const std::string name =
            std::string(rfc2217 ? "rfc2217://" : "socket://") + line.SiteAddress() + ":" + std::to_string(port);
        const auto start = TSteady::now();
        TChildProcess update(
            {KVT500_UPDATE_PATH, "--port", name, "--yes", "f:+", "--file", ShortImageFile(folder), "--retries", "0"},
            {{"XDG_CONFIG_HOME=" + configHome, std::string("XDG_STATE_HOME=") + folder}, "", false});
        const int exit = update.Wait();
        const double ms = std::chrono::duration<double, std::milli>(TSteady::now() - start).count();
        server.Signal(SIGKILL);
        server.Wait();
        sim.Terminate();
        std::ifstream in(log);
        std::map<std::string, int> received;
        const std::string mark = "rx line  data record type 0 at ";
        for (std::string l; std::getline(in, l);)
            if (const size_t at = l.find(mark); at != std::string::npos)
                ++received[l.substr(at + mark.size(), 6)];
        int again = 0;
        for (const auto& [address, count] : received)
            again += count - 1;
        std::filesystem::remove_all(folder);
        if (exit != 0) {
            state.SkipWithError("the update failed");
            return;
        }
        // Every write waits for its answer one round trip: frames, queries, lines.
        const int writes = 2 + 3 + 3 + (SiteLines + 1) + 2;
        const double limit = ShortLimitMs() + writes * roundTripMs;
        state.SetIterationTime(ms / 1000.0);
        state.counters["ratio"] = ms / limit;
        state.counters["lines_again"] = again;
        std::printf(
            "%-8s server %-8s round trip %3d ms: %.2f s against %.2f s, %.3f x the limit, %d lines sent "
            "again\n",
            rfc2217 ? "rfc2217" : "socket", nodelay ? "nodelay" : "Nagle", roundTripMs, ms / 1000.0, limit / 1000.0,
            ms / limit, again);
    }
}

BENCHMARK(NetworkUpdateImage5)
    ->Args({0, 0})
    ->Args({20, 0})
    ->Args({100, 0})
    ->Args({0, 1})
    ->Args({20, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(SiteLine)
    ->ArgsProduct({{1, 0}, {0, 1}, {0, 100, 500}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(RemoteFleet)->Arg(1)->Arg(16)->Arg(64)->Arg(256)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(SeveralRemoteLoggersAtOnce)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(InProcessUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
