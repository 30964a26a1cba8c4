// Where a run leaves the logger, and what the user can do next: one table for
// every face, so the window and the command line give the same advice.
#pragma once

#include "link/uPortName.h"
#include "link/uSerialPort.h"

#include <cstdint>
#include <string>

enum class TLoggerState {
    Untouched,            // still runs its application; nothing was changed
    MaybeInBootloader,    // asked to switch, and no answer has told whether it did
    InBootloader,         // waits in its bootloader (identified, or part-way through programming)
    Updated,              // the new firmware is confirmed (and formatted when asked)
    UpdatedNotFormatted,  // the new firmware is confirmed; the memory format did not finish
};

// "untouched", "bootloader", ... for scripts.
const char* LoggerStateName(TLoggerState state);

// The next step after a run ended with iError (0 success, erInfoOnly for an
// identification), given the logger's state and, for a port failure, its
// cause; "" when there is nothing to add to the run's own text.
std::string RunHint(int32_t iError, TLoggerState state, const TPortFailure& failure, const TPortName& port);
// A server that closed a new connection at once, soon after a run of this
// port that ended at sEndedAt with its connection lost, leaving the logger
// in state.
std::string HeldAfterEarlierRunHint(const std::string& sEndedAt, TLoggerState state);

// After a cancel where nothing ever answered on sPort: nothing was changed,
// and nothing is known of the logger but that it did not answer.
std::string NothingAnsweredHint(const std::string& sPort);

// The next step when the automatic restarts ran out: iError is erNoAnswer,
// erProgramming, or for a network port erPortIo or erPortNotReady (its
// connection kept failing); iRuns the runs made, failure what the port said
// last, bNetwork a port behind a network serial server, bHeldByServer the
// server closed new connections soon after ours was lost (it may hold it).
std::string GiveUpHint(int32_t iError, int iRuns, TLoggerState state, const TPortFailure& failure,
                       bool bNetwork = false, bool bHeldByServer = false);
