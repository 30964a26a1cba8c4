// The command line of kvt500-update: options, switches and their checks.
// Wrong input ends the program with exit 2 and a message that names it,
// before anything is sent.
#pragma once

#include <string>
#include <vector>

constexpr int ExitUsage = 2;
constexpr int DefaultRetries = 5;

struct TCliOptions {
    std::string Port;  // empty: choose the one USB serial port
    std::string File;
    bool InfoOnly = false;
    bool Yes = false;
    bool ListPorts = false;
    bool Overview = false;
    bool Json = false;
    int Retries = DefaultRetries;  // automatic restarts before giving up; 0 never
    // Argument 0 and the switches ("mf:+", ...), as the window's command line has them.
    std::vector<std::string> Switches;
};

// Parses and checks argv. --help and --version print and exit 0; anything
// wrong prints its message and exits ExitUsage. bInternal: the internal mode,
// which some switches need.
TCliOptions ParseCliOptions(int argc, char** argv, bool bInternal);

[[noreturn]] void UsageError(const std::string& sMessage);
