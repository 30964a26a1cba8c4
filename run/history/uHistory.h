// The update history: one record per run, whatever its end, kept per user
// as JSON Lines (one object a line) in the platform's place for such state.
// A run leaves a start record when it starts sending and an end record with
// the same id when it ends; a start without its end reads as interrupted.
// Several processes append side by side under one lock; a record is written
// with one call and made durable before the lock is let go, so a crash or a
// power cut can cut only the last record short, and the reader skips it
// with a warning. Appending costs the same at any size: the lock file keeps
// the record count, and the oldest tenth is dropped on a thread of its own,
// holding the lock only to take what came meanwhile and to rename. A
// history that cannot be written never fails an update: the caller is told
// why, and the run ends as it would have.
#pragma once

#include "link/uDone.h"
#include "run/history/uHistoryRecord.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

// The most records kept; past it the oldest tenth is dropped.
constexpr size_t MaxHistoryRecords = 100000;
// How long a run's end waits for another process's record at most.
constexpr int HistoryLockWaitMs = 2000;
// How long the trim on its own thread waits for the lock.
constexpr int HistoryTrimLockWaitMs = 10000;

struct THistoryTable {
    // One a run, oldest first: an ended run as its end record says, a run
    // whose end never came as "interrupted" (or "running" while its
    // process still runs on this computer).
    std::vector<THistoryEntry> Runs;
    // Each run as JSON: its end record as stored, made anew from its start
    // record otherwise.
    std::vector<std::string> Lines;
    std::vector<std::string> Warnings;  // records that could not be read
};

class THistory
{
public:
    explicit THistory(std::string sFolder, size_t nLimit = MaxHistoryRecords);
    const std::string& Folder() const { return FFolder; }
    std::string FilePath() const;
    // Appends one record (one JSON object, no line break): done when it is
    // kept.
    TDone Add(const std::string& sRecord) const;
    // "" unless a trim since the last call failed: the records are kept,
    // the oldest could not be dropped (why).
    std::string TakeTrimNote() const;
    // Blocks until no trim of this object is at work, at most iTimeoutMs;
    // true when none is.
    bool WaitForTrim(int iTimeoutMs) const;
    THistoryTable Read() const;
    // Empties the history.
    TDone Clear() const;

private:
    void StartTrim() const;

    struct TTrim;
    std::string FFolder;
    size_t FLimit;
    std::shared_ptr<TTrim> FTrim;
};

// The runs a History window lists, oldest first: the updates, and with
// bChecks the inventory's checks too.
std::vector<THistoryEntry> ListedRuns(const THistoryTable& table, bool bChecks);
// Those runs' rows as the windows list them: newest first.
std::vector<TOverviewRow> NewestFirst(const std::vector<THistoryEntry>& runs);

// What a record tells besides the run: the tool, the computer, the user,
// the switches used, the process.
struct THistoryContext {
    std::string Tool;
    std::string Computer;
    std::string User;
    std::string Switches;  // as given, blank-separated
    long Pid = 0;
    std::string Campaign;  // --campaign ID: what a script finds its records by
};
THistoryContext HistoryContext(const std::vector<std::string>& switches);

// ---- the platform's part (uHistoryPosix.cpp, uHistoryWin.cpp)
// $XDG_STATE_HOME/kvt500_up_date (~/.local/state/kvt500_up_date without it);
// %LOCALAPPDATA%\kvt500_up_date on Windows.
std::string DefaultHistoryFolder();
std::string ComputerName();
std::string UserName();
long ProcessId();
// Whether a process of this computer with that id still runs.
bool ProcessAlive(long nPid);

// The lock of the history, on a file of its own, held while the object
// lives: exclusive to write (waiting at most iWaitMs), or tried once in its
// shared form by a reader that must know whether a write is under way.
class THistoryLock
{
public:
    enum class TMode { Exclusive, TryShared };
    THistoryLock(const std::string& sPath, int iWaitMs, TMode mode = TMode::Exclusive);
    ~THistoryLock();
    THistoryLock(const THistoryLock&) = delete;
    THistoryLock& operator=(const THistoryLock&) = delete;
    // "" when held, else why not.
    const std::string& Error() const { return FError; }
    // What the lock file keeps while the lock is held exclusively: the
    // history's complete records and its size when they were counted;
    // false when it keeps nothing readable.
    bool ReadCount(uint64_t& nRecords, uint64_t& nBytes) const;
    void WriteCount(uint64_t nRecords, uint64_t nBytes) const;

private:
    std::string FError;
    intptr_t FHandle = -1;
};

// The file's size; -1 when it does not exist.
int64_t FileBytes(const std::string& sPath);
// What tells the file apart from one renamed over it; "" when it does not exist.
std::string FileIdentity(const std::string& sPath);

// A file read whole, and held so that its identity stays its own until this
// object goes: a file renamed over it later can never come to look like it.
// (POSIX holds it open, since a freed inode's number comes back at once;
// Windows lets it go at once, since a held file could not be renamed over,
// and its file numbers carry a sequence number of their own.)
class THeldFile
{
public:
    explicit THeldFile(const std::string& sPath);
    ~THeldFile();
    THeldFile(const THeldFile&) = delete;
    THeldFile& operator=(const THeldFile&) = delete;
    // The file could be opened and read whole.
    bool Read() const { return FRead; }
    const std::string& Text() const { return FText; }
    const std::string& Identity() const { return FIdentity; }
    void DropText() { FText.clear(); }

private:
    intptr_t FHandle = -1;
    bool FRead = false;
    std::string FText;
    std::string FIdentity;
};

// nCount bytes from nOffset on (fewer at its end), read by a reader that
// never keeps a writer from renaming over the file.
bool ReadBytes(const std::string& sPath, uint64_t nOffset, uint64_t nCount, std::string& sBytes);
// The whole file, read the same way; "" for a missing one.
bool ReadWhole(const std::string& sPath, std::string& sText);
// sText appended with one write, made durable before it returns; bCreated
// tells that the file is new.
TDone AppendDurably(const std::string& sPath, const std::string& sText, bool& bCreated);
// sPath written anew as sText, made durable.
TDone WriteDurably(const std::string& sPath, const std::string& sText);
// sFrom renamed over sTo.
TDone RenameOver(const std::string& sFrom, const std::string& sTo);
// The folder's entries (a new file, a rename) made durable.
void SyncFolder(const std::string& sFolder);
void RemoveFile(const std::string& sPath);
