/*
 * Narrows the stored update history to the records asked for and prints them as a table, a JSON
 * array or CSV, or empties the history. HistorySelection returns indexes because ShowHistory needs
 * each one twice: for the parsed record in Runs and for its stored text in Lines. PortMatches
 * judges one record against one port, by pattern first and then by the port's key. Records go to
 * standard output, warnings and messages to standard error, so a redirected file holds just the
 * data.
 */
#include "cli/uHistoryView.h"

#include "cli/uCliView.h"
#include "cli/uConsolePlatform.h"
#include "cli/uTextWidth.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace
{

// The cast matters: tolower is undefined for negative values other than EOF, and bytes of UTF-8
// text are negative where char is signed.
char Lower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// sText as a whole against sPattern, letters A to Z compared without case;
// '*' stands for any run of characters, '?' for one byte.
bool Matches(const std::string& sText, const std::string& sPattern)
{
    // star is the place of the last '*' and resume the text position where its run ends. On a
    // mismatch the run grows by one byte and matching restarts behind the star. "COM15" against
    // "C*5": the run starts empty, grows over O, M and 1, and then the 5 fits.
    size_t t = 0, p = 0, star = std::string::npos, resume = 0;
    while (t < sText.size()) {
        if (p < sPattern.size() && (sPattern[p] == '?' || Lower(sPattern[p]) == Lower(sText[t]))) {
            ++t, ++p;
        } else if (p < sPattern.size() && sPattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // The text is used up, so what is left of the pattern may only be stars, which match nothing
    // too: "COM" fits "COM*" but not "COM?".
    while (p < sPattern.size() && sPattern[p] == '*')
        ++p;
    return p == sPattern.size();
}

}  // namespace

bool PortMatches(const THistoryEntry& entry, const TPortName& port)
{
    // The whole port or name: "Zähler 1" is not "Zähler 10". A port's other
    // spellings (com5, \\.\COM5) are the same port.
    if (Matches(entry.Port, port.Text()) || (!entry.Name.empty() && Matches(entry.Name, port.Text())))
        return true;
    // Without the test for an empty key, two texts that both have none would count as the same
    // port.
    return !port.Key().empty() && TPortName(entry.Port).Key() == port.Key();
}

std::vector<size_t> HistorySelection(const THistoryTable& table, const std::string& sSince,
                                     const std::vector<TPortName>& ports, bool bChecks, const std::string& sCampaign)
{
    std::vector<size_t> selected;
    for (size_t i = 0; i < table.Runs.size(); ++i) {
        const THistoryEntry& entry = table.Runs[i];
        if (entry.Check && !bChecks)
            continue;
        // Compared exactly, with case and without patterns, unlike the ports.
        if (!sCampaign.empty() && entry.Campaign != sCampaign)
            continue;
        // A comparison of text, so it follows the calendar only for times written from the year
        // down. With sSince "2024-05", a time starting "2024-05-17" is cut to "2024-05" and stays,
        // while one starting "2024-04-30" is left out.
        if (!sSince.empty() && entry.Time.substr(0, sSince.size()) < sSince)
            continue;
        // One fitting port is enough, and a record that fits several is still listed once.
        if (!ports.empty() &&
            std::none_of(ports.begin(), ports.end(), [&entry](const TPortName& p) { return PortMatches(entry, p); }))
            continue;
        selected.push_back(i);
    }
    return selected;
}

char CsvSeparator(const TCliOptions& o)
{
    // A zero character stands for "not given".
    return o.CsvSeparator ? o.CsvSeparator : UserListSeparator();
}

namespace
{

void PrintTable(const std::vector<THistoryEntry>& entries)
{
    const TOverviewRow& columns = HistoryColumns();
    // The heading goes in as the first row, so that it counts for the column widths like the
    // records.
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
        // The filters play no part in clearing: the question counts every record read, checks
        // included.
        const size_t count = history->Read().Runs.size();
        if (!AskOnTerminal(
                {"Clear the update history (" + std::to_string(count) + " records in " + history->FilePath() + ") ?",
                 "Do you really clear it ?"},
                o.Yes)) {
            Print(TStream::Error, "Nothing was changed.\n");
            return 1;
        }
        if (const TDone cleared = history->Clear(); !cleared) {
            Print(TStream::Error, "kvt500-update: the history could not be cleared: %s\n", cleared.WhyNot().c_str());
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
    // Runs and Lines are read with the same index, so the two must stay parallel.
    for (size_t i : HistorySelection(table, o.Since, o.Ports, o.Checks, o.Campaign)) {
        records.push_back(table.Runs[i]);
        if (!array.empty())
            array += ",\n";
        array += table.Lines[i];
    }
    // JSON wins when both formats are set. With no record selected it still prints "[]", and CSV
    // goes through HistoryCsv as usual; just the table is replaced by a message.
    if (o.Json) {
        Print(TStream::Output, "[%s]\n", array.c_str());
    } else if (o.Csv) {
        PrintCsv(records, CsvSeparator(o));
    } else if (records.empty()) {
        Print(TStream::Error, "No %s recorded%s (%s).\n", o.Checks ? "updates or checks" : "updates",
              o.Since.empty() && o.Ports.empty() && o.Campaign.empty() ? "" : " that match",
              history->FilePath().c_str());
    } else {
        PrintTable(records);
    }
    // An empty selection is no failure.
    return 0;
}
