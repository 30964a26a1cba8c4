#include "uCliOptions.h"

#include "uConsolePlatform.h"
#include "uSerialPort.h"

#include <getopt.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace
{

constexpr const char* ProgramVersion = KVT500_VERSION;
constexpr long MaxRetries = 1000000;

// {port} the port option's text, {list-ports} the port list's, {internal}
// where the internal mode is kept: each platform says it in its own terms.
// Filled in by UsageText, not by printf: mingw's runtime does not know
// positional arguments and printed them raw.
const char* const Usage = R"(Usage: kvt500-update [--port PATH]... [options] [switches]

Brings the firmware of a KVT500 data logger up to date over a serial port,
as the Update button of the window does.

Options:
  --port PATH     {port};
                  given more than once, the loggers on all of them are
                  updated side by side
  --all           update every USB serial port found (the list is shown
                  and confirmed first, or taken with --yes)
  --info-only     identify the logger and choose the image, write nothing
                  (internal mode, as the "Read info only" check box)
  --file PATH     update from a firmware file (internal mode with f:+ only);
                  the whole file is checked before the logger is touched
  --yes           answer Yes to the confirmation question
  --retries N     give up after N automatic restarts (default 5; 0: never)
  --json          JSON Lines on standard output instead of the report, one
                  object per event (docs/json-output.md)
  --list-ports    {list-ports}
  --overview      list the built-in firmware images and exit; with --file,
                  the file's header first
  -h, --help      this text
  -V, --version   the program's name and version

Switches (as for the window; the value is "+" or "-"):
  mf:+            format the measurement memory after the update (mf:- off)
  cc:-            do not compare the stored class      (internal mode only)
  cp:-            do not compare the platform          (internal mode only)
  cf:-            allow any application, not only KVT500 (internal mode only)
  f:+             allow updates from a firmware file   (internal mode only)

{internal}

Standard output carries the report, one time-stamped line per step; notices,
hints and the progress line go to standard error. With several ports each
line starts with its port, standard error shows one progress line per port,
and a summary table (port, logger, image written, result, time, hint) ends
the report. Ctrl-C (or SIGTERM, SIGHUP)
cancels the run; a second Ctrl-C or a SIGTERM quits at once, giving the
port back first (a closed terminal's hangups count once).

Exit status:
    0  the update succeeded (with --info-only: the logger was identified and
       an image chosen)
    1  the question was answered No, or a failure without a code
    2  wrong usage, a firmware file that cannot be loaded, or no --port and
       not exactly one USB serial port (--all: none); nothing was sent
    3  several ports: at least one of them did not succeed (each port's
       own code is in the summary and the JSON)
   10  the serial port is not ready (missing, in use, no permission)
   11  the serial port failed during the run
   20  cancelled (Ctrl-C, SIGTERM or SIGHUP; with several ports, all of
       them)
   30  the logger stayed silent through every automatic restart
   40  no update is available for this logger (it did not switch to its
       bootloader, or is not a KVT500)
   44  the logger's echo of a line kept failing through every restart
   45  the update was not successful (the logger's class after it is wrong)
   46  the logger transmitted an invalid answer
   47  no image fits the logger
   60  formatting the measurement memory failed
  130  a second Ctrl-C, or a SIGTERM after a first signal
)";

// Each switch is a known prefix and "+" or "-"; the internal-mode ones need
// that mode. The window ignores what it does not understand; a script that
// mistyped a switch must hear of it.
void CheckSwitch(const std::string& sArg, bool bInternal)
{
    const auto colon = sArg.find(':');
    std::string prefix = sArg.substr(0, colon);
    for (char& c : prefix)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string value = sArg.substr(colon + 1);
    static const char* const Known[] = {"mf", "cc", "cp", "cf", "f"};
    if (std::find(std::begin(Known), std::end(Known), prefix) == std::end(Known)) {
        if (prefix == "port")
            UsageError("unknown switch \"" + sArg + "\"; give the port with --port");
        UsageError("unknown switch \"" + sArg + "\"");
    }
    if (value != "+" && value != "-")
        UsageError("the switch \"" + sArg + "\" needs the value + or -");
    if (prefix != "mf" && !bInternal)
        UsageError("the switch \"" + sArg + "\" needs the internal mode");
}

int ParseRetries(const char* sText)
{
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(sText, &end, 10);
    if (errno != 0 || end == sText || *end != '\0' || n < 0 || n > MaxRetries)
        UsageError(std::string("--retries needs a number from 0 to ") + std::to_string(MaxRetries) + ", not \"" +
                   sText + "\"");
    return static_cast<int>(n);
}

// A device and a link to it (/dev/serial/by-id/..., a relative path, COM8
// and \\.\COM8) are one logger: the second run would only find it taken.
void RefuseOnePortUnderTwoNames(const std::vector<std::string>& ports)
{
    std::vector<std::string> identities;
    for (const auto& port : ports)
        identities.push_back(PortIdentity(port));
    for (size_t i = 0; i < ports.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (identities[i] == identities[j])
                UsageError("--port " + ports[j] + " and --port " + ports[i] + " are the same port (" + identities[i] +
                           ")");
}

}  // namespace

std::string UsageText()
{
    std::string text = Usage;
    const std::pair<const char*, const char*> fields[] = {
        {"{port}", PortOptionHelp}, {"{list-ports}", ListPortsHelp}, {"{internal}", InternalModeHelp}};
    for (const auto& [field, value] : fields)
        if (const size_t at = text.find(field); at != std::string::npos)
            text.replace(at, std::strlen(field), value);
    return text;
}

[[noreturn]] void UsageError(const std::string& sMessage)
{
    Print(TStream::Error, "kvt500-update: %s\nTry kvt500-update --help\n", sMessage.c_str());
    std::exit(ExitUsage);
}

TCliOptions ParseCliOptions(int argc, char** argv, bool bInternal)
{
    enum {
        oPort = 256,
        oAll,
        oInfoOnly,
        oFile,
        oYes,
        oListPorts,
        oOverview,
        oRetries,
        oJson,
        oHelp = 'h',
        oVersion = 'V'
    };
    static const option options[] = {
        {"port", required_argument, nullptr, oPort},
        {"all", no_argument, nullptr, oAll},
        {"info-only", no_argument, nullptr, oInfoOnly},
        {"file", required_argument, nullptr, oFile},
        {"yes", no_argument, nullptr, oYes},
        {"retries", required_argument, nullptr, oRetries},
        {"json", no_argument, nullptr, oJson},
        {"list-ports", no_argument, nullptr, oListPorts},
        {"overview", no_argument, nullptr, oOverview},
        {"help", no_argument, nullptr, oHelp},
        {"version", no_argument, nullptr, oVersion},
        {nullptr, 0, nullptr, 0},
    };
    // "/?" is how Windows programs are asked for their help.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "/?") {
            Print(TStream::Output, "%s", UsageText().c_str());
            std::exit(0);
        }
    TCliOptions o;
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, ":hV", options, nullptr)) != -1) {
        switch (opt) {
        case oPort: {
            const std::string port = optarg;
            if (port.empty())
                UsageError("--port needs a value");
            // Two runs on one port would fight over it.
            if (std::find(o.Ports.begin(), o.Ports.end(), port) != o.Ports.end())
                UsageError("--port " + port + " is given twice");
            o.Ports.push_back(port);
            break;
        }
        case oAll:
            o.All = true;
            break;
        case oInfoOnly:
            o.InfoOnly = true;
            break;
        case oFile:
            if (!o.File.empty())
                UsageError("--file is given twice");
            o.File = optarg;
            if (o.File.empty())
                UsageError("--file needs a value");
            break;
        case oYes:
            o.Yes = true;
            break;
        case oRetries:
            o.Retries = ParseRetries(optarg);
            break;
        case oJson:
            o.Json = true;
            break;
        case oListPorts:
            o.ListPorts = true;
            break;
        case oOverview:
            o.Overview = true;
            break;
        case oHelp:
            Print(TStream::Output, "%s", UsageText().c_str());
            std::exit(0);
        case oVersion:
            Print(TStream::Output, "kvt500-update %s\n", ProgramVersion);
            std::exit(0);
        case ':':
            UsageError(std::string(argv[optind - 1]) + " needs a value");
        default:
            UsageError(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (o.All && !o.Ports.empty())
        UsageError("--all and --port exclude each other");
    RefuseOnePortUnderTwoNames(o.Ports);
    // The switches are the arguments that are not options, as on the window's command line.
    o.Switches = {argv[0]};
    for (int i = optind; i < argc; ++i) {
        std::string a = argv[i];
        if (a.find(':') == std::string::npos)
            UsageError("unexpected argument \"" + a + "\"");
        CheckSwitch(a, bInternal);
        o.Switches.push_back(a);
    }
    return o;
}
