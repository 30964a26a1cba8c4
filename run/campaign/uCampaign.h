// A campaign: many loggers under one roof. Which ports start when (at most
// so many at once, in the ports' order), when the campaign stops (once so
// many have failed), and what an inventory makes of each logger's answer.
#pragma once

#include "link/uPortName.h"
#include "run/history/uHistory.h"
#include "run/session/uUpdateRun.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class TWaves
{
public:
    // nJobs the most at work at once (0: all); nMaxFailures the failures
    // after which nothing more starts (0: never).
    TWaves(size_t nPorts, size_t nJobs, size_t nMaxFailures);
    // The ports to start now, in order; each once.
    std::vector<size_t> Next();
    void Ended(size_t nPort, bool bFailed);
    // The threshold was reached: nothing more starts.
    bool Stopped() const { return FMaxFailures > 0 && FFailures >= FMaxFailures; }
    size_t Failures() const { return FFailures; }
    // The ports that have not started and will not (all of those waiting,
    // once stopped); each is handed out once.
    std::vector<size_t> TakeNeverStarted();

private:
    size_t FPorts;
    size_t FJobs;
    size_t FMaxFailures;
    size_t FNext = 0;
    size_t FAtWork = 0;
    size_t FFailures = 0;
};

// Whether a run's end counts against the threshold: every end but success
// (a skip included) and a cancel.
bool CountsAsFailure(const TRunOutcome& outcome);

// How many runs the process can hold at once under its limit of open files
// (nFiles): a run at work holds its port (or socket) and its cancel's
// descriptor, and a third while it opens (a lock file, a name lookup); the
// process holds its standard streams, the history's two files, a trace.
// A run that waits its turn holds none.
constexpr size_t FilesPerRun = 3;
constexpr size_t FilesOfTheProcess = 16;
size_t RunsThatFit(size_t nFiles);
// A device that answered as something other than a KVT500 (and not as its
// bootloader): no campaign can ever update it, so it is counted apart and
// not as a failure.
bool IsOtherDevice(const TRunOutcome& outcome);
constexpr const char* OtherDeviceHint = "It is not a KVT500: take it off the ports file.";

// ---- the inventory: who each logger is, without stopping it
enum class TInventoryState {
    Current,     // at or above the newest image this run could write for its class
    Older,       // below it
    Bootloader,  // waits in its bootloader: it needs an update
    Silent,      // the port opened, the logger did not answer
    Other,       // not a KVT500
    // The port did not open, so nothing is known of a logger:
    NoPort,       // no such port, host or device (or one that is no serial port)
    NoAccess,     // the user may not open it
    Busy,         // another program, or another run of this tool, holds it
    Refused,      // the serial server refused the connection or the port's protocol
    Unreachable,  // no route to the server, or no answer from it
    TlsFailed,    // the TLS handshake or a certificate check failed
    PortFailed,   // the port or its adapter failed
    Cancelled,    // the inventory was cancelled before the logger answered
};
const char* InventoryStateName(TInventoryState state);
// What the inventory says of a port whose logger never answered: why.
TInventoryState UnansweredState(const TRunOutcome& outcome);

struct TInventoryRow {
    TPortName Port;
    std::string Class;    // "KVT500", "BL3", ... ; "" when silent
    std::string Version;  // the application's (or bootloader's) version, "V2.02"; "" when silent
    std::string Newest;   // the newest version this run could write for the class, "V2.02"; "" none
    TInventoryState State = TInventoryState::Silent;
    // What the inventory cannot know without the bootloader, or the image
    // that an earlier run on this port makes likely.
    std::string Note;
};

// The row of one logger from its inventory run's outcome, the images this
// run could write and, when there is one, this computer's update history.
TInventoryRow InventoryRow(const TPortName& port, const TRunOutcome& outcome, const TImageSource& images,
                           const THistoryTable* history);
