#include "run/history/uHistory.h"

#include "link/uTextPath.h"
#include "link/uThread.h"
#include "run/history/uJson.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

// What the history's trim on its own thread shares with the history: whether
// one is at work, and why the last one failed.
struct THistory::TTrim {
    std::mutex Lock;
    std::condition_variable Ended;
    bool Busy = false;
    std::string Note;
};

namespace
{

uint64_t NewLines(const std::string& sText)
{
    return static_cast<uint64_t>(std::count(sText.begin(), sText.end(), '\n'));
}

// The file's complete records: its line ends, counted once after a crash,
// another version of the tool, or an edit by hand left the lock file's
// count behind.
uint64_t CountRecords(const std::string& sPath)
{
    std::string text;
    return ReadWhole(sPath, text) ? NewLines(text) : 0;
}

// How a trim ended: done (or not needed), to be tried again on what is
// there now (another process's trim replaced the file meanwhile, or so much
// came meanwhile that the history is past its bound again), or failed.
struct TTrimEnd {
    bool Again = false;
    std::string Why;
};

// The oldest records dropped, down to nKeep, once the history holds more
// than nLimit: the file read as it is, its tail written beside it, then
// under the lock whatever came meanwhile added and the tail renamed over
// the file.
TTrimEnd Trim(const std::string& sPath, size_t nKeep, size_t nLimit)
{
    // Held until the rename: a file renamed over it by another process's
    // trim can then never take its identity.
    THeldFile held(sPath);
    if (!held.Read())
        return {};
    const std::string& text = held.Text();
    const std::string identity = held.Identity();
    const uint64_t snapshot = text.size();
    const uint64_t lines = NewLines(text);
    if (lines <= nLimit)
        return {};
    size_t from = 0;
    for (uint64_t skip = lines - nKeep; skip > 0; --skip)
        from = text.find('\n', from) + 1;
    // A name of this process's own: another process may be trimming too.
    const std::string temporary = sPath + "." + std::to_string(ProcessId()) + ".new";
    if (TDone written = WriteDurably(temporary, text.substr(from)); !written)
        return {false, written.WhyNot()};
    held.DropText();
    THistoryLock lock(sPath + ".lock", HistoryTrimLockWaitMs);
    const int64_t now = FileBytes(sPath);
    std::string meanwhile;
    TTrimEnd end{false, lock.Error()};
    // A history that was replaced meanwhile was trimmed or cleared by
    // another process: its tail is not ours to add.
    if (end.Why.empty() && (FileIdentity(sPath) != identity || now < static_cast<int64_t>(snapshot))) {
        RemoveFile(temporary);
        return {true, ""};
    }
    if (end.Why.empty() && ReadBytes(sPath, snapshot, static_cast<uint64_t>(now) - snapshot, meanwhile)) {
        bool created = false;
        if (!meanwhile.empty())
            end.Why = AppendDurably(temporary, meanwhile, created).WhyNot();
        if (end.Why.empty())
            end.Why = RenameOver(temporary, sPath).WhyNot();
        if (end.Why.empty()) {
            SyncFolder(std::filesystem::path(PathFromUtf8(sPath)).parent_path().string());
            const uint64_t records = nKeep + NewLines(meanwhile);
            lock.WriteCount(records, static_cast<uint64_t>(FileBytes(sPath)));
            return {records > nLimit, ""};
        }
    }
    RemoveFile(temporary);
    return end;
}

// A trim that was killed mid-way leaves its whole new file behind (as big as
// the history): one whose process is gone, or the clearing's own (written
// under the lock held here), is swept.
void SweepStaleTrims(const std::string& sPath)
{
    const std::filesystem::path path = PathFromUtf8(sPath);
    const std::string stem = path.filename().string() + ".";
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(path.parent_path(), error)) {
        const std::u8string utf8 = item.path().filename().u8string();
        const std::string name(utf8.begin(), utf8.end());
        if (name.size() <= stem.size() + 4 || name.compare(0, stem.size(), stem) != 0 ||
            name.compare(name.size() - 4, 4, ".new") != 0)
            continue;
        const std::string middle = name.substr(stem.size(), name.size() - stem.size() - 4);
        if (middle.empty() || middle.find_first_not_of("0123456789") != std::string::npos || middle.size() > 18)
            continue;
        if (!ProcessAlive(std::stol(middle)))
            RemoveFile(sPath + "." + middle + ".new");
    }
    if (FileBytes(sPath + ".new") >= 0)
        RemoveFile(sPath + ".new");
}

// A record's fields, typed, with its line as stored.
struct TStored {
    THistoryEntry Entry;
    std::string Line;
};

}  // namespace

THistory::THistory(std::string sFolder, size_t nLimit)
    : FFolder(std::move(sFolder)), FLimit(nLimit), FTrim(std::make_shared<TTrim>())
{
}

std::string THistory::FilePath() const
{
#ifdef _WIN32
    return FFolder + "\\history.jsonl";
#else
    return FFolder + "/history.jsonl";
#endif
}

TDone THistory::Add(const std::string& sRecord) const
{
    std::error_code error;
    const std::filesystem::path folder = PathFromUtf8(FFolder);
    const bool newFolder = !std::filesystem::exists(folder, error);
    std::filesystem::create_directories(folder, error);
    if (error)
        return TDone::Not("the folder " + FFolder + " cannot be made: " + error.message());
    if (newFolder)
        SyncFolder(folder.parent_path().string());
    THistoryLock lock(FilePath() + ".lock", HistoryLockWaitMs);
    if (!lock.Error().empty())
        return TDone::Not(lock.Error());
    SweepStaleTrims(FilePath());
    const int64_t size = std::max<int64_t>(0, FileBytes(FilePath()));
    uint64_t records = 0, counted = 0;
    if (!lock.ReadCount(records, counted) || counted != static_cast<uint64_t>(size))
        records = CountRecords(FilePath());
    // A record that a crash cut short has no line end: the next one starts
    // on a line of its own, so that only the cut one is lost.
    std::string last;
    std::string line = sRecord + "\n";
    if (size > 0 && ReadBytes(FilePath(), static_cast<uint64_t>(size) - 1, 1, last) && last != "\n")
        line = "\n" + line;
    bool created = false;
    if (TDone appended = AppendDurably(FilePath(), line, created); !appended)
        return appended;
    if (created)
        SyncFolder(FFolder);
    records += NewLines(line);
    lock.WriteCount(records, static_cast<uint64_t>(size) + line.size());
    // Past the limit the oldest tenth goes at once, so that trimming is rare.
    if (records > FLimit)
        StartTrim();
    return {};
}

void THistory::StartTrim() const
{
    {
        std::lock_guard<std::mutex> guard(FTrim->Lock);
        if (FTrim->Busy)
            return;
        FTrim->Busy = true;
    }
    std::shared_ptr<TTrim> trim = FTrim;
    const std::string path = FilePath();
    const size_t keep = FLimit - FLimit / 10;
    auto job = [trim, path, keep, limit = FLimit] {
        TTrimEnd end{true, ""};
        for (int tries = 0; tries < 10 && end.Again; ++tries)
            end = Trim(path, keep, limit);
        const std::string why = end.Why;
        std::lock_guard<std::mutex> guard(trim->Lock);
        trim->Busy = false;
        if (!why.empty())
            trim->Note = why;
        trim->Ended.notify_all();
    };
    if (!StartDetachedThread(job))
        job();
}

std::string THistory::TakeTrimNote() const
{
    std::lock_guard<std::mutex> guard(FTrim->Lock);
    return std::exchange(FTrim->Note, "");
}

bool THistory::WaitForTrim(int iTimeoutMs) const
{
    std::unique_lock<std::mutex> guard(FTrim->Lock);
    return FTrim->Ended.wait_for(guard, std::chrono::milliseconds(iTimeoutMs), [this] { return !FTrim->Busy; });
}

THistoryTable THistory::Read() const
{
    THistoryTable table;
    std::string text;
    if (!ReadWhole(FilePath(), text))
        table.Warnings.push_back(FilePath() + " cannot be read");
    std::vector<TStored> stored;
    size_t number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        const bool whole = end != std::string::npos;
        std::string line = text.substr(at, whole ? end - at : std::string::npos);
        at = whole ? end + 1 : text.size();
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (auto fields = ParseFlatJson(line)) {
            stored.push_back({HistoryEntry(*fields), line});
            continue;
        }
        // The last line without its end is being written, unless no writer
        // holds the lock: then a crash cut it short. A writer may have ended
        // between the read and the look at the lock; then the file is no
        // longer what was read, and its line was whole by now.
        if (!whole && !THistoryLock(FilePath() + ".lock", 0, THistoryLock::TMode::TryShared).Error().empty())
            continue;
        std::string again;
        if (!whole && (!ReadWhole(FilePath(), again) || again != text))
            continue;
        table.Warnings.push_back("record " + std::to_string(number) + " of " + FilePath() +
                                 " is incomplete (cut short by a crash or a power cut?) and was skipped");
    }
    // A start record stands for its run until its end record comes.
    std::map<std::string, size_t> ended;
    for (size_t i = 0; i < stored.size(); ++i)
        if (stored[i].Entry.State != StateStarted && !stored[i].Entry.Id.empty())
            ended[stored[i].Entry.Id] = i;
    const std::string computer = ComputerName();
    for (auto& s : stored) {
        if (s.Entry.State == StateStarted) {
            if (ended.count(s.Entry.Id))
                continue;
            const bool alive = s.Entry.Computer == computer && s.Entry.Pid && ProcessAlive(*s.Entry.Pid);
            s.Entry.State = alive ? StateRunning : StateInterrupted;
            // Every form of the history says the same next step: JSON and
            // CSV are made from the entry, as the table and the windows are.
            if (!alive)
                s.Entry.Hint = s.Entry.PlainHint = InterruptedHint;
            s.Line = HistoryJson(s.Entry);
        }
        table.Runs.push_back(std::move(s.Entry));
        table.Lines.push_back(std::move(s.Line));
    }
    return table;
}

TDone THistory::Clear() const
{
    THistoryLock lock(FilePath() + ".lock", HistoryLockWaitMs);
    if (!lock.Error().empty())
        return TDone::Not(lock.Error());
    if (FileBytes(FilePath()) < 0)
        return {};
    const std::string temporary = FilePath() + ".new";
    TDone done = WriteDurably(temporary, "");
    if (done)
        done = RenameOver(temporary, FilePath());
    if (!done) {
        RemoveFile(temporary);
        return done;
    }
    SyncFolder(FFolder);
    lock.WriteCount(0, 0);
    return {};
}

std::vector<THistoryEntry> ListedRuns(const THistoryTable& table, bool bChecks)
{
    std::vector<THistoryEntry> runs;
    std::copy_if(table.Runs.begin(), table.Runs.end(), std::back_inserter(runs),
                 [bChecks](const THistoryEntry& e) { return bChecks || !e.Check; });
    return runs;
}

std::vector<TOverviewRow> NewestFirst(const std::vector<THistoryEntry>& runs)
{
    std::vector<TOverviewRow> rows;
    for (auto at = runs.rbegin(); at != runs.rend(); ++at)
        rows.push_back(HistoryRow(*at));
    return rows;
}

THistoryContext HistoryContext(const std::vector<std::string>& switches)
{
    THistoryContext context{KVT500_VERSION, ComputerName(), UserName(), "", ProcessId(), ""};
    for (size_t i = 1; i < switches.size(); ++i)
        context.Switches += context.Switches.empty() ? switches[i] : " " + switches[i];
    return context;
}
