#include "run/history/uHistoryRecord.h"

#include "run/history/uJson.h"
#include "run/platform/uPlatform.h"
#include "worker/uNotify.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace
{

// ---- each kind written, read and shown in a cell

std::string Written(const std::string& s)
{
    return JsonString(s);
}
std::string Written(long n)
{
    return std::to_string(n);
}
std::string Written(bool b)
{
    return b ? "true" : "false";
}
std::string Written(const std::optional<long>& n)
{
    return n ? std::to_string(*n) : "null";
}
std::string Written(const std::optional<std::string>& s)
{
    return s ? JsonString(*s) : "null";
}

void Read(const std::string& sText, std::string& s)
{
    s = sText == "null" ? "" : sText;
}
void Read(const std::string& sText, long& n)
{
    n = std::strtol(sText.c_str(), nullptr, 10);
}
void Read(const std::string& sText, bool& b)
{
    b = sText == "true";
}
void Read(const std::string& sText, std::optional<long>& n)
{
    if (sText == "null" || sText.empty())
        n.reset();
    else
        n = std::strtol(sText.c_str(), nullptr, 10);
}
void Read(const std::string& sText, std::optional<std::string>& s)
{
    if (sText == "null")
        s.reset();
    else
        s = sText;
}

std::string Cell(const std::string& s)
{
    return s;
}
std::string Cell(long n)
{
    return std::to_string(n);
}
std::string Cell(bool b)
{
    return b ? "true" : "false";
}
std::string Cell(const std::optional<long>& n)
{
    return n ? std::to_string(*n) : "";
}
std::string Cell(const std::optional<std::string>& s)
{
    return s ? *s : "";
}

int64_t DaysFromCivil(int y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int64_t AsUtcSeconds(const std::tm& t)
{
    return DaysFromCivil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday)) *
               86400 +
           t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

}  // namespace

std::string HistoryJson(const THistoryEntry& entry)
{
    std::string object = "{";
#define KVT_HISTORY_WRITE(kind, member, name) \
    if (object.size() > 1)                    \
        object += ',';                        \
    object += JsonString(name);               \
    object += ':';                            \
    object += Written(entry.member);
    KVT_HISTORY_FIELDS(KVT_HISTORY_WRITE)
#undef KVT_HISTORY_WRITE
    return object + "}";
}

std::vector<std::pair<std::string, std::string>> HistoryJsonFields(const THistoryEntry& entry,
                                                                   const std::vector<std::string>& names)
{
    std::vector<std::pair<std::string, std::string>> fields;
    for (const std::string& wanted : names) {
        const size_t before = fields.size();
#define KVT_HISTORY_PICK(kind, member, name) \
    if (wanted == name)                      \
        fields.emplace_back(name, Written(entry.member));
        KVT_HISTORY_FIELDS(KVT_HISTORY_PICK)
#undef KVT_HISTORY_PICK
        if (fields.size() == before)
            throw std::invalid_argument("no field \"" + wanted + "\" in the history's record");
    }
    return fields;
}

THistoryEntry HistoryEntry(const THistoryRecord& fields)
{
    THistoryEntry entry;
#define KVT_HISTORY_READ(kind, member, name)                   \
    if (const auto at = fields.find(name); at != fields.end()) \
        Read(at->second, entry.member);
    KVT_HISTORY_FIELDS(KVT_HISTORY_READ)
#undef KVT_HISTORY_READ
    return entry;
}

std::vector<std::string> HistoryFieldNames()
{
    std::vector<std::string> names;
#define KVT_HISTORY_NAME(kind, member, name) names.push_back(name);
    KVT_HISTORY_FIELDS(KVT_HISTORY_NAME)
#undef KVT_HISTORY_NAME
    return names;
}

std::vector<std::string> HistoryFieldTexts(const THistoryEntry& entry)
{
    std::vector<std::string> cells;
#define KVT_HISTORY_CELL(kind, member, name) cells.push_back(Cell(entry.member));
    KVT_HISTORY_FIELDS(KVT_HISTORY_CELL)
#undef KVT_HISTORY_CELL
    return cells;
}

std::string IsoLocalTime(std::time_t t)
{
    const std::tm local = LocalTime(t);
    const int64_t offset = (AsUtcSeconds(local) - AsUtcSeconds(UtcTime(t))) / 60;
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+',
                  static_cast<int>(std::abs(offset) / 60), static_cast<int>(std::abs(offset) % 60));
    return text;
}

const TOverviewRow& HistoryColumns()
{
    static const TOverviewRow columns = {"Time", "Port", "Logger", "Image written", "Result", "Hint"};
    return columns;
}

std::string HistoryResult(const THistoryEntry& entry)
{
    if (entry.State == StateInterrupted)
        return "interrupted";
    if (entry.State == StateRunning)
        return "running";
    if (entry.Declined)
        return "declined";
    if (entry.Skipped == "current")
        return "current";
    // Exit 5 with no error is what a run that never started wrote before
    // the flag; a cancel before the start stays a cancel.
    if ((entry.NotStarted || (entry.Exit == 5 && entry.Error == 0)) && entry.Error != erCancelled)
        return "not started";
    if (entry.InfoOnly && entry.Error == erInfoOnly)
        return "info read, in bootloader";
    if (entry.Error == erIdentified)
        return "identified";
    if (entry.Exit == 0)
        return "updated";
    if (entry.Error == erCancelled)
        return "cancelled";
    if (const TErrorInfo* row = FindError(entry.Error); row && row->Words)
        return std::string("failed: ") + row->Words;
    return "failed (error " + std::to_string(entry.Error) + ")";
}

std::optional<std::time_t> IsoTime(const std::string& sText)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, oh = 0, om = 0;
    char sign = 0;
    int used = 0;
    if (std::sscanf(sText.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &sign, &oh, &om,
                    &used) != 9 ||
        static_cast<size_t>(used) != sText.size() || (sign != '+' && sign != '-') || mo < 1 || mo > 12 || d < 1 ||
        d > 31 || h > 23 || mi > 59 || s > 60 || oh > 23 || om > 59)
        return std::nullopt;
    // Days since 1970-01-01 of the civil date (Howard Hinnant's algorithm).
    const int yy = y - (mo <= 2);
    const int era = (yy >= 0 ? yy : yy - 399) / 400;
    const int yoe = yy - era * 400;
    const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
    const int64_t offset = (sign == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    return static_cast<std::time_t>(days * 86400 + h * 3600 + mi * 60 + s - offset);
}

TOverviewRow HistoryRow(const THistoryEntry& entry)
{
    // Records of earlier versions keep only the hint with the calls' names.
    std::string hint = entry.PlainHint.empty() ? entry.Hint : entry.PlainHint;
    if (entry.State == StateInterrupted)
        hint = InterruptedHint;
    const std::string logger = entry.LoggerClass.empty() ? "-" : entry.LoggerClass + " (" + entry.Logger + ")";
    const std::string image = entry.Image == "none" || entry.Image.empty() ? "-" : entry.Image;
    // A failure without a next step still says what happened.
    if (hint.empty() && entry.Exit != 0)
        hint = entry.Message;
    const std::string port = entry.Name.empty() ? entry.Port : entry.Port + " (" + entry.Name + ")";
    // Times for people: the user's region, local time. The record keeps its
    // ISO time (JSON, CSV, --since).
    const std::optional<std::time_t> when = IsoTime(entry.Time);
    const std::string time = when ? ShortDateTime(*when) : "";
    return {time.empty() ? entry.Time : time, port, logger, image, HistoryResult(entry), hint};
}
