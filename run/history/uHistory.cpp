#include "uHistory.h"

#include "uJson.h"
#include "uTextPath.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

THistory::THistory(std::string sFolder, size_t nLimit) : FFolder(std::move(sFolder)), FLimit(nLimit)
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

std::string THistory::Add(const std::string& sRecord) const
{
    std::error_code error;
    std::filesystem::create_directories(PathFromUtf8(FFolder), error);
    if (error)
        return "the folder " + FFolder + " cannot be made: " + error.message();
    THistoryLock lock(FilePath() + ".lock", HistoryLockWaitMs);
    if (!lock.Error().empty())
        return lock.Error();
    // A record that a crash cut short has no line end: the next one starts
    // on a line of its own, so that only the cut one is lost.
    std::string line = sRecord + "\n";
    std::ifstream last(PathFromUtf8(FilePath()), std::ios::binary | std::ios::ate);
    if (last && last.tellg() > 0) {
        last.seekg(-1, std::ios::end);
        if (last.get() != '\n')
            line = "\n" + line;
    }
    last.close();
    if (std::string why = AppendDurably(FilePath(), line); !why.empty())
        return why;
    return Trim();
}

// Past the limit the oldest tenth goes at once, so that trimming is rare.
// Only a history that may hold that many records is counted.
std::string THistory::Trim() const
{
    constexpr std::uintmax_t SmallestRecordBytes = 200;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(PathFromUtf8(FilePath()), error);
    if (error || size < FLimit * SmallestRecordBytes / 2)
        return "";
    std::vector<std::string> lines;
    {
        // Closed before the file is replaced: Windows renames nothing over a
        // file that is still open.
        std::ifstream in(PathFromUtf8(FilePath()), std::ios::binary);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    if (lines.size() <= FLimit)
        return "";
    const size_t keep = FLimit - FLimit / 10;
    std::string text;
    for (size_t i = lines.size() - keep; i < lines.size(); ++i)
        text += lines[i] + "\n";
    return ReplaceDurably(FilePath(), text);
}

THistoryTable THistory::Read() const
{
    THistoryTable table;
    std::ifstream in(PathFromUtf8(FilePath()), std::ios::binary);
    size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (auto record = ParseFlatJson(line)) {
            table.Records.push_back(std::move(*record));
            table.Lines.push_back(line);
        } else
            table.Warnings.push_back("record " + std::to_string(number) + " of " + FilePath() +
                                     " is incomplete (cut short by a crash or a power cut?) and was skipped");
    }
    return table;
}

std::string THistory::Clear() const
{
    THistoryLock lock(FilePath() + ".lock", HistoryLockWaitMs);
    if (!lock.Error().empty())
        return lock.Error();
    std::error_code error;
    if (!std::filesystem::exists(PathFromUtf8(FilePath()), error))
        return "";
    return ReplaceDurably(FilePath(), "");
}

THistoryContext HistoryContext(const std::vector<std::string>& switches)
{
    THistoryContext context{KVT500_VERSION, ComputerName(), UserName(), ""};
    for (size_t i = 1; i < switches.size(); ++i)
        context.Switches += context.Switches.empty() ? switches[i] : " " + switches[i];
    return context;
}

std::vector<TOverviewRow> NewestFirst(const THistoryTable& table)
{
    std::vector<TOverviewRow> rows;
    for (auto at = table.Records.rbegin(); at != table.Records.rend(); ++at)
        rows.push_back(HistoryRow(HistoryEntry(*at)));
    return rows;
}
