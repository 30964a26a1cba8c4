/*
 * Keeps a log of runs in history.jsonl, one flat JSON object a line, and turns records into table
 * rows. HistoryRecord builds such a line, Add appends one and trims the file, Read parses the
 * lines back, and HistoryRow picks the table's cells from a parsed record. Add and Clear change
 * the file while holding a lock object; Read takes none. The methods that write return an empty
 * string on success and the reason otherwise.
 */
#include "uHistory.h"

#include "uJson.h"
#include "uKvtData.h"
#include "uNotifyHandler.h"
#include "uRunHints.h"
#include "uSession.h"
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
    // Lives until the return, so that looking at the last byte, appending and trimming happen
    // under one lock.
    THistoryLock lock(FilePath() + ".lock", HistoryLockWaitMs);
    if (!lock.Error().empty())
        return lock.Error();
    // A record that a crash cut short has no line end: the next one starts
    // on a line of its own, so that only the cut one is lost.
    std::string line = sRecord + "\n";
    // Opened at its end, so tellg gives the size; a missing or empty file has no last byte to look
    // at.
    std::ifstream last(PathFromUtf8(FilePath()), std::ios::binary | std::ios::ate);
    if (last && last.tellg() > 0) {
        last.seekg(-1, std::ios::end);
        if (last.get() != '\n')
            line = "\n" + line;
    }
    last.close();
    if (std::string why = AppendDurably(FilePath(), line); !why.empty())
        return why;
    // The record is already appended by now: an error from here is about trimming, not about the
    // record.
    return Trim();
}

// Past the limit the oldest tenth goes at once, so that trimming is rare.
// Only a history that may hold that many records is counted.
std::string THistory::Trim() const
{
    constexpr std::uintmax_t SmallestRecordBytes = 200;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(PathFromUtf8(FilePath()), error);
    // With a limit of 1000, a file under 100000 bytes is left alone without being read. A size
    // that cannot be had also leaves it as it is, and is not reported.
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
    // With a limit of 1000, 1001 lines are cut to the newest 900, so the next cut is 101 records
    // away. Under a limit of 10 the tenth is 0 and only the excess goes.
    const size_t keep = FLimit - FLimit / 10;
    std::string text;
    // The oldest lines come first: with 1001 lines and 900 kept, copying starts at index 101.
    for (size_t i = lines.size() - keep; i < lines.size(); ++i)
        text += lines[i] + "\n";
    return ReplaceDurably(FilePath(), text);
}

THistoryTable THistory::Read() const
{
    THistoryTable table;
    // A history that does not exist yet gives an empty table without a warning.
    std::ifstream in(PathFromUtf8(FilePath()), std::ios::binary);
    size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        // Empty lines count too, so the number in a warning is the line's place in the file.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (auto record = ParseFlatJson(line)) {
            // Records and Lines grow together, so the same index in both means the same record.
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
    // Element 0 is left out and the rest joined by single spaces: {a, b, c} gives "b c".
    for (size_t i = 1; i < switches.size(); ++i)
        context.Switches += context.Switches.empty() ? switches[i] : " " + switches[i];
    return context;
}

namespace
{

// Days from 1970-01-01 to a Gregorian date, negative before it. Years are counted from March,
// which puts the leap day at the end: 1970-01-01 is day 306 of year 1969, and 4 * 146097 + 135080
// - 719468 gives 0.
int64_t DaysFromCivil(int y, unsigned m, unsigned d)
{
    y -= m <= 2;
    // Division rounds towards zero; taking off 399 first makes a negative year round down to its
    // 400-year era.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Reads the fields as if they were UTC, whatever zone they are in; IsoLocalTime needs just the
// difference of two such values.
int64_t AsUtcSeconds(const std::tm& t)
{
    return DaysFromCivil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday)) *
               86400 +
           t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

// A negative value stands for not known and becomes a bare null.
std::string Number(int32_t iValue)
{
    return iValue < 0 ? "null" : std::to_string(iValue);
}

}  // namespace

std::string IsoLocalTime(std::time_t t)
{
    const std::tm local = LocalTime(t);
    // One instant broken down twice: 14:00 local against 12:00 UTC gives 120 minutes, printed as
    // +02:00. The dates are part of it, so midnight between the two does no harm.
    const int64_t offset = (AsUtcSeconds(local) - AsUtcSeconds(UtcTime(t))) / 60;
    char text[48];
    // The sign is printed on its own and the digits come from the absolute value, so -210 minutes
    // reads -03:30.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+',
                  static_cast<int>(std::abs(offset) / 60), static_cast<int>(std::abs(offset) % 60));
    return text;
}

std::string HistoryRecord(const TRunRecord& run, const THistoryContext& context, const TPortDetails& usb,
                          std::time_t tEnd)
{
    const TRunOutcome& o = run.Outcome;
    // An image number alone is not enough: unless the logger's state says it was updated, the
    // record says "none".
    const bool written =
        o.Image >= 0 && (o.Logger == TLoggerState::Updated || o.Logger == TLoggerState::UpdatedNotFormatted);
    // High byte, dot, low byte: 0x0512 gives "5.18". As text, 5.1 and 5.10 stay different.
    const std::string version =
        o.LoggerVersion < 0 ? "null"
                            : JsonString(Format("%d.%d", (o.LoggerVersion >> 8) & 0xFF, o.LoggerVersion & 0xFF));
    // Each value is finished JSON: text has been through JsonString, while numbers, true, false
    // and null stand bare. HistoryRow looks fields up by these names, so a name changed here must
    // change there too.
    const std::pair<const char*, std::string> fields[] = {
        {"time", JsonString(IsoLocalTime(tEnd))},
        {"port", JsonString(run.Port)},
        {"exit", std::to_string(o.Exit)},
        {"error", std::to_string(o.Error)},
        {"text", JsonString(o.Text)},
        {"hint", JsonString(o.Hint)},
        {"logger", JsonString(LoggerStateName(o.Logger))},
        {"class", Number(o.LoggerClass)},
        {"seconds", std::to_string(o.Seconds)},
        {"restarts", std::to_string(o.Restarts)},
        {"declined", o.Declined ? "true" : "false"},
        {"info_only", run.InfoOnly ? "true" : "false"},
        {"logger_class", JsonString(o.LoggerClass < 0 ? "" : ClassText(o.LoggerClass))},
        {"logger_version", version},
        {"platform", Number(o.LoggerPlatform)},
        {"print", Number(o.LoggerPrint)},
        {"info", Number(o.LoggerInfo)},
        {"image", JsonString(written ? ImageVersionText(o.ImageHeader) : "none")},
        {"file", JsonString(run.File)},
        {"sha256", JsonString(run.FileSha256)},
        {"switches", JsonString(context.Switches)},
        {"tool", JsonString(context.Tool)},
        {"computer", JsonString(context.Computer)},
        {"user", JsonString(context.User)},
        {"usb_vendor", JsonString(usb.VendorId)},
        {"usb_product", JsonString(usb.ProductId)},
        {"usb_serial", JsonString(usb.SerialNumber)},
    };
    std::string object = "{";
    for (const auto& [name, value] : fields) {
        // More than the opening brace means a field came before, so a comma is due.
        if (object.size() > 1)
            object += ',';
        object += JsonString(name);
        object += ':';
        object += value;
    }
    return object + "}";
}

const TOverviewRow& HistoryColumns()
{
    // In the order in which HistoryRow returns its cells; the two must change together.
    static const TOverviewRow columns = {"Time", "Port", "Logger", "Image written", "Result", "Hint"};
    return columns;
}

TOverviewRow HistoryRow(const THistoryRecord& record)
{
    // A field the record lacks reads as empty, so an incomplete record still gives a row.
    auto field = [&record](const char* sName) {
        const auto at = record.find(sName);
        return at == record.end() ? std::string() : at->second;
    };
    std::string result = field("exit") == "0" ? "ok" : "exit " + field("exit");
    // Declined wins over the exit code, whatever that was.
    if (field("declined") == "true")
        result = "declined";
    const std::string logger =
        field("logger_class").empty() ? "-" : field("logger_class") + " (" + field("logger") + ")";
    const std::string image = field("image") == "none" ? "-" : field("image");
    // A failure without a next step still says what happened.
    const std::string hint = field("hint").empty() && field("exit") != "0" ? field("text") : field("hint");
    return {field("time"), field("port"), logger, image, result, hint};
}
