/*
 * Turns the command line into a TCliOptions, or into a final text with an exit status, and makes
 * the help, the man page's option list and the completion words from the same table.
 * ParseCommandLine calls ParseOrThrow, which builds getopt's tables from Options, lets ApplyOption
 * act on each option found, refuses contradictions, reads the ports files and then takes the
 * arguments left over as switches. A refusal and a request for help leave the same way, by
 * throwing TParseEnd, which ParseCommandLine catches and hands back as a value. Parsing uses
 * getopt's process-wide variables (optind, opterr, optarg), so two parses must not run at the same
 * time.
 */
#include "cli/uCliOptions.h"

#include "cli/uConsolePlatform.h"
#include "run/campaign/uPortsFile.h"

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

// The build has to define KVT500_VERSION as a string literal; --version prints it after the
// program's name.
constexpr const char* ProgramVersion = KVT500_VERSION;
// A long, because it is compared with what strtol returns; small enough that ParseRetries can
// narrow an accepted value to int without loss.
constexpr long MaxRetries = 1000000;

// {port} the port option's text, {list-ports} the port list's, {internal}
// where the internal mode is kept, {cancel}, {cancelled} and {quit} what
// interrupts a run, {json-doc} where the JSON events are described: each
// platform says it in its own terms.
// Filled in by UsageText, not by printf: mingw's runtime does not know
// positional arguments and printed them raw.
const char* const UsageHead = R"(Usage: kvt500-update [--port PORT]... [options] [switches]

Brings the firmware of a KVT500 data logger up to date over a serial port,
as the Update button of the window does.

Options:
)";

// Every option once: its names, its argument, its line in --help and its
// entry in the man page. The help, the getopt table, the man page's option
// list and the completion's words are all made from here.
enum TOptionCode {
    // The codes start above every character value, so that a code returned by getopt_long cannot
    // be mistaken for a short letter, nor for the ':' and '?' by which getopt reports an error.
    oPort = 256,
    oPortsFrom,
    oAll,
    oInventory,
    oSkipCurrent,
    oJobs,
    oMaxFailures,
    oYes,
    oRetries,
    oJson,
    oQuiet,
    oProgress,
    oInfoOnly,
    oFile,
    oListPorts,
    oOverview,
    oHistory,
    oCsv,
    oCsvSeparator,
    oSince,
    oClear,
    oChecks,
    oCampaign,
    oTrace,
    oTlsCa,
    oTlsCert,
    oTlsKey,
    oTlsKeyPass,
    oHelp,
    oVersion
};

// A row either has Flag set, and is then finished by ApplyOption without further code, or leaves
// it null and needs a case in ApplyOption's switch. A Flag row must have no Argument, since the
// value would be dropped unread.
struct TOptionDef {
    TOptionCode Code;
    // Without the two dashes: getopt_long wants the bare name, and the help, the man page and the
    // completion each put the dashes on themselves.
    const char* Long;
    char Short;                         // 0: none
    const char* Argument;               // nullptr: none
    // May hold a field in braces such as {port}. OptionsHelp indents the lines before UsageText
    // fills the fields in, so a field's text of several lines has to bring its own indentation.
    const char* Help;                   // lines after the first are indented under it
    // Copied into the page as it stands, so a line that begins with a dot is a roff request, and
    // an option name in it needs its dashes escaped.
    const char* Man;                    // roff
    bool TCliOptions::*Flag = nullptr;  // what a plain option sets
};

// The order of the rows is the order in the help, the man page and the completion; parsing looks
// rows up by value and does not depend on it. A new row without a Flag also needs its case in
// ApplyOption: without one, its default branch accepts the option and does nothing.
const TOptionDef Options[] = {
    {oPort, "port", 0, "PORT", "{port};\ngiven more than once, the loggers on all of them are\nupdated side by side",
     R"(The logger's serial port, for example
.I /dev/ttyUSB0
(or
.I COM5
on Windows), or a logger behind a network serial server:
.BI rfc2217:// HOST : PORT
or
.BI socket:// HOST : PORT
(see NETWORK PORTS). Without it the one USB serial port found is used; with none or
several the command exits with 2 and lists them. Given more than once, the
loggers on all the ports are updated side by side in one process: one
question for all, each port with its own restarts and outcome, each report
line starting with its port, one progress line per port, and a summary
table (port, logger, image written, result, time, hint) at the end.)"},
    {oPortsFrom, "ports-from", 0, "FILE",
     "the ports of FILE, one a line, each with a label for the\nrest of the line (\"#\" starts a comment; - reads\n"
     "standard input); more than once, and with --port",
     R"(The ports of
.IR FILE ,
one a line: the port, then for the rest of the line a label of your own
(a site, a logger's name) that is shown wherever the port is, and kept in
the history. A line that begins with
.B #
is a comment; blank lines, blanks around a line, CRLF line ends and a UTF\-8
byte\-order mark are fine.
.B \-
reads standard input. Given more than once, and together with
.BR \-\-port ,
the ports of all come together. A bad line (a port name that is wrong, a
port given twice under any of its names) ends the command with exit 2 before
anything is sent, naming the file and the line.)"},
    {oAll, "all", 0, nullptr,
     "update every USB serial port found (the list is shown\nand confirmed first, or taken with --yes)",
     R"(Update the loggers on every USB serial port found, side by side; the list is
shown and confirmed first (or taken with \-\-yes). None found: exit 2.)",
     &TCliOptions::All},
    {oInventory, "inventory", 0, nullptr,
     "ask each logger's application who it is, never switching\nit to its bootloader: a table of port, name, class,\n"
     "version, the newest image's version and the state\n(current, older, bootloader, silent, other)",
     R"(Ask each logger's running application who it is (one
.B cmdInfo
a logger), and never send the command that switches it to its bootloader,
so that every logger goes on logging. One row a logger: port, name, class,
version, the newest version this run could write for that class, and its
state:
.B current
(at or above it),
.B older
(below it; whether an image fits its platform is known only in its
bootloader),
.B bootloader
(it waits in its bootloader and needs an update),
.B silent
(no answer) or
.B other
(not a KVT500). Where this computer's history knows the platform and print
of an older logger from an earlier run on the same port, the row names the
image an update would write. A table, or with
.B \-\-json
a JSON array, with
.B \-\-csv
a CSV file. Exit 0 when every logger answered, 3 otherwise.)",
     &TCliOptions::Inventory},
    {oSkipCurrent, "skip-current", 0, nullptr,
     "leave a logger alone whose application is at or above\nthe newest image this run could write (a rerun of a\n"
     "broken campaign skips what it updated)",
     R"(Leave a logger alone whose running application is at or above the newest
version this run could write for its class: it is neither switched to its
bootloader nor written, and its result is exit 0 with
.B skipped
.BR current .
Decided from the application's answer alone; when in doubt, it is updated.
Rerunning a broken campaign with it skips what was updated.)",
     &TCliOptions::SkipCurrent},
    {oJobs, "jobs", 'j', "N", "at most N updates at once; the others wait their turn in\nthe order given",
     R"(At most
.I N
updates at once; the other ports wait their turn, in the order given.)"},
    {oMaxFailures, "max-failures", 0, "N",
     "once N ports have failed, start no further one (those at\nwork finish); each port not started ends with 5, the\n"
     "command with 4",
     R"(Once
.I N
ports have failed, start no further port; the ports at work finish. Each
port that was not started ends with 5 (not started) and a record in the
history; the command ends with 4.)"},
    {oYes, "yes", 0, nullptr, "answer Yes to the confirmation question",
     R"(Answer Yes to the confirmation question. Without a terminal to ask, the
command refuses to run without it.)",
     &TCliOptions::Yes},
    {oRetries, "retries", 0, "N", "give up after N automatic restarts (default 5; 0: never)",
     R"(Give up after
.I N
automatic restarts (default 5; 0 never gives up, as the window).)"},
    {oJson, "json", 0, nullptr,
     "JSON Lines on standard output instead of the report, one\nobject per event, described in\n{json-doc}",
     R"(Write JSON Lines on standard output instead of the report: one object per
event (report line, progress, notice, restart, result), each with an ISO 8601
time stamp. The schema is in /usr/share/doc/kvt500-update/json-output.md.gz.)",
     &TCliOptions::Json},
    {oQuiet, "quiet", 'q', nullptr,
     "no report lines: only notices, hints, the progress lines\nand, with several ports, the summary",
     R"(No report lines: only the notices and hints, the progress lines and, with
several ports, the summary table and its totals. For campaigns of many
loggers, whose reports would run to thousands of lines.)",
     &TCliOptions::Quiet},
    {oProgress, "progress", 0, nullptr,
     "every progress line of the report, also into a file or a\npipe (there, without it, one a tenth of the run)",
     R"(Every "Progress N%" line of the report, also where standard output is a
file or a pipe. Without it such a report keeps one progress line in ten
percent a run (0%, 10%, 20%, ...); a terminal shows them all.)",
     &TCliOptions::AllProgress},
    {oInfoOnly, "info-only", 0, nullptr,
     "identify the logger and choose the image, write nothing\n(internal mode, as the \"Read info only\" check box)",
     R"(Identify the logger and choose the image, write nothing (internal mode).)", &TCliOptions::InfoOnly},
    {oFile, "file", 0, "PATH",
     "update from a firmware file (internal mode with f:+ only);\nthe whole file is checked before the logger is "
     "touched",
     R"(Update from a firmware file (internal mode with
.BR f:+ ).
The whole file is checked before the logger is touched.)"},
    {oListPorts, "list-ports", 0, nullptr, "{list-ports}",
     R"(List the serial ports of USB serial converters with their USB IDs, maker,
product and serial number.)",
     &TCliOptions::ListPorts},
    {oOverview, "overview", 0, nullptr,
     "list the built-in firmware images and exit; with --file,\nthe file's header first",
     R"(List the built-in firmware images; with
.BR \-\-file ,
the file's header first.)",
     &TCliOptions::Overview},
    {oHistory, "history", 0, nullptr,
     "show the update history (newest last) and exit; with\n--json a JSON array, with --csv a CSV file",
     R"(Show the update history and exit: one line a run (time, port, logger, image
written, result, hint), newest last. With
.B \-\-json
a JSON array of the records, with
.B \-\-csv
a CSV file (UTF-8, a header row) that a spreadsheet opens as it is;
.B \-\-since
and
.B \-\-port
narrow it. See HISTORY.)",
     &TCliOptions::History},
    {oCsv, "csv", 0, nullptr, "with --history or --inventory: CSV instead of the table",
     R"(With \-\-history or \-\-inventory: a CSV file instead of the table.)", &TCliOptions::Csv},
    {oCsvSeparator, "csv-separator", 0, "SEP",
     "the CSV's separator: , or ; or tab (default: the\nseparator of the user's region)",
     R"(The separator of
.BR \-\-csv 's
fields:
.BR , ,
.B ;
or
.BR tab .
By default the list separator of the user's region on Windows, and
elsewhere
.B ;
where the locale writes numbers with a decimal comma,
.B ,
otherwise: a spreadsheet of that region opens the file in columns. A
script that reads the file gives it.)"},
    {oSince, "since", 0, "DATE", "with --history: only runs from DATE (2026-12-16, or\n17.12.2026) on",
     R"(With \-\-history: only the runs from
.I DATE
on (2026\-12\-16, or 2026\-12\-16T14:30, or the day first as
17.12.2026 or 17.12.2026 14:30), in the records' local time.)"},
    {oClear, "clear", 0, nullptr, "with --history: empty the history, after a question\n(or --yes)",
     R"(With \-\-history: empty the history, after a question (or with \-\-yes).)", &TCliOptions::Clear},
    {oChecks, "checks", 0, nullptr, "with --history: the inventory's checks as well as the\nupdates",
     R"(With \-\-history: list the checks that
.B \-\-inventory
made as well as the updates (without it, the updates alone).)",
     &TCliOptions::Checks},
    {oCampaign, "campaign", 0, "ID", "every record of this command carries ID; with --history:\nonly the records of ID",
     R"(Every record that this command leaves in the history carries
.I ID
(letters, digits and . _ : \- , at most 64); with \-\-history, only the
records of that
.I ID
are listed. A script or a playbook finds its own campaign's records by it,
whatever else ran at the same time.)"},
    {oTrace, "trace", 0, "FILE",
     "write every byte sent and received, with its time, and\neach open, purge and deadline to FILE, for support",
     R"(Write a trace of the link to
.IR FILE :
every byte sent to and received from each port with its time, what the
network server and the tool said to each other, each open, purge and read
deadline. For a site's problem that support is to look at; off by default.
The file is made readable by its owner only; a symbolic link, a pipe or a
device is refused.)"},
    {oTlsCa, "tls-ca", 0, "FILE",
     "ports over TLS: trust the CAs in FILE (PEM) instead of\nthis computer's trusted CAs; a self-signed server\n"
     "certificate is given here",
     R"(For ports over TLS: check the server's certificate against the CAs in
.I FILE
(PEM, one or more) instead of this computer's trusted CAs. A site whose
server has a self\-signed certificate gives that certificate here. There is
no way to switch the check off.)"},
    {oTlsCert, "tls-cert", 0, "FILE",
     "ports over TLS: present the client certificate in FILE\n(PEM, with its chain), with --tls-key; on "
     "Windows\nits key is RSA",
     R"(For ports over TLS: present the client certificate in
.I FILE
(PEM, with its chain) to a server that asks for one; goes with
.BR \-\-tls\-key .
The Windows build takes RSA keys (PKCS#8 or the traditional form,
encrypted or not), and no EC key yet.)"},
    {oTlsKey, "tls-key", 0, "FILE", "the private key of --tls-cert (PEM; a key that others\nmay read gets a warning)",
     R"(The private key of
.B \-\-tls\-cert
(PEM). A key file that others may read gets a warning. An encrypted key
needs
.BR \-\-tls\-key\-pass .)"},
    {oTlsKeyPass, "tls-key-pass", 0, "FILE",
     "the passphrase of an encrypted --tls-key: the first\nline of FILE (never asked for at the terminal)",
     R"(The passphrase of an encrypted
.BR \-\-tls\-key :
the first line of
.IR FILE .
It is never taken from the command line, nor asked for at the terminal: an
encrypted key without it ends the run at the open. A file that others may
read gets a warning.)"},
    {oHelp, "help", 'h', nullptr, "this text", R"(Show the options, switches and exit codes.)"},
    {oVersion, "version", 'V', nullptr, "the program's name and version", R"(Show the program's name and version.)"},
};

// The column where an option's help begins.
constexpr size_t HelpColumn = 18;

// Pads each option's names to HelpColumn and indents the further lines of its help to the same
// column. "  --port PORT" is 13 characters and gets 5 blanks; "  --max-failures N" is already 18
// and gets a single blank, so its first help line begins one column further right.
std::string OptionsHelp()
{
    std::string text;
    for (const auto& o : Options) {
        std::string names = "  ";
        if (o.Short)
            names += std::string("-") + o.Short + ", ";
        names += std::string("--") + o.Long;
        if (o.Argument)
            names += std::string(" ") + o.Argument;
        // Names that reach the column still get one blank, or they would run into the help text.
        names.append(names.size() < HelpColumn ? HelpColumn - names.size() : 1, ' ');
        std::string help = o.Help;
        // The search goes on behind the line break just handled; the inserted blanks contain none,
        // so the loop ends after the help's own breaks.
        for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
            help.insert(at + 1, std::string(HelpColumn, ' '));
        text += names + help + "\n";
    }
    return text;
}

// Kept by hand, unlike the option list: the switches named here have to agree with CheckSwitch,
// both in their prefixes and in which of them need the internal mode. The fields in braces are
// filled in by UsageText.
const char* const UsageTail = R"(
Switches (as for the window; the value is "+" or "-"):
  mf:+            format the measurement memory after the update (mf:- off)
  cc:-            do not compare the stored class      (internal mode only)
  cp:-            do not compare the platform          (internal mode only)
  cf:-            allow any application, not only KVT500 (internal mode only)
  f:+             allow updates from a firmware file   (internal mode only)

{internal}

Network ports: rfc2217://HOST:PORT drives the server's line as a local port
(9600 8N1, DTR and RTS) over RFC 2217; socket://HOST:PORT sends raw bytes on
the server's own line settings, which must be 9600 8N1. HOST is a name, an
IPv4 address or an IPv6 address in brackets. Neither protocol has a password
or encryption of its own: over a network that is not yours, use a server
that serves the port over TLS (ser2net's ssl accepter) and name it
rfc2217+tls://HOST:PORT or socket+tls://HOST:PORT. The server's certificate
is checked against this computer's trusted CAs (or --tls-ca) and must name
HOST; nothing switches the check off. Or reach the site through a VPN or an
SSH tunnel. The tool connects to no host but the one named.

Standard output carries the report, one time-stamped line per step; notices,
hints and the progress line go to standard error. With several ports each
line starts with its port, standard error shows one progress line per port,
and a summary table (port, logger, image written, result, time, hint) ends
the report. {cancel}

Exit status:
    0  the update succeeded (with --info-only: the logger was identified and
       an image chosen)
    1  the question was answered No, or a failure without a code
    2  wrong usage, a firmware file that cannot be loaded, or no --port and
       not exactly one USB serial port (--all: none); nothing was sent
    3  several ports: at least one of them did not succeed (each port's
       own code is in the summary and the JSON); --inventory: at least
       one logger did not answer
    4  --max-failures stopped the campaign: some ports were not started
    5  (a port's own code) not started: --max-failures stopped the
       campaign, or the process cannot open that many ports at once
   10  the serial port is not ready (missing, in use, no permission)
   11  the serial port failed during the run
   20  {cancelled}
   30  the logger stayed silent through every automatic restart
   40  no update is available for this logger (it did not switch to its
       bootloader, or is not a KVT500)
   44  the logger's echo of a line kept failing through every restart
   45  the update was not successful (the logger's class after it is wrong)
   46  the logger transmitted an invalid answer
   47  no image fits the logger
   60  formatting the measurement memory failed
  130  {quit}
)";

// How the parser stops: with the message of what is wrong (ExitUsage), or
// with a text that answers the command line (--help, --version: exit 0).
// Caught where parsing began and returned from there.
struct TParseEnd {
    // 0 when Text answers the command line, ExitUsage when it says what is wrong; main chooses by
    // it between standard output and UsageError.
    int Exit;
    // With exit 0 it is printed as it stands and so ends with its own line break; a refusal has
    // neither the program's name nor a line break, since UsageError adds both.
    std::string Text;
};

// Never returns, which is why the checks below need no else and no return after it. It throws
// rather than exits, so that the message reaches main through ParseCommandLine.
[[noreturn]] void Refuse(const std::string& sMessage)
{
    throw TParseEnd{ExitUsage, sMessage};
}

// Each switch is a known prefix and "+" or "-"; the internal-mode ones need
// that mode. The window ignores what it does not understand; a script that
// mistyped a switch must hear of it.
void CheckSwitch(const std::string& sArg, bool bInternal)
{
    // ParseOrThrow passes only arguments that contain a colon, so there is one to cut at. The
    // first one counts: "mf:+:" has the value "+:" and is refused.
    const auto colon = sArg.find(':');
    std::string prefix = sArg.substr(0, colon);
    // Only the copy used for the comparison is lowered: "MF:+" is accepted, and the session
    // receives it in the user's spelling.
    for (char& c : prefix)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string value = sArg.substr(colon + 1);
    static const char* const Known[] = {"mf", "cc", "cp", "cf", "f"};
    if (std::find(std::begin(Known), std::end(Known), prefix) == std::end(Known)) {
        // "port:COM5" has the form of a switch, so its message points to the option that does the
        // job.
        if (prefix == "port")
            Refuse("unknown switch \"" + sArg + "\"; give the port with --port");
        Refuse("unknown switch \"" + sArg + "\"");
    }
    if (value != "+" && value != "-")
        Refuse("the switch \"" + sArg + "\" needs the value + or -");
    // Checked last, so that a mistyped prefix or value is reported as such even outside the
    // internal mode. Of the known switches, mf alone is open to everyone.
    if (prefix != "mf" && !bInternal)
        Refuse("the switch \"" + sArg + "\" needs the internal mode");
}

// Accepts 0 to MaxRetries as a whole decimal number. "5x" is refused because strtol stops before
// the end, an empty text because it finds no digit; a leading blank or plus sign passes, since
// strtol skips them.
int ParseRetries(const char* sText)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number look bad.
    errno = 0;
    long n = std::strtol(sText, &end, 10);
    if (errno != 0 || end == sText || *end != '\0' || n < 0 || n > MaxRetries)
        Refuse(std::string("--retries needs a number from 0 to ") + std::to_string(MaxRetries) + ", not \"" + sText +
               "\"");
    return static_cast<int>(n);
}

// A count of ports: 1 or more.
size_t ParseCount(const char* sText, const char* sOption)
{
    // The same strtol checks as in ParseRetries, but from 1 on. Zero must not get through as a
    // count of jobs: TRuns::TakePart reads a Jobs of 0 as no --jobs given.
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(sText, &end, 10);
    if (errno != 0 || end == sText || *end != '\0' || n < 1 || n > 100000)
        Refuse(std::string(sOption) + " needs a number from 1 to 100000, not \"" + sText + "\"");
    return static_cast<size_t>(n);
}

// A device and a link to it (/dev/serial/by-id/..., a relative path, COM8
// and \\.\COM8) are one logger: the second run would only find it taken.
// where[i] says where ports[i] was given: "--port", or "FILE:LINE" of a ports file.
void RefuseOnePortUnderTwoNames(const std::vector<TPortName>& ports, const std::vector<std::string>& where)
{
    // The names are checked one by one before they are compared, so a name that is wrong in itself
    // is reported as that and not as a duplicate.
    for (const auto& port : ports) {
        // A network port name that cannot be reached as written is refused
        // before anything is sent.
        if (!port.Fault().empty())
            Refuse("--port " + port.Text() + ": " + port.Fault());
    }
    // Names a port by where it was given: "--port COM8" for one from the command line,
    // "sites.txt:3: COM8" for one from a ports file. It reads where at the port's own index, so
    // both vectors must have the same length and order.
    auto named = [&](size_t i) { return (where[i] == "--port" ? "--port " : where[i] + ": ") + ports[i].Text(); };
    // Compares each port with those before it, so the message names the earlier one first. AddPort
    // has already refused two --port options with the same text; what is left for this loop are
    // different spellings with one Key, and every repeat that involves a ports file.
    for (size_t i = 0; i < ports.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (ports[i].Key() == ports[j].Key())
                Refuse(named(j) + " and " + named(i) + " are the same port (" + ports[i].Key() + ")");
}

}  // namespace

// Joins the three parts first and fills in the fields afterwards, because some fields stand in the
// option table and others in the tail. Each field is replaced where it first occurs and nowhere
// else, so a field used twice would stay visible the second time.
std::string UsageText()
{
    std::string text = UsageHead + OptionsHelp() + UsageTail;
    // The closing brace belongs to the name, which keeps {cancel} from matching the start of
    // {cancelled}. The null value marks the one field whose text comes from a function call
    // instead of a constant.
    const std::pair<const char*, const char*> fields[] = {
        {"{port}", PortOptionHelp}, {"{list-ports}", ListPortsHelp},    {"{internal}", InternalModeHelp},
        {"{cancel}", CancelHelp},   {"{cancelled}", CancelledExitHelp}, {"{quit}", QuitExitHelp},
        {"{json-doc}", nullptr}};
    for (const auto& [field, value] : fields)
        if (const size_t at = text.find(field); at != std::string::npos)
            text.replace(at, std::strlen(field), value ? std::string(value) : JsonDocHelp());
    return text;
}

// Prints and returns the exit status, so that main can leave with a single return. Main also uses
// it for faults found after parsing, such as a trace file that cannot be used or --file without
// the internal mode.
int UsageError(const std::string& sMessage)
{
    Print(TStream::Error, "kvt500-update: %s\nTry kvt500-update --help\n", sMessage.c_str());
    return ExitUsage;
}

namespace
{

// What getopt_long returns for an option: its short letter, else its code.
int GetoptValue(const TOptionDef& d)
{
    // Used both to build getopt's table and to find the row again from what getopt returns; the
    // two must agree. --jobs gives 'j' whether it was typed long or short, while --port, which has
    // no letter, gives its code.
    return d.Short ? static_cast<int>(d.Short) : static_cast<int>(d.Code);
}

// Prints nothing itself: it ends the parse with exit 0, and main writes the text. Options before
// it have been checked by then, those after it are not looked at, so "--help --bogus" shows the
// help.
[[noreturn]] void PrintHelp()
{
    throw TParseEnd{0, UsageText()};
}

void AddPort(TCliOptions& o, const std::string& sPort)
{
    // getopt accepts an empty value, as in --port="", so it has to be refused here.
    if (sPort.empty())
        Refuse("--port needs a value");
    // Two runs on one port would fight over it.
    if (std::any_of(o.Ports.begin(), o.Ports.end(), [&sPort](const TPortName& p) { return p.Text() == sPort; }))
        Refuse("--port " + sPort + " is given twice");
    o.Ports.emplace_back(sPort);
}

// The options that name a file: never empty, each at most once (but --trace).
void SetFileOption(TCliOptions& o, const TOptionDef& def, const std::string& sFile)
{
    // The last branch stands for oTlsKeyPass. ApplyOption passes only the six file options;
    // another code sent here would overwrite the passphrase file's name.
    std::string& file = def.Code == oFile      ? o.File
                        : def.Code == oTrace   ? o.Trace
                        : def.Code == oTlsCa   ? o.Tls.CaFile
                        : def.Code == oTlsCert ? o.Tls.CertFile
                        : def.Code == oTlsKey  ? o.Tls.KeyFile
                                               : o.Tls.KeyPassFile;
    // A name that is not empty means that the option was given before. This holds because an empty
    // name is refused below and never stays behind as a first value.
    if (!file.empty() && def.Code != oTrace)  // a later --trace takes the place of an earlier one
        Refuse(std::string("--") + def.Long + " is given twice");
    file = sFile;
    if (file.empty())
        Refuse(std::string("--") + def.Long + (def.Code == oFile ? " needs a value" : " needs a file"));
}

// The options whose text must have a form: a date, an id, a separator.
void SetTextOption(TCliOptions& o, TOptionCode code, const std::string& sText)
{
    // Needs a case for each option that ApplyOption sends here, because default is taken to be
    // --csv-separator.
    switch (code) {
    case oSince:
        // Stores the uniform form and not the user's text: "17.12.2026 14:30" becomes
        // "2026-12-17T14:30". SinceDate reports a bad date by an empty string, which is also what
        // an option not given looks like, so it has to be refused at once.
        o.Since = SinceDate(sText);
        if (o.Since.empty())
            Refuse("--since needs a date as 2026-12-16, 2026-12-16T14:30 or 17.12.2026, not \"" + sText + "\"");
        break;
    case oCampaign:
        // Stored before it is checked, which does no harm: Refuse throws, and the half-filled
        // options are discarded with the parse.
        o.Campaign = sText;
        if (sText.empty() || sText.size() > 64 ||
            sText.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._:-") !=
                std::string::npos)
            Refuse("--campaign needs an ID of letters, digits and . _ : - (at most 64), not \"" + sText + "\"");
        break;
    default:  // oCsvSeparator
        // The value stays 0 when the option is not given; RefuseWhatDoesNotGoTogether relies on
        // that to tell whether it was.
        if (sText == "," || sText == ";")
            o.CsvSeparator = sText[0];
        else if (sText == "tab" || sText == "\t")
            o.CsvSeparator = '\t';
        else
            Refuse("--csv-separator needs , or ; or tab, not \"" + sText + "\"");
        break;
    }
}

// What one option given on the command line does to the options.
void ApplyOption(TCliOptions& o, const TOptionDef& def, const char* sArgument)
{
    // Plain options are done here by way of the table's pointer to member. sArgument is null for
    // them, so they must not reach the cases below, which read it.
    if (def.Flag) {
        o.*def.Flag = true;
        return;
    }
    switch (def.Code) {
    case oPort:
        AddPort(o, sArgument);
        break;
    case oFile:
    case oTrace:
    case oTlsCa:
    case oTlsCert:
    case oTlsKey:
    case oTlsKeyPass:
        SetFileOption(o, def, sArgument);
        break;
    case oSince:
    case oCampaign:
    case oCsvSeparator:
        SetTextOption(o, def.Code, sArgument);
        break;
    case oRetries:
        o.Retries = ParseRetries(sArgument);
        break;
    // Only noted here. ParseOrThrow reads the files once the whole command line is known, since
    // with --history they are not read at all.
    case oPortsFrom:
        if (std::string(sArgument).empty())
            Refuse("--ports-from needs a file");
        o.PortsFiles.push_back(sArgument);
        break;
    case oJobs:
        o.Jobs = ParseCount(sArgument, "--jobs");
        break;
    case oMaxFailures:
        o.MaxFailures = ParseCount(sArgument, "--max-failures");
        break;
    case oHelp:
        // Needs no break: PrintHelp throws.
        PrintHelp();
    case oVersion:
        throw TParseEnd{0, std::string("kvt500-update ") + ProgramVersion + "\n"};
    default:
        break;
    }
}

}  // namespace

namespace
{

// The number in all of sText, of nMin to nMax digits; -1 for anything else.
int Number(const std::string& sText, size_t nMin, size_t nMax)
{
    // The limit on the length also keeps the sum below from overflowing, as the callers ask for 4
    // digits at most. An empty text fails here as long as nMin is 1 or more.
    if (sText.size() < nMin || sText.size() > nMax)
        return -1;
    int n = 0;
    for (char c : sText) {
        // Digits and nothing else, so a sign or a blank that strtol would let through gives -1:
        // "+7" is no day.
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Gives one part more than there are separators, empty ones included: "12:" gives "12" and "", and
// an empty text gives one empty part. The callers can therefore check the form by the number of
// parts and leave empty ones to Number.
std::vector<std::string> Split(const std::string& sText, char cAt)
{
    std::vector<std::string> parts(1);
    for (char c : sText) {
        if (c == cAt)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

}  // namespace

// Brings both accepted forms to YYYY-MM-DD, with THH:MM or THH:MM:SS behind it if a time was
// given; returns an empty string for anything else. "7.1.2026 9:05" becomes "2026-01-07T09:05".
// The time is taken as written: a zone such as "14:30Z" is refused, because "30Z" is not two
// digits.
std::string SinceDate(const std::string& sText)
{
    // The first T or blank separates the date from the time. A text that begins with a blank
    // therefore has an empty date and is refused for its number of parts.
    const size_t cut = sText.find_first_of("T ");
    const std::string date = sText.substr(0, cut);
    const std::string time = cut == std::string::npos ? "" : sText.substr(cut + 1);
    int year = -1, month = -1, day = -1;
    // A dot anywhere in the date decides for the day-first form, and with it which separator,
    // which digit counts and which join to the time are expected. A mixture such as "2026-12.16"
    // then has the wrong number of parts.
    const bool dayFirst = date.find('.') != std::string::npos;
    const std::vector<std::string> d = Split(date, dayFirst ? '.' : '-');
    if (d.size() != 3)
        return "";
    if (dayFirst) {
        // The day-first form allows one digit for day and month, the ISO form below insists on
        // two, so "2026-1-7" is refused.
        day = Number(d[0], 1, 2), month = Number(d[1], 1, 2), year = Number(d[2], 4, 4);
    } else {
        year = Number(d[0], 4, 4), month = Number(d[1], 2, 2), day = Number(d[2], 2, 2);
    }
    // February has 29 here; the leap year test below takes that day away again where it does not
    // exist.
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The order matters: the month has to be known to lie in 1 to 12 before it is used as an
    // index. A -1 from Number fails one of these tests, so it needs no check of its own.
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > days[month - 1])
        return "";
    // 2000 is a leap year by the 400 rule, 2100 is not by the 100 rule, so 29.2.2100 is refused.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap)
        return "";
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    std::string since = text;
    // A date alone stays without a time; nothing such as T00:00 is added.
    if (cut == std::string::npos)
        return since;
    // The ISO form joins with T, the day-first form with a blank.
    if (sText[cut] != (dayFirst ? ' ' : 'T'))
        return "";
    // "14:30:" has three parts, the last of them empty, and fails below at Number.
    const std::vector<std::string> t = Split(time, ':');
    if (t.size() < 2 || t.size() > 3)
        return "";
    const int hour = Number(t[0], dayFirst ? 1 : 2, 2), minute = Number(t[1], 2, 2);
    // Where no seconds were given, the 0 only serves to pass the range check; the result then has
    // no seconds either.
    const int second = t.size() == 3 ? Number(t[2], 2, 2) : 0;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return "";
    // The padding gives a one-digit hour its zero, so every result has the same width up to the
    // minutes.
    std::snprintf(text, sizeof text, "T%02d:%02d", hour, minute);
    since += text;
    if (t.size() == 3) {
        std::snprintf(text, sizeof text, ":%02d", second);
        since += text;
    }
    return since;
}

namespace
{

// Options that each make sense, but not together.
void RefuseWhatDoesNotGoTogether(const TCliOptions& o)
{
    // --campaign is not among these: it also marks the records that an update or an inventory
    // leaves. This function runs after the whole command line has been read, so the order of the
    // options makes no difference.
    const bool historyOnly = !o.Since.empty() || o.Clear || o.Checks;
    if (historyOnly && !o.History)
        Refuse("--since, --checks and --clear go with --history");
    if (o.Csv && !o.History && !o.Inventory)
        Refuse("--csv goes with --history or --inventory");
    if (o.CsvSeparator && !o.Csv)
        Refuse("--csv-separator goes with --csv");
    // Looks at the files' names as well as at the ports, because the ports files have not been
    // read yet and o.Ports holds only what --port gave.
    if (o.All && (!o.Ports.empty() || !o.PortsFiles.empty()))
        Refuse("--all and --port or --ports-from exclude each other");
    if (o.Inventory && (o.SkipCurrent || o.InfoOnly))
        Refuse("--inventory switches nothing: --skip-current and --info-only do not go with it");
}

// The steps depend on their order. Contradictions are refused before a ports file is opened, and
// the switches come last, because only at the end of getopt's loop does optind show where the
// other arguments begin. Each failure throws TParseEnd.
TCliOptions ParseOrThrow(int argc, char** argv, bool bInternal)
{
    // "/?", "-?" and "/help" are how Windows programs are asked for their help.
    for (int i = 1; i < argc; ++i) {
        // Looked for before getopt runs, which would report "-?" as an unknown option and leave
        // the other two as stray arguments. It is found at any place on the command line, ahead of
        // whatever is wrong elsewhere.
        const std::string a = argv[i];
        if (a == "/?" || a == "-?" || a == "/help")
            PrintHelp();
    }
    std::vector<option> options;
    // The leading colon makes getopt return ':' for a missing value instead of the '?' of an
    // unknown option, so the two get different messages. With the present table the string becomes
    // ":j:qhV".
    std::string shorts = ":";
    for (const auto& d : Options) {
        options.push_back({d.Long, d.Argument ? required_argument : no_argument, nullptr, GetoptValue(d)});
        // A short option that takes a value says so with its colon, or getopt
        // hands it none.
        if (d.Short)
            shorts += d.Argument ? std::string{d.Short, ':'} : std::string{d.Short};
    }
    // getopt_long has no count of the rows and stops at one that is all zeros; without it the
    // search would run past the end of the vector.
    options.push_back({nullptr, 0, nullptr, 0});
    TCliOptions o;
    // Keeps getopt from writing its own messages to standard error; every complaint goes through
    // Refuse and comes out in one form.
    opterr = 0;
    int opt;
    // getopt_long also takes a long name cut short as long as it is unambiguous: "--inv" is
    // --inventory, while "--in" could be --info-only too and comes back as '?'. A new option can
    // thus make a shortened name in an existing script ambiguous.
    while ((opt = getopt_long(argc, argv, shorts.c_str(), options.data(), nullptr)) != -1) {
        if (opt == ':')
            Refuse(std::string(argv[optind - 1]) + " needs a value");
        // The '?' of an unknown or ambiguous name matches no row and so ends in the refusal below.
        const auto* def = std::find_if(std::begin(Options), std::end(Options),
                                       [opt](const TOptionDef& d) { return opt == GetoptValue(d); });
        if (def == std::end(Options))
            Refuse(std::string("unknown option ") + argv[optind - 1]);
        ApplyOption(o, *def, optarg);
    }
    RefuseWhatDoesNotGoTogether(o);
    // Ports given to --history are only what its records are narrowed to.
    if (!o.History) {
        // Grows in step with o.Ports. The ports given with --port come first and those of the
        // files follow in the order of the files, wherever the options stood on the command line;
        // with --jobs this is also the order in which ports wait their turn.
        std::vector<std::string> where(o.Ports.size(), "--port");
        for (const auto& file : o.PortsFiles) {
            const TPortsFile read = ReadPortsFile(file);
            if (!read.Error.empty())
                Refuse(read.Error);
            o.Ports.insert(o.Ports.end(), read.Ports.begin(), read.Ports.end());
            where.insert(where.end(), read.Where.begin(), read.Where.end());
        }
        // Called once for everything together, so that a port in one file is also compared with
        // those of the other files and of --port.
        RefuseOnePortUnderTwoNames(o.Ports, where);
    }
    // The switches are the arguments that are not options, as on the window's command line.
    o.Switches = {argv[0]};
    // GNU getopt_long moves the arguments that are not options behind the options as it reads, so
    // "mf:+ --yes" works as well as "--yes mf:+", and all of them are found from optind on.
    for (int i = optind; i < argc; ++i) {
        std::string a = argv[i];
        if (a.find(':') == std::string::npos)
            Refuse("unexpected argument \"" + a + "\"");
        // An argument that merely contains a colon, such as a path with a drive letter, gets this
        // far and is refused here as an unknown switch.
        CheckSwitch(a, bInternal);
        o.Switches.push_back(a);
    }
    return o;
}

}  // namespace

// Gives one of three results: the options with Exit left at its initial value, a text with exit 0,
// or a message with ExitUsage. Main tests for 0, then for a positive value, and otherwise goes on
// with the options. argv must be writable and end with a null pointer, as main arranges, because
// getopt may reorder it.
TCliParse ParseCommandLine(int argc, char** argv, bool bInternal)
{
    // From the first argument again, whoever parsed before.
    optind = 0;
    TCliParse parse;
    try {
        // Assigned only when the whole parse succeeds, so after a throw Options holds its defaults
        // and nothing half-read.
        parse.Options = ParseOrThrow(argc, argv, bInternal);
    } catch (const TParseEnd& end) {
        parse.Exit = end.Exit;
        parse.Text = end.Text;
    }
    return parse;
}

// Begins with the section's own heading, because kvt_cli_docs replaces the old text from that
// heading up to the one of SWITCHES. Each entry ends with a line break, so the next heading starts
// on a line of its own.
std::string ManPageOptions()
{
    std::string text = ".SH OPTIONS\n";
    for (const auto& d : Options) {
        text += ".TP\n";
        // The dashes are escaped so that roff sets them as minus signs, which can be searched for
        // and copied, and not as hyphens.
        const std::string name = std::string("\\-\\-") + d.Long;
        if (d.Short)
            text += std::string(".BR \\-") + d.Short + " \", \" " + name + "\n";
        else if (d.Argument)
            text += ".BI " + name + " \" " + d.Argument + "\"\n";
        else
            text += ".B " + name + "\n";
        text += std::string(d.Man) + "\n";
    }
    return text;
}

// Long names only, separated by single blanks: "--port --ports-from --all" and so on. kvt_cli_docs
// puts the result between the quotes of one shell assignment, so a name must contain neither a
// quote nor a line break.
std::string CompletionWords()
{
    std::string words;
    for (const auto& d : Options)
        words += (words.empty() ? "--" : " --") + std::string(d.Long);
    return words;
}
