#include "uHistoryView.h"

#include "uCliView.h"
#include "uConsolePlatform.h"
#include "uTextWidth.h"

#include <algorithm>
#include <array>

std::vector<size_t> HistorySelection(const THistoryTable& table, const std::string& sSince,
                                     const std::vector<TPortName>& ports)
{
    std::vector<size_t> selected;
    for (size_t i = 0; i < table.Runs.size(); ++i) {
        const THistoryEntry& entry = table.Runs[i];
        if (!sSince.empty() && entry.Time.substr(0, sSince.size()) < sSince)
            continue;
        if (!ports.empty() &&
            std::none_of(ports.begin(), ports.end(), [&entry](const TPortName& p) { return p.Text() == entry.Port; }))
            continue;
        selected.push_back(i);
    }
    return selected;
}

std::string CsvField(const std::string& sText)
{
    if (sText.find_first_of(",\"\r\n") == std::string::npos)
        return sText;
    std::string quoted = "\"";
    for (char c : sText)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

namespace
{

void PrintTable(const std::vector<THistoryEntry>& entries)
{
    std::vector<TOverviewRow> rows{HistoryColumns()};
    for (const auto& entry : entries)
        rows.push_back(HistoryRow(entry));
    std::array<size_t, 6> width{};
    for (const auto& r : rows)
        for (size_t c = 0; c < r.size(); ++c)
            width[c] = std::max(width[c], DisplayWidth(r[c]));
    for (const auto& r : rows) {
        std::string line;
        for (size_t c = 0; c < r.size(); ++c) {
            line += r[c];
            if (c + 1 < r.size())
                line += std::string(width[c] - DisplayWidth(r[c]) + 2, ' ');
        }
        Print(TStream::Output, "%s\n", line.c_str());
    }
}

// Appended piece by piece: mingw's GCC 12 warns falsely (-Wrestrict) on a
// chain of + that starts with a literal.
void AppendCsvRow(std::string& sText, const std::vector<std::string>& cells)
{
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i)
            sText += ',';
        sText += CsvField(cells[i]);
    }
    sText += "\r\n";
}

void PrintCsv(const std::vector<THistoryEntry>& entries)
{
    // The byte-order mark tells a spreadsheet that the file is UTF-8.
    std::string text = "\xEF\xBB\xBF";
    AppendCsvRow(text, HistoryFieldNames());
    for (const auto& entry : entries)
        AppendCsvRow(text, HistoryFieldTexts(entry));
    Print(TStream::Output, "%s", text.c_str());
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
        PrintCsv(records);
    } else if (records.empty()) {
        Print(TStream::Error, "No updates recorded%s (%s).\n", o.Since.empty() && o.Ports.empty() ? "" : " that match",
              history->FilePath().c_str());
    } else {
        PrintTable(records);
    }
    return 0;
}
