// The command line of kvt500-update: options, switches and their checks.
// Wrong input ends the program (in main) with exit 2 and a message that
// names it, before anything is sent.
#pragma once

#include "run/session/uSession.h"

#include <cstddef>
#include <string>
#include <vector>

constexpr int ExitUsage = 2;
// Several ports: at least one of them did not succeed (each port's own code
// is in the summary and in the JSON).
constexpr int ExitSomeFailed = 3;
// --max-failures stopped the campaign: ports were not started (each with
// ExitNotStarted).
constexpr int ExitStopped = 4;
constexpr int DefaultRetries = 5;

struct TCliOptions {
    std::vector<TPortName> Ports;         // empty: choose the one USB serial port
    bool All = false;                     // every USB serial port found
    std::vector<std::string> PortsFiles;  // --ports-from, in order; "-" standard input
    bool Inventory = false;               // who each logger is, without switching it
    bool SkipCurrent = false;             // leave loggers alone that are current
    size_t Jobs = 0;                      // the most updates at once; 0 all
    size_t MaxFailures = 0;               // stop starting once so many failed; 0 never
    std::string File;
    bool InfoOnly = false;
    bool Yes = false;
    bool ListPorts = false;
    bool Overview = false;
    bool Json = false;
    bool Quiet = false;    // no report lines: notices, the board and the summary
    bool History = false;  // show the update history
    bool Csv = false;
    char CsvSeparator = 0;  // 0: the user's list separator
    std::string Since;      // "" all; as 2026-12-16 or 2026-12-16T14:30
    bool Clear = false;
    bool Checks = false;           // --history: the inventory's checks too
    bool AllProgress = false;      // every progress line, also into a file or a pipe
    std::string Campaign;          // an update's records carry it; --history: only those
    std::string Trace;             // the link's trace file; "" none
    TTlsOptions Tls;               // the certificates of ports over TLS
    int Retries = DefaultRetries;  // automatic restarts before giving up; 0 never
    // Argument 0 and the switches ("mf:+", ...), as the window's command line has them.
    std::vector<std::string> Switches;
};

// What the command line comes to: the options to run with, or an answer
// that ends the program (Exit 0: --help or --version, Text for standard
// output; ExitUsage: Text says what is wrong).
struct TCliParse {
    TCliOptions Options;
    int Exit = -1;  // -1: run with Options
    std::string Text;
};

// Parses and checks argv; never ends the process. bInternal: the internal
// mode, which some switches need.
TCliParse ParseCommandLine(int argc, char** argv, bool bInternal);

// A date of --since as the history's records begin: 2026-12-16,
// 2026-12-16T14:30 (or :05), or day first as 17.12.2026 and 17.12.2026
// 14:30; "" for anything else, an impossible day among it.
std::string SinceDate(const std::string& sText);

// Says what is wrong on standard error; main ends with the result, ExitUsage.
int UsageError(const std::string& sMessage);
// The text of --help, in this platform's words.
std::string UsageText();
// The man page's OPTIONS section and the completion's option words, made
// from the same table as the help; the files in packaging/ hold them as
// made here, and a test compares.
std::string ManPageOptions();
std::string CompletionWords();
