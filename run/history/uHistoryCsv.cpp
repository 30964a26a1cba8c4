#include "uHistoryCsv.h"

std::string CsvField(const std::string& sText, char cSeparator)
{
    if (sText.find_first_of(std::string("\"\r\n") + cSeparator) == std::string::npos)
        return sText;
    std::string quoted = "\"";
    for (char c : sText)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Appended piece by piece: mingw's GCC 12 warns falsely (-Wrestrict) on a
// chain of + that starts with a literal.
std::string CsvRow(const std::vector<std::string>& cells, char cSeparator)
{
    std::string row;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i)
            row += cSeparator;
        row += CsvField(cells[i], cSeparator);
    }
    row += "\r\n";
    return row;
}

std::string HistoryCsv(const std::vector<THistoryEntry>& entries, char cSeparator)
{
    std::string text = "\xEF\xBB\xBF";
    text += CsvRow(HistoryFieldNames(), cSeparator);
    for (const auto& entry : entries)
        text += CsvRow(HistoryFieldTexts(entry), cSeparator);
    return text;
}

std::string HistoryCopyText(const std::vector<TOverviewRow>& rows)
{
    auto line = [](const TOverviewRow& cells) {
        std::string text;
        for (size_t c = 0; c < cells.size(); ++c) {
            if (c)
                text += '\t';
            // A tab or a line break inside a cell would split it.
            for (char ch : cells[c])
                text += ch == '\t' || ch == '\r' || ch == '\n' ? ' ' : ch;
        }
        return text + "\r\n";
    };
    std::string text = line(HistoryColumns());
    for (const auto& row : rows)
        text += line(row);
    return text;
}
