#include "uHistoryView.h"

#include "uCliView.h"
#include "uConsolePlatform.h"
#include "uTextWidth.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace
{

// sPart within sText, letters A to Z compared without case: a port's or a
// name's part is enough to find its runs.
bool Contains(const std::string& sText, const std::string& sPart)
{
    auto lower = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    return lower(sText).find(lower(sPart)) != std::string::npos;
}

}  // namespace

std::vector<size_t> HistorySelection(const THistoryTable& table, const std::string& sSince,
                                     const std::vector<TPortName>& ports)
{
    std::vector<size_t> selected;
    for (size_t i = 0; i < table.Runs.size(); ++i) {
        const THistoryEntry& entry = table.Runs[i];
        if (!sSince.empty() && entry.Time.substr(0, sSince.size()) < sSince)
            continue;
        if (!ports.empty() && std::none_of(ports.begin(), ports.end(), [&entry](const TPortName& p) {
                return Contains(entry.Port, p.Text()) || Contains(entry.Name, p.Text());
            }))
            continue;
        selected.push_back(i);
    }
    return selected;
}

char CsvSeparator(const TCliOptions& o)
{
    return o.CsvSeparator ? o.CsvSeparator : UserListSeparator();
}

namespace
{

void PrintTable(const std::vector<THistoryEntry>& entries)
{
    const TOverviewRow& columns = HistoryColumns();
    std::vector<std::vector<std::string>> rows{{columns.begin(), columns.end()}};
    for (const auto& entry : entries) {
        const TOverviewRow row = HistoryRow(entry);
        rows.emplace_back(row.begin(), row.end());
    }
    for (const auto& line : AlignedRows(rows, TableWidth(TStream::Output)))
        Print(TStream::Output, "%s\n", line.c_str());
}

void PrintCsv(const std::vector<THistoryEntry>& entries, char cSeparator)
{
    Print(TStream::Output, "%s", HistoryCsv(entries, cSeparator).c_str());
}

}  // namespace

int ShowHistory(const TSession& session, const TCliOptions& o)
{
    const THistory* history = session.History();
    if (o.Clear) {
        const size_t count = history->Read().Runs.size();
        if (!AskOnTerminal(
                {"Clear the update history (" + std::to_string(count) + " records in " + history->FilePath() + ") ?",
                 "Do you really clear it ?"},
                o.Yes)) {
            Print(TStream::Error, "Nothing was changed.\n");
            return 1;
        }
        if (const std::string why = history->Clear(); !why.empty()) {
            Print(TStream::Error, "kvt500-update: the history could not be cleared: %s\n", why.c_str());
            return 1;
        }
        Print(TStream::Error, "The update history is empty.\n");
        return 0;
    }
    const THistoryTable table = history->Read();
    for (const auto& warning : table.Warnings)
        Print(TStream::Error, "kvt500-update: warning: %s\n", warning.c_str());
    std::vector<THistoryEntry> records;
    std::string array;  // the records as they are stored
    for (size_t i : HistorySelection(table, o.Since, o.Ports)) {
        records.push_back(table.Runs[i]);
        if (!array.empty())
            array += ",\n";
        array += table.Lines[i];
    }
    if (o.Json) {
        Print(TStream::Output, "[%s]\n", array.c_str());
    } else if (o.Csv) {
        PrintCsv(records, CsvSeparator(o));
    } else if (records.empty()) {
        Print(TStream::Error, "No updates recorded%s (%s).\n", o.Since.empty() && o.Ports.empty() ? "" : " that match",
              history->FilePath().c_str());
    } else {
        PrintTable(records);
    }
    return 0;
}
