// kvt500-sim: a simulated KVT500 logger on a pseudo-terminal. Prints the
// terminal's path on its first line, then serves until SIGINT or SIGTERM.
#include "link/uProcess.h"
#include "sim/uLoggerModel.h"
#include "sim/uWireSchedule.h"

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

// The signal handler writes to one end and every server polls the other. Nobody reads the byte, so
// the pipe stays readable and a single signal stops all the serving threads.
int StopPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    // A signal handler may only call async-signal-safe functions; write is one of them.
    const char c = 'x';
    [[maybe_unused]] ssize_t n = write(StopPipe[1], &c, 1);
}

struct TOptions {
    TLoggerConfig Logger;
    int Pace = 0;
    int PaceChunk = 1;    // paced bytes sent together
    int EchoDelayMs = 0;  // the logger's own time before it answers
    int LatencyMs = 0;    // a USB adapter holding the answer back
    bool Verbose = false;
    std::string FlashOut;
    int Count = 1;  // loggers, one pseudo-terminal each
};

const char* const UsageHead = R"(Usage: kvt500-sim [options]

A simulated KVT500 data logger on a pseudo-terminal. The first line of output
is the terminal's path (give it to kvt500-update --port or the window's
Comport box); the simulator serves until it gets SIGINT or SIGTERM.
)";

const char* const UsageTail = R"(
Numbers may be decimal or 0x-prefixed hexadecimal.
)";

// Base 0 lets the prefix choose the number system: "0x0201" gives 513. errno is cleared first
// because strtol sets it on overflow but never resets it. Text without digits or with anything
// left over, such as "12ab", ends the program with status 2.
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

// Both ends of the range are accepted: 0 and 1 are valid probabilities.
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

// A number of the logger's kind, checked against its range.
template <typename T>
T NumberIn(const char* sText, const char* sOption, long nLow, long nHigh, const char* sRange)
{
    // The range is checked on the long, before the cast, so a value too large for T is refused
    // instead of being cut down to one that fits.
    const long v = Number(sText, sOption);
    if (v < nLow || v > nHigh) {
        std::fprintf(stderr, "kvt500-sim: %s is %s\n", sOption, sRange);
        std::exit(2);
    }
    return static_cast<T>(v);
}

uint16_t Word(const char* sText, const char* sOption)
{
    return static_cast<uint16_t>(Number(sText, sOption));
}

int Int(const char* sText, const char* sOption)
{
    return static_cast<int>(Number(sText, sOption));
}

// Every option once: its section of the help, its name and argument, its
// help text, and what it sets. The help and the getopt table are made from it.
struct TSimOption {
    // Only the first option of a section carries the heading; those after it leave it empty and
    // stand under the same one.
    const char* Section;  // the heading it stands under; "" for none
    const char* Long;
    const char* Argument;  // nullptr: none
    const char* Help;      // lines after the first are indented under it
    // nullptr marks the option that prints the help and ends the program. The others are lambdas
    // without captures, which is what lets them be plain function pointers.
    void (*Apply)(TOptions& o, const char* sArgument, const char* sName);
};

// The order here is the order of the help. An option's place in the table is also its getopt
// value, counted from FirstOptionValue, so entries can be moved or added without numbering
// anything.
const TSimOption SimOptions[] = {
    {"", "count", "N", "N loggers alike, one terminal each, their paths one\na line (default 1)",
     [](TOptions& o, const char* a, const char* n) { o.Count = NumberIn<int>(a, n, 1, 512, "1 to 512"); }},
    {"The logger:", "app-class", "N", "class of the running application (default 26119, KVT500)",
     [](TOptions& o, const char* a, const char* n) { o.Logger.AppClass = Word(a, n); }},
    {"", "app-version", "N", "version word of the application (default 0x0201)",
     [](TOptions& o, const char* a, const char* n) { o.Logger.AppVersion = Word(a, n); }},
    {"", "bootloader", nullptr, "start in the bootloader instead of the application",
     [](TOptions& o, const char*, const char*) { o.Logger.StartInBootloader = true; }},
    {"", "generation", "N", "bootloader generation 1, 2 or 3 (default 3)",
     [](TOptions& o, const char* a, const char* n) { o.Logger.Generation = NumberIn<int>(a, n, 1, 3, "1, 2 or 3"); }},
    {"", "bl-version", "N", "version word of the bootloader (default 0)",
     [](TOptions& o, const char* a, const char* n) { o.Logger.BlVersion = Word(a, n); }},
    {"", "platform", "N", "platform code (default 12)",
     [](TOptions& o, const char* a, const char* n) { o.Logger.Platform = Word(a, n); }},
    {"", "print", "N", "print code (default 30)",
     [](TOptions& o, const char* a, const char* n) { o.Logger.Print = Word(a, n); }},
    {"", "info", "N", "info word (default 0)",
     [](TOptions& o, const char* a, const char* n) { o.Logger.Info = Word(a, n); }},
    {"", "stored-class", "N", "class of the stored application in memory (default 26119)",
     [](TOptions& o, const char* a, const char* n) { o.Logger.StoredClass = Word(a, n); }},
    {"", "class-after", "N", "class of the application after an update (default 26119)",
     [](TOptions& o, const char* a, const char* n) { o.Logger.ClassAfterUpdate = Word(a, n); }},
    {"", "version-after", "N", "version word of the application after an update\n(default 0x0202)",
     [](TOptions& o, const char* a, const char* n) { o.Logger.VersionAfterUpdate = Word(a, n); }},
    {"", "boot-delay", "MS", "cmdBoot until the bootloader answers (default 150)",
     [](TOptions& o, const char* a, const char* n) { o.Logger.BootDelayMs = Int(a, n); }},
    {"", "restart-delay", "MS", "end of programming until the application answers (default 1500)",
     [](TOptions& o, const char* a, const char* n) { o.Logger.RestartDelayMs = Int(a, n); }},
    {"Faults (reproducible from their values and --seed):", "seed", "N", "seed of the fault generator (default 1)",
     [](TOptions& o, const char* a, const char* n) { o.Logger.Seed = static_cast<uint32_t>(Number(a, n)); }},
    {"", "drop-rate", "P", "drop each answer with probability P",
     [](TOptions& o, const char* a, const char* n) { o.Logger.DropRate = Rate(a, n); }},
    {"", "corrupt-rate", "P", "corrupt one byte of each answer with probability P",
     [](TOptions& o, const char* a, const char* n) { o.Logger.CorruptRate = Rate(a, n); }},
    {"", "short-rate", "P", "send each answer one byte short with probability P",
     [](TOptions& o, const char* a, const char* n) { o.Logger.ShortRate = Rate(a, n); }},
    {"", "drop-first", "N", "never send the first N answers (a large N: a silent logger)",
     [](TOptions& o, const char* a, const char* n) { o.Logger.DropFirst = Int(a, n); }},
    {"", "wrong-echo", "K", "echo data line K (0-based) of the first pass wrongly",
     [](TOptions& o, const char* a, const char* n) { o.Logger.WrongEchoLine = Int(a, n); }},
    {"", "wrong-echo-always", nullptr, "... in every pass",
     [](TOptions& o, const char*, const char*) { o.Logger.WrongEchoAlways = true; }},
    {"", "stay-in-app", nullptr, "ignore cmdBoot: the application stays running",
     [](TOptions& o, const char*, const char*) { o.Logger.StayInApp = true; }},
    {"", "ready-at-poll", "N", "a block reports ready at poll N; 0 never (default 1)",
     [](TOptions& o, const char* a, const char* n) { o.Logger.ReadyAtPoll = Int(a, n); }},
    {"", "slow-block", "B", "only block B is slow (default: every block)",
     [](TOptions& o, const char* a, const char* n) { o.Logger.SlowBlock = Int(a, n); }},
    {"", "vanish-after", "N", "the port disappears after N received bytes",
     [](TOptions& o, const char* a, const char* n) { o.Logger.VanishAfterBytes = Number(a, n); }},
    {"Transport:", "pace", "BAUD",
     "every byte takes its wire time at BAUD, 8N1, both ways,\neach at its place from the start of its line",
     [](TOptions& o, const char* a, const char* n) { o.Pace = Int(a, n); }},
    {"", "pace-chunk", "N",
     "with --pace, send N bytes together, the last on its time,\nas a USB adapter's packet (default 1)",
     [](TOptions& o, const char* a, const char* n) { o.PaceChunk = NumberIn<int>(a, n, 1, 64, "1 to 64"); }},
    {"", "echo-delay", "MS", "the logger's own time before each echo and answer",
     [](TOptions& o, const char* a, const char* n) { o.EchoDelayMs = Int(a, n); }},
    {"", "latency", "MS", "an adapter's delay on each answer (added to the above)",
     [](TOptions& o, const char* a, const char* n) { o.LatencyMs = Int(a, n); }},
    {"", "verbose", nullptr, "log every decoded frame and line to standard error",
     [](TOptions& o, const char*, const char*) { o.Verbose = true; }},
    {"", "flash-out", "FILE", "on exit, write the programmed flash as Intel HEX\n(with --count, FILE.1, FILE.2, ...)",
     [](TOptions& o, const char* a, const char*) { o.FlashOut = a; }},
    {"", "help", nullptr, "this text", nullptr},
};

constexpr size_t SimHelpColumn = 24;
// getopt_long's value of the first option: past every character it returns.
constexpr int FirstOptionValue = 256;

std::string UsageText()
{
    std::string text = UsageHead;
    for (const auto& d : SimOptions) {
        // The first option has no heading but still gets the empty line, which sets the list apart
        // from the introduction.
        if (d.Section[0] != '\0' || &d == &SimOptions[0])
            text += "\n" + std::string(d.Section) + (d.Section[0] ? "\n" : "");
        std::string names = std::string("  --") + d.Long + (d.Argument ? std::string(" ") + d.Argument : "");
        // Pads the names to the help column: "  --count N" has 11 characters and gets 13 spaces.
        // Names that reach the column or pass it get a single space, so they never run into the
        // help text.
        names.append(names.size() < SimHelpColumn ? SimHelpColumn - names.size() : 1, ' ');
        std::string help = d.Help;
        // Indents each further line of the help text. The search goes on behind the line break
        // just handled, or it would find the same one again.
        for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
            help.insert(at + 1, std::string(SimHelpColumn, ' '));
        text += names + help + "\n";
    }
    return text + UsageTail;
}

TOptions ParseOptions(int argc, char** argv)
{
    std::vector<option> options;
    for (const auto& d : SimOptions)
        options.push_back({d.Long, d.Argument ? required_argument : no_argument, nullptr,
                           FirstOptionValue + static_cast<int>(&d - SimOptions)});
    // getopt_long finds the end of the list by this entry of zeros.
    options.push_back({nullptr, 0, nullptr, 0});
    TOptions o;
    int opt;
    while ((opt = getopt_long(argc, argv, "", options.data(), nullptr)) != -1) {
        // For an unknown option or a missing argument getopt_long has printed its own message and
        // returns '?', which is 63 and gives the index -193. The check below sends that to the
        // hint.
        const int index = opt - FirstOptionValue;
        if (index < 0 || static_cast<size_t>(index) >= std::size(SimOptions)) {
            std::fputs("Try kvt500-sim --help\n", stderr);
            std::exit(2);
        }
        const TSimOption& d = SimOptions[index];
        if (!d.Apply) {
            std::fputs(UsageText().c_str(), stdout);
            std::exit(0);
        }
        // The option's own name: argv[optind - 1] is its value when given apart.
        d.Apply(o, optarg, ("--" + std::string(d.Long)).c_str());
    }
    // Whatever getopt_long left over is no option, and the simulator takes no plain arguments.
    if (optind < argc) {
        std::fprintf(stderr, "kvt500-sim: unexpected argument \"%s\"; try --help\n", argv[optind]);
        std::exit(2);
    }
    return o;
}

using TSteady = std::chrono::steady_clock;

// Milliseconds on the steady clock's own scale. NowMs goes through here too, so the model gets
// times of the same scale with and without pacing.
int64_t MsOf(TSteady::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

int64_t NowMs()
{
    return MsOf(TSteady::now());
}

// One logger model behind one pseudo-terminal. Open must succeed before Path and Serve are used;
// Serve blocks its thread until a stop, the vanishing of the port or a failure; Finish comes after
// Serve has returned, because it reads the model that Serve changes.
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
        // The terminal side can be opened only after grantpt and unlockpt. O_NOCTTY keeps the
        // terminal from becoming the simulator's controlling terminal.
        FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0)
            return false;
        // ptsname returns a buffer that its next call overwrites, so the name is copied into FPath
        // at once. main opens the servers one after another, before any thread runs.
        const char* name = ptsname(FMaster);
        if (name == nullptr)
            return false;
        FPath = name;
        // Holding the terminal side open keeps the line alive between two
        // runs of the tool and lets its settings be raw from the start.
        FSlave = open(FPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (FSlave < 0)
            return false;
        // Without raw mode the terminal would echo bytes, translate line ends and treat some
        // values as control characters, which would spoil a binary protocol.
        termios tio{};
        tcgetattr(FSlave, &tio);
        cfmakeraw(&tio);
        tcsetattr(FSlave, TCSANOW, &tio);
        // With a full buffer a write now returns EAGAIN instead of blocking, and Send relies on
        // that to wait for room.
        fcntl(FMaster, F_SETFL, fcntl(FMaster, F_GETFL) | O_NONBLOCK);
        return true;
    }

    const std::string& Path() const { return FPath; }

    // Returns 0 after a stop or when the port vanished as configured, 1 when poll or read failed.
    // main makes the exit status from these.
    int Serve()
    {
        uint8_t buf[512];
        for (;;) {
            pollfd fds[2] = {{FMaster, POLLIN, 0}, {StopPipe[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                // An interrupted poll is just repeated: the stop comes through the pipe, and the
                // signal may have been handled on another thread anyway.
                if (errno == EINTR)
                    continue;
                return 1;
            }
            // The stop is looked at before the data, so input that arrived together with it is not
            // answered any more.
            if (fds[1].revents)
                return 0;
            ssize_t n = read(FMaster, buf, sizeof buf);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return 1;
            Consume(buf, static_cast<size_t>(n));
            // Checked after Consume, so an answer that the model gave to these bytes has been sent
            // before the port goes.
            if (FModel.Vanished()) {
                std::fprintf(stderr, "kvt500-sim: %sthe port vanishes now\n", FTag.c_str());
                // Both sides are closed, since the simulator holds the terminal side open as well.
                // The program at the other end then sees a hangup, as from an adapter that was
                // pulled out.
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
            // A stream that failed to open ignores the output and stays failed, so the one test
            // below covers opening and writing.
            out << FModel.FlashAsHex();
            if (!out)
                std::fprintf(stderr, "kvt500-sim: could not write %s\n", FFlashOut.c_str());
        }
    }

private:
    void Consume(const uint8_t* pData, size_t nCount)
    {
        std::string out;
        // Remembers how many messages the model had, so that only those completed by this read are
        // logged.
        size_t logged = FModel.Received().size();
        if (FByteTime.count() == 0) {
            // Without pacing the whole read is handed over at once, with one time for all its
            // bytes.
            FModel.Receive(pData, nCount, NowMs(), out);
        } else {
            // Each byte is taken at the moment it has crossed the wire; no
            // thread waits for it: the answer is sent on the wire's time,
            // after the last byte it answers, whenever the bytes were read.
            const auto now = TSteady::now();
            for (size_t i = 0; i < nCount; ++i)
                FModel.Receive(pData + i, 1, MsOf(FWire.Receive(now)), out);
        }
        // The model counts noise over its whole life, so the log shows the difference: with 5
        // bytes logged before and 8 now, it reports 3.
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
        // The logger's own time and the adapter's delay are simply added, and they apply once to
        // each call with something to send, not to each byte.
        const int delayMs = FOptions.EchoDelayMs + FOptions.LatencyMs;
        const bool paced = FByteTime.count() != 0;
        if (delayMs > 0) {
            // With pacing the delay is entered into the wire schedule, and the due times taken
            // below come after it; without pacing there is no schedule, so the thread sleeps.
            if (paced)
                FWire.Pause(std::chrono::milliseconds(delayMs));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        }
        // All due times are fixed before the first byte goes, so a slow write does not push back
        // the bytes behind it. Without pacing the list stays empty and is not read.
        std::vector<TSteady::time_point> due;
        if (paced)
            for (size_t i = 0; i < sOut.size(); ++i)
                due.push_back(FWire.Send(TSteady::now()));
        for (size_t i = 0; i < sOut.size();) {
            // Unpaced, the chunk is all that is left. Paced with PaceChunk 16, an answer of 40
            // bytes waits for the times of bytes 15, 31 and 39 and goes out as 16, 16 and 8,
            // provided that each wake-up is on time.
            size_t chunk = sOut.size() - i;
            if (paced) {
                // Bytes go once they have crossed, FOptions.PaceChunk of them
                // together as an adapter's packet does, the last of them on
                // its time; bytes whose time a late wake-up has passed as
                // well go with them.
                chunk = std::min(sOut.size() - i, static_cast<size_t>(FOptions.PaceChunk));
                std::this_thread::sleep_until(due[i + chunk - 1]);
                const auto now = TSteady::now();
                while (i + chunk < sOut.size() && due[i + chunk] <= now)
                    ++chunk;
            }
            ssize_t n = write(FMaster, sOut.data() + i, chunk);
            if (n > 0) {
                // A write may take only part of the chunk; the next round starts at the first byte
                // not taken.
                i += static_cast<size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                // The terminal's buffer is full: wait up to 100 ms for room, then try the same
                // bytes again.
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
    // Both descriptors are -1 while not open, and again once the port has vanished.
    int FMaster = -1;
    int FSlave = -1;
    std::string FPath;
    // The time of one byte on the wire, 0 for no pacing. A byte in 8N1 takes 10 bits, so 115200
    // baud gives 10,000,000,000 / 115200 = 86805 ns. It must stay declared before FWire, whose
    // initializer reads it: members are initialized in the order of their declaration.
    std::chrono::nanoseconds FByteTime;
    TWireSchedule FWire;
    long FNoiseLogged = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    EnsureStandardDescriptors();
    TOptions options = ParseOptions(argc, argv);
    // The pipe has to exist before the handlers are installed, because the handler writes to it.
    if (pipe2(StopPipe, O_CLOEXEC) != 0)
        return 1;
    struct sigaction sa {
    };
    sa.sa_handler = OnStopSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A write to a pipe whose reader has gone then fails with an error instead of ending the
    // simulator.
    signal(SIGPIPE, SIG_IGN);

    // Each logger serves on its own thread, so that one logger's pacing
    // never holds another's line.
    std::vector<std::unique_ptr<TPtyServer>> servers;
    for (int i = 1; i <= options.Count; ++i) {
        // With several loggers each gets its own tag and file: with --count 3, "flash.hex" becomes
        // "flash.hex.1" to "flash.hex.3". A single logger keeps the name as given.
        const bool several = options.Count > 1;
        std::string flashOut = options.FlashOut;
        if (several && !flashOut.empty())
            flashOut += "." + std::to_string(i);
        servers.push_back(
            std::make_unique<TPtyServer>(options, several ? "[" + std::to_string(i) + "] " : "", flashOut));
        // Every terminal is opened before the first path is printed, so a failure here leaves no
        // paths on standard output.
        if (!servers.back()->Open()) {
            std::fprintf(stderr, "kvt500-sim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
            return 1;
        }
    }
    for (const auto& server : servers)
        std::printf("%s\n", server->Path().c_str());
    // Output into a pipe is buffered; without the flush a script waiting for the paths would not
    // get them while the simulator serves.
    std::fflush(stdout);
    // Sized before the threads start, so each thread writes its own element, nothing is moved
    // meanwhile and no lock is needed.
    std::vector<int> results(servers.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < servers.size(); ++i)
        threads.emplace_back([&, i] { results[i] = servers[i]->Serve(); });
    // Waits for every logger: one whose port has vanished or failed does not end the others.
    for (auto& t : threads)
        t.join();
    int rc = 0;
    // All threads have ended, so the models can be read here. The exit status is the highest
    // result, 1 as soon as one server failed.
    for (size_t i = 0; i < servers.size(); ++i) {
        servers[i]->Finish();
        rc = std::max(rc, results[i]);
    }
    return rc;
}
