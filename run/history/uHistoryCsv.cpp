#include "run/history/uHistoryCsv.h"

namespace
{

// A number as a spreadsheet reads one: -3, +4, 2.5, 2,5.
bool IsNumber(const std::string& sText)
{
    size_t at = sText[0] == '-' || sText[0] == '+' ? 1 : 0;
    const size_t digits = at;
    while (at < sText.size() && sText[at] >= '0' && sText[at] <= '9')
        ++at;
    if (at == digits)
        return false;
    if (at < sText.size() && (sText[at] == '.' || sText[at] == ',')) {
        const size_t fraction = ++at;
        while (at < sText.size() && sText[at] >= '0' && sText[at] <= '9')
            ++at;
        if (at == fraction)
            return false;
    }
    return at == sText.size();
}

}  // namespace

std::string CsvField(const std::string& sText, char cSeparator)
{
    // Text that a spreadsheet would run as a formula (names from a ports
    // file, strings from a device) is written as text, with the leading
    // apostrophe spreadsheets take for that; numbers stay numbers.
    std::string text = sText;
    if (!text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos && !IsNumber(text))
        text.insert(0, 1, '\'');
    if (text.find_first_of(std::string("\"\r\n") + cSeparator) == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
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
