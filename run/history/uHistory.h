// The update history: one record per run, whatever its end, kept per user
// as JSON Lines (one object a line) in the platform's place for such state.
// Several processes append side by side under one lock; a record is written
// with one call and made durable before the lock is let go, so a crash or a
// power cut can cut only the last record short, and the reader skips it
// with a warning. A history that cannot be written never fails an update:
// the caller is told why, and the run ends as it would have.
#pragma once

#include "uHistoryRecord.h"

#include <ctime>
#include <map>
#include <string>
#include <vector>

// The most records kept; past it the oldest tenth is dropped at once.
constexpr size_t MaxHistoryRecords = 100000;
// How long a run's end waits for another process's record at most.
constexpr int HistoryLockWaitMs = 2000;

struct THistoryTable {
    std::vector<THistoryRecord> Records;  // oldest first
    std::vector<std::string> Lines;       // each record as it is stored
    std::vector<std::string> Warnings;    // records that could not be read
};

class THistory
{
public:
    explicit THistory(std::string sFolder, size_t nLimit = MaxHistoryRecords);
    const std::string& Folder() const { return FFolder; }
    std::string FilePath() const;
    // Appends one record (one JSON object, no line break): "" when it is
    // kept, else why not.
    std::string Add(const std::string& sRecord) const;
    THistoryTable Read() const;
    // Empties the history: "" when done, else why not.
    std::string Clear() const;

private:
    std::string Trim() const;

    std::string FFolder;
    size_t FLimit;
};

// The history's rows as the windows list them: newest first.
std::vector<TOverviewRow> NewestFirst(const THistoryTable& table);

// What a record tells besides the run: the tool, the computer, the user,
// the switches used.
struct THistoryContext {
    std::string Tool;
    std::string Computer;
    std::string User;
    std::string Switches;  // as given, blank-separated
};
THistoryContext HistoryContext(const std::vector<std::string>& switches);

// ---- the platform's part (uHistoryPosix.cpp, uHistoryWin.cpp)
// $XDG_STATE_HOME/kvt500_up_date (~/.local/state/kvt500_up_date without it);
// %LOCALAPPDATA%\kvt500_up_date on Windows.
std::string DefaultHistoryFolder();
std::string ComputerName();
std::string UserName();

// An exclusive lock on a file of its own, held while the object lives.
class THistoryLock
{
public:
    THistoryLock(const std::string& sPath, int iWaitMs);
    ~THistoryLock();
    THistoryLock(const THistoryLock&) = delete;
    THistoryLock& operator=(const THistoryLock&) = delete;
    // "" when held, else why not.
    const std::string& Error() const { return FError; }

private:
    std::string FError;
    intptr_t FHandle = -1;
};

// sText appended with one write, made durable before it returns: "" or why not.
std::string AppendDurably(const std::string& sPath, const std::string& sText);
// sPath replaced by sText as a whole (a new file renamed over it): "" or why not.
std::string ReplaceDurably(const std::string& sPath, const std::string& sText);
