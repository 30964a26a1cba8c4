/*
 * Turns the stored update history into output, or empties it. ShowHistory takes the clearing path
 * first and returns from it; otherwise it reads the table once, lets HistorySelection pick indexes
 * and collects both the parsed records and their stored lines under those indexes. JSON is joined
 * from the stored lines, while CSV and the table are built from the parsed fields. Data goes to
 * standard output, and warnings and messages to standard error, so redirected data stays clear of
 * them.
 */
#include "uHistoryView.h"

#include "uCliView.h"
#include "uConsolePlatform.h"
#include "uTextWidth.h"

#include <algorithm>
#include <array>

std::vector<size_t> HistorySelection(const THistoryTable& table, const std::string& sSince,
                                     const std::vector<std::string>& ports)
{
    std::vector<size_t> selected;
    for (size_t i = 0; i < table.Records.size(); ++i) {
        const THistoryRecord& record = table.Records[i];
        const auto time = record.find("time");
        const auto port = record.find("port");
        // Both sides are compared as text over the length of sSince, so a month works as well as a
        // full date: with "2024-05", a time starting "2024-05-17" is cut to "2024-05" and kept,
        // one starting "2024-04-30" is less and skipped. This relies on times written from the
        // year down with leading zeros. A record without a time fails any such limit.
        if (!sSince.empty() && (time == record.end() || time->second.substr(0, sSince.size()) < sSince))
            continue;
        // The port must match an entry exactly, upper and lower case included; a record without a
        // port is dropped once ports are given.
        if (!ports.empty() &&
            (port == record.end() || std::find(ports.begin(), ports.end(), port->second) == ports.end()))
            continue;
        selected.push_back(i);
    }
    return selected;
}

std::string CsvField(const std::string& sText)
{
    if (sText.find_first_of(",\"\r\n") == std::string::npos)
        return sText;
    // Quotes inside are doubled: 5" disk becomes "5"" disk".
    std::string quoted = "\"";
    for (char c : sText)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

namespace
{

void PrintTable(const std::vector<THistoryRecord>& records)
{
    std::vector<TOverviewRow> rows{HistoryColumns()};
    for (const auto& record : records)
        rows.push_back(HistoryRow(record));
    // One entry for each cell of a TOverviewRow; the array must grow if the row gets more than
    // six. The heading is among the rows, so a column is never narrower than its title.
    std::array<size_t, 6> width{};
    for (const auto& r : rows)
        for (size_t c = 0; c < r.size(); ++c)
            width[c] = std::max(width[c], DisplayWidth(r[c]));
    for (const auto& r : rows) {
        std::string line;
        for (size_t c = 0; c < r.size(); ++c) {
            line += r[c];
            // Padding counts display columns, not bytes, so text outside ASCII stays aligned. In a
            // column 5 wide, a cell of 3 gets 5 - 3 + 2 = 4 blanks. The last column gets none,
            // which avoids trailing blanks.
            if (c + 1 < r.size())
                line += std::string(width[c] - DisplayWidth(r[c]) + 2, ' ');
        }
        Print(TStream::Output, "%s\n", line.c_str());
    }
}

void PrintCsv(const std::vector<THistoryRecord>& records)
{
    // The byte-order mark tells a spreadsheet that the file is UTF-8.
    std::string text = "\xEF\xBB\xBF";
    // Records may hold different fields, so the heading is the union of their names, each once.
    std::vector<std::string> names;
    for (const auto& record : records)
        for (const auto& [name, value] : record)
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
    // The columns of the table first, then the rest by name.
    const std::vector<std::string> first = {"time", "port", "logger", "image", "exit", "hint"};
    // A name's rank is its position in first, and names not listed there share rank 6: "exit" (4)
    // comes before any of those, which then sort by name.
    std::stable_sort(names.begin(), names.end(), [&first](const std::string& a, const std::string& b) {
        const auto ra = std::find(first.begin(), first.end(), a) - first.begin();
        const auto rb = std::find(first.begin(), first.end(), b) - first.begin();
        return ra != rb ? ra < rb : a < b;
    });
    // Appended piece by piece: mingw's GCC 12 warns falsely (-Wrestrict) on a
    // chain of + that starts with a literal.
    for (size_t i = 0; i < names.size(); ++i) {
        if (i)
            text += ',';
        text += CsvField(names[i]);
    }
    text += "\r\n";
    for (const auto& record : records) {
        for (size_t i = 0; i < names.size(); ++i) {
            const auto at = record.find(names[i]);
            if (i)
                text += ',';
            // A missing field and a stored null both give an empty cell, so each line has as many
            // cells as the heading.
            text += CsvField(at == record.end() || at->second == "null" ? "" : at->second);
        }
        text += "\r\n";
    }
    Print(TStream::Output, "%s", text.c_str());
}

}  // namespace

int ShowHistory(const TSession& session, const TCliOptions& o)
{
    const THistory* history = session.History();
    if (o.Clear) {
        // The count covers the whole history, because clearing ignores the date and port filters.
        const size_t count = history->Read().Records.size();
        if (!AskOnTerminal(
                {"Clear the update history (" + std::to_string(count) + " records in " + history->FilePath() + ") ?",
                 "Do you really clear it ?"},
                o.Yes)) {
            Print(TStream::Error, "Nothing was changed.\n");
            return 1;
        }
        // Clear returns the reason for a failure; an empty text means success.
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
    std::vector<THistoryRecord> records;
    std::string array;  // the records as they are stored
    for (size_t i : HistorySelection(table, o.Since, o.Ports)) {
        records.push_back(table.Records[i]);
        if (!array.empty())
            array += ",\n";
        // Lines runs parallel to Records, so the same index gives the record's stored text, which
        // needs no new formatting.
        array += table.Lines[i];
    }
    // JSON wins if CSV is asked for too. With no matching records it still prints a valid empty
    // array, and CSV prints its mark and an empty heading line; the message below is for the table
    // alone.
    if (o.Json) {
        Print(TStream::Output, "[%s]\n", array.c_str());
    } else if (o.Csv) {
        PrintCsv(records);
    } else if (records.empty()) {
        Print(TStream::Error, "No updates recorded%s (%s).\n", o.Since.empty() && o.Ports.empty() ? "" : " that match",
              history->FilePath().c_str());
    } else {
        PrintTable(records);
    }
    return 0;
}
