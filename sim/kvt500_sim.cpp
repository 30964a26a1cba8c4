// kvt500-sim: a simulated KVT500 logger on a pseudo-terminal. Prints the
// terminal's path on its first line, then serves until SIGINT or SIGTERM.
#include "uLoggerModel.h"
#include "uProcess.h"
#include "uWireSchedule.h"

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

int StopPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    const char c = 'x';
    [[maybe_unused]] ssize_t n = write(StopPipe[1], &c, 1);
}

struct TOptions {
    TLoggerConfig Logger;
    int Pace = 0;
    int EchoDelayMs = 0;  // the logger's own time before it answers
    int LatencyMs = 0;    // a USB adapter holding the answer back
    bool Verbose = false;
    std::string FlashOut;
    int Count = 1;  // loggers, one pseudo-terminal each
};

const char* const Usage = R"(Usage: kvt500-sim [options]

A simulated KVT500 data logger on a pseudo-terminal. The first line of output
is the terminal's path (give it to kvt500-update --port or the window's
Comport box); the simulator serves until it gets SIGINT or SIGTERM.

  --count N             N loggers alike, one terminal each, their paths one
                        a line (default 1)

The logger:
  --app-class N         class of the running application (default 26119, KVT500)
  --app-version N       version word of the application (default 0x0201)
  --bootloader          start in the bootloader instead of the application
  --generation N        bootloader generation 1, 2 or 3 (default 3)
  --bl-version N        version word of the bootloader (default 0)
  --platform N          platform code (default 12)
  --print N             print code (default 30)
  --info N              info word (default 0)
  --stored-class N      class of the stored application in memory (default 26119)
  --class-after N       class of the application after an update (default 26119)
  --boot-delay MS       cmdBoot until the bootloader answers (default 150)
  --restart-delay MS    end of programming until the application answers (default 1500)

Faults (reproducible from their values and --seed):
  --seed N              seed of the fault generator (default 1)
  --drop-rate P         drop each answer with probability P
  --corrupt-rate P      corrupt one byte of each answer with probability P
  --short-rate P        send each answer one byte short with probability P
  --drop-first N        never send the first N answers (a large N: a silent logger)
  --wrong-echo K        echo data line K (0-based) of the first pass wrongly
  --wrong-echo-always   ... in every pass
  --stay-in-app         ignore cmdBoot: the application stays running
  --ready-at-poll N     a block reports ready at poll N; 0 never (default 1)
  --slow-block B        only block B is slow (default: every block)
  --vanish-after N      the port disappears after N received bytes

Transport:
  --pace BAUD           every byte takes its wire time at BAUD, 8N1, both ways,
                        each at its place from the start of its line
  --echo-delay MS       the logger's own time before each echo and answer
  --latency MS          an adapter's delay on each answer (added to the above)
  --verbose             log every decoded frame and line to standard error
  --flash-out FILE      on exit, write the programmed flash as Intel HEX
                        (with --count, FILE.1, FILE.2, ...)
  --help                this text

Numbers may be decimal or 0x-prefixed hexadecimal.
)";

long Number(const char* sText, const char* sOption)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(sText, &end, 0);
    if (errno != 0 || end == sText || *end != '\0') {
        std::fprintf(stderr, "kvt500-sim: %s needs a number, not \"%s\"\n", sOption, sText);
        std::exit(2);
    }
    return v;
}

double Rate(const char* sText, const char* sOption)
{
    char* end = nullptr;
    double v = std::strtod(sText, &end);
    if (end == sText || *end != '\0' || v < 0 || v > 1) {
        std::fprintf(stderr, "kvt500-sim: %s needs a probability from 0 to 1, not \"%s\"\n", sOption, sText);
        std::exit(2);
    }
    return v;
}

TOptions ParseOptions(int argc, char** argv)
{
    enum {
        oAppClass = 256,
        oAppVersion,
        oBootloader,
        oGeneration,
        oBlVersion,
        oPlatform,
        oPrint,
        oInfo,
        oStoredClass,
        oClassAfter,
        oBootDelay,
        oRestartDelay,
        oSeed,
        oDropRate,
        oCorruptRate,
        oShortRate,
        oDropFirst,
        oWrongEcho,
        oWrongEchoAlways,
        oStayInApp,
        oReadyAtPoll,
        oSlowBlock,
        oVanishAfter,
        oPace,
        oEchoDelay,
        oLatency,
        oVerbose,
        oFlashOut,
        oCount,
        oHelp
    };
    static const option options[] = {
        {"app-class", required_argument, nullptr, oAppClass},
        {"app-version", required_argument, nullptr, oAppVersion},
        {"bootloader", no_argument, nullptr, oBootloader},
        {"generation", required_argument, nullptr, oGeneration},
        {"bl-version", required_argument, nullptr, oBlVersion},
        {"platform", required_argument, nullptr, oPlatform},
        {"print", required_argument, nullptr, oPrint},
        {"info", required_argument, nullptr, oInfo},
        {"stored-class", required_argument, nullptr, oStoredClass},
        {"class-after", required_argument, nullptr, oClassAfter},
        {"boot-delay", required_argument, nullptr, oBootDelay},
        {"restart-delay", required_argument, nullptr, oRestartDelay},
        {"seed", required_argument, nullptr, oSeed},
        {"drop-rate", required_argument, nullptr, oDropRate},
        {"corrupt-rate", required_argument, nullptr, oCorruptRate},
        {"short-rate", required_argument, nullptr, oShortRate},
        {"drop-first", required_argument, nullptr, oDropFirst},
        {"wrong-echo", required_argument, nullptr, oWrongEcho},
        {"wrong-echo-always", no_argument, nullptr, oWrongEchoAlways},
        {"stay-in-app", no_argument, nullptr, oStayInApp},
        {"ready-at-poll", required_argument, nullptr, oReadyAtPoll},
        {"slow-block", required_argument, nullptr, oSlowBlock},
        {"vanish-after", required_argument, nullptr, oVanishAfter},
        {"pace", required_argument, nullptr, oPace},
        {"echo-delay", required_argument, nullptr, oEchoDelay},
        {"latency", required_argument, nullptr, oLatency},
        {"verbose", no_argument, nullptr, oVerbose},
        {"flash-out", required_argument, nullptr, oFlashOut},
        {"count", required_argument, nullptr, oCount},
        {"help", no_argument, nullptr, oHelp},
        {nullptr, 0, nullptr, 0},
    };
    TOptions o;
    TLoggerConfig& c = o.Logger;
    int opt;
    while ((opt = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        const char* name = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        switch (opt) {
        case oAppClass:
            c.AppClass = static_cast<uint16_t>(Number(optarg, name));
            break;
        case oAppVersion:
            c.AppVersion = static_cast<uint16_t>(Number(optarg, name));
            break;
        case oBootloader:
            c.StartInBootloader = true;
            break;
        case oGeneration:
            c.Generation = static_cast<int>(Number(optarg, name));
            if (c.Generation < 1 || c.Generation > 3) {
                std::fprintf(stderr, "kvt500-sim: --generation is 1, 2 or 3\n");
                std::exit(2);
            }
            break;
        case oBlVersion:
            c.BlVersion = static_cast<uint16_t>(Number(optarg, name));
            break;
        case oPlatform:
            c.Platform = static_cast<uint16_t>(Number(optarg, name));
            break;
        case oPrint:
            c.Print = static_cast<uint16_t>(Number(optarg, name));
            break;
        case oInfo:
            c.Info = static_cast<uint16_t>(Number(optarg, name));
            break;
        case oStoredClass:
            c.StoredClass = static_cast<uint16_t>(Number(optarg, name));
            break;
        case oClassAfter:
            c.ClassAfterUpdate = static_cast<uint16_t>(Number(optarg, name));
            break;
        case oBootDelay:
            c.BootDelayMs = static_cast<int>(Number(optarg, name));
            break;
        case oRestartDelay:
            c.RestartDelayMs = static_cast<int>(Number(optarg, name));
            break;
        case oSeed:
            c.Seed = static_cast<uint32_t>(Number(optarg, name));
            break;
        case oDropRate:
            c.DropRate = Rate(optarg, name);
            break;
        case oCorruptRate:
            c.CorruptRate = Rate(optarg, name);
            break;
        case oShortRate:
            c.ShortRate = Rate(optarg, name);
            break;
        case oDropFirst:
            c.DropFirst = static_cast<int>(Number(optarg, name));
            break;
        case oWrongEcho:
            c.WrongEchoLine = static_cast<int>(Number(optarg, name));
            break;
        case oWrongEchoAlways:
            c.WrongEchoAlways = true;
            break;
        case oStayInApp:
            c.StayInApp = true;
            break;
        case oReadyAtPoll:
            c.ReadyAtPoll = static_cast<int>(Number(optarg, name));
            break;
        case oSlowBlock:
            c.SlowBlock = static_cast<int>(Number(optarg, name));
            break;
        case oVanishAfter:
            c.VanishAfterBytes = Number(optarg, name);
            break;
        case oPace:
            o.Pace = static_cast<int>(Number(optarg, name));
            break;
        case oEchoDelay:
            o.EchoDelayMs = static_cast<int>(Number(optarg, name));
            break;
        case oLatency:
            o.LatencyMs = static_cast<int>(Number(optarg, name));
            break;
        case oVerbose:
            o.Verbose = true;
            break;
        case oFlashOut:
            o.FlashOut = optarg;
            break;
        case oCount:
            o.Count = static_cast<int>(Number(optarg, name));
            if (o.Count < 1 || o.Count > 64) {
                std::fprintf(stderr, "kvt500-sim: --count is 1 to 64\n");
                std::exit(2);
            }
            break;
        case oHelp:
            std::fputs(Usage, stdout);
            std::exit(0);
        default:
            std::fputs("Try kvt500-sim --help\n", stderr);
            std::exit(2);
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "kvt500-sim: unexpected argument \"%s\"; try --help\n", argv[optind]);
        std::exit(2);
    }
    return o;
}

using TSteady = std::chrono::steady_clock;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(TSteady::now().time_since_epoch()).count();
}

class TPtyServer
{
public:
    // sTag starts each line of the log ("" for a single logger); sFlashOut
    // is where this logger's flash goes on exit.
    TPtyServer(const TOptions& options, std::string sTag, std::string sFlashOut)
        : FOptions(options),
          FModel(options.Logger),
          FTag(std::move(sTag)),
          FFlashOut(std::move(sFlashOut)),
          FByteTime(options.Pace > 0 ? std::chrono::nanoseconds(10'000'000'000LL / options.Pace)
                                     : std::chrono::nanoseconds(0)),
          FWire(FByteTime)
    {
    }

    bool Open()
    {
        FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0)
            return false;
        const char* name = ptsname(FMaster);
        if (name == nullptr)
            return false;
        FPath = name;
        // Holding the terminal side open keeps the line alive between two
        // runs of the tool and lets its settings be raw from the start.
        FSlave = open(FPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (FSlave < 0)
            return false;
        termios tio{};
        tcgetattr(FSlave, &tio);
        cfmakeraw(&tio);
        tcsetattr(FSlave, TCSANOW, &tio);
        fcntl(FMaster, F_SETFL, fcntl(FMaster, F_GETFL) | O_NONBLOCK);
        return true;
    }

    const std::string& Path() const { return FPath; }

    int Serve()
    {
        uint8_t buf[512];
        for (;;) {
            pollfd fds[2] = {{FMaster, POLLIN, 0}, {StopPipe[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return 1;
            }
            if (fds[1].revents)
                return 0;
            ssize_t n = read(FMaster, buf, sizeof buf);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return 1;
            Consume(buf, static_cast<size_t>(n));
            if (FModel.Vanished()) {
                std::fprintf(stderr, "kvt500-sim: %sthe port vanishes now\n", FTag.c_str());
                close(FMaster);
                close(FSlave);
                FMaster = FSlave = -1;
                return 0;
            }
        }
    }

    void Finish()
    {
        if (!FFlashOut.empty()) {
            std::ofstream out(FFlashOut, std::ios::binary);
            out << FModel.FlashAsHex();
            if (!out)
                std::fprintf(stderr, "kvt500-sim: could not write %s\n", FFlashOut.c_str());
        }
    }

private:
    void Consume(const uint8_t* pData, size_t nCount)
    {
        std::string out;
        size_t logged = FModel.Received().size();
        if (FByteTime.count() == 0) {
            FModel.Receive(pData, nCount, NowMs(), out);
        } else {
            // Each byte is taken only once its wire time has passed.
            for (size_t i = 0; i < nCount; ++i) {
                std::this_thread::sleep_until(FWire.Receive(TSteady::now()));
                FModel.Receive(pData + i, 1, NowMs(), out);
            }
        }
        const long noise = FModel.NoiseBytes();
        if (FOptions.Verbose)
            for (size_t i = logged; i < FModel.Received().size(); ++i)
                std::fprintf(stderr, "%srx %s\n", FTag.c_str(), TLoggerModel::Describe(FModel.Received()[i]).c_str());
        if (FOptions.Verbose && noise > FNoiseLogged) {
            std::fprintf(stderr, "%srx noise: %ld bytes outside any message\n", FTag.c_str(), noise - FNoiseLogged);
            FNoiseLogged = noise;
        }
        Send(out);
    }

    void Send(const std::string& sOut)
    {
        if (sOut.empty())
            return;
        if (FOptions.Verbose)
            std::fprintf(stderr, "%stx %zu bytes\n", FTag.c_str(), sOut.size());
        const int delayMs = FOptions.EchoDelayMs + FOptions.LatencyMs;
        const bool paced = FByteTime.count() != 0;
        if (delayMs > 0) {
            if (paced)
                FWire.Pause(std::chrono::milliseconds(delayMs));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        }
        std::vector<TSteady::time_point> due;
        if (paced)
            for (size_t i = 0; i < sOut.size(); ++i)
                due.push_back(FWire.Send(TSteady::now()));
        for (size_t i = 0; i < sOut.size();) {
            size_t chunk = sOut.size() - i;
            if (paced) {
                // A byte goes once it has crossed; bytes whose time a late
                // wake-up has passed as well go with it.
                std::this_thread::sleep_until(due[i]);
                const auto now = TSteady::now();
                chunk = 1;
                while (i + chunk < sOut.size() && due[i + chunk] <= now)
                    ++chunk;
            }
            ssize_t n = write(FMaster, sOut.data() + i, chunk);
            if (n > 0) {
                i += static_cast<size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd pfd{FMaster, POLLOUT, 0};
                poll(&pfd, 1, 100);
            } else {
                return;
            }
        }
    }

    TOptions FOptions;
    TLoggerModel FModel;
    std::string FTag;
    std::string FFlashOut;
    int FMaster = -1;
    int FSlave = -1;
    std::string FPath;
    std::chrono::nanoseconds FByteTime;
    TWireSchedule FWire;
    long FNoiseLogged = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    EnsureStandardDescriptors();
    TOptions options = ParseOptions(argc, argv);
    if (pipe2(StopPipe, O_CLOEXEC) != 0)
        return 1;
    struct sigaction sa {
    };
    sa.sa_handler = OnStopSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // Each logger serves on its own thread, so that one logger's pacing
    // never holds another's line.
    std::vector<std::unique_ptr<TPtyServer>> servers;
    for (int i = 1; i <= options.Count; ++i) {
        const bool several = options.Count > 1;
        std::string flashOut = options.FlashOut;
        if (several && !flashOut.empty())
            flashOut += "." + std::to_string(i);
        servers.push_back(
            std::make_unique<TPtyServer>(options, several ? "[" + std::to_string(i) + "] " : "", flashOut));
        if (!servers.back()->Open()) {
            std::fprintf(stderr, "kvt500-sim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
            return 1;
        }
    }
    for (const auto& server : servers)
        std::printf("%s\n", server->Path().c_str());
    std::fflush(stdout);
    std::vector<int> results(servers.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < servers.size(); ++i)
        threads.emplace_back([&, i] { results[i] = servers[i]->Serve(); });
    for (auto& t : threads)
        t.join();
    int rc = 0;
    for (size_t i = 0; i < servers.size(); ++i) {
        servers[i]->Finish();
        rc = std::max(rc, results[i]);
    }
    return rc;
}
