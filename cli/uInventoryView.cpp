/*
 * Follows the question to each logger on a progress board and afterwards prints the collected rows
 * as a table, JSON or CSV. A TInventoryView serves one port: it passes status and result to its
 * board row and keeps the outcome for its owner to fetch. The printing works on finished rows and
 * does not touch the views. Its three formats all take their values from Cells, whose order must
 * agree with Heading and with the CSV heading.
 */
#include "cli/uInventoryView.h"

#include "cli/uConsolePlatform.h"
#include "cli/uConsoleView.h"
#include "cli/uHistoryView.h"
#include "cli/uTextWidth.h"
#include "run/history/uJson.h"

#include <algorithm>
#include <map>

TInventoryView::TInventoryView(const TPortName& port, TProgressBoard* pBoard) : TCliView(port, true), FBoard(pBoard)
{
    // A board that is not shown is dropped here, so that a null FBoard is the one test for
    // "nothing to draw". FRow means something only while FBoard is set, and the board must outlive
    // the calls that draw on it.
    if (FBoard && FBoard->Shown())
        FRow = FBoard->AddRow(FShown);
    else
        FBoard = nullptr;
}

void TInventoryView::SetStatus(const std::string& sText)
{
    if (!FBoard)
        return;
    TBoardRow& row = FBoard->Row(FRow);
    row.Busy = true;
    row.Status = sText;
    FBoard->Draw();
}

void TInventoryView::Finish(const TRunOutcome& outcome)
{
    // Stored before the test for a board, so that Outcome() also answers for a view without one.
    FOutcome = outcome;
    if (!FBoard)
        return;
    TBoardRow& row = FBoard->Row(FRow);
    row.Busy = false;
    // A negative class means that no logger class was learned; the row then ends with the state
    // that says why.
    row.Final = outcome.LoggerClass < 0 ? InventoryStateName(UnansweredState(outcome)) : "answered";
    FBoard->Draw();
}

namespace
{

// The note must stay last: InventoryLines replaces the last cell by a mark, and AlignedRows wraps
// the last column.
std::vector<std::string> Cells(const TInventoryRow& r)
{
    return {r.Port.Text(), r.Port.Label(), r.Class, r.Version, r.Newest, InventoryStateName(r.State), r.Note};
}

const std::vector<std::string> Heading = {"Port", "Name", "Class", "Version", "Newest", "State", "Note"};

// "[2]" for the second shared note. Built piece by piece: mingw's GCC 12
// warns falsely (-Wrestrict) on a chain of + that starts with a literal.
std::string NoteMark(size_t nIndex)
{
    std::string mark(1, '[');
    mark += std::to_string(nIndex + 1);
    mark += ']';
    return mark;
}

}  // namespace

std::vector<std::string> InventoryLines(const std::vector<TInventoryRow>& rows, size_t nWidth)
{
    // A note that stands in several rows (29 loggers "older") is said once,
    // under the table, and its rows point to it.
    std::map<std::string, size_t> uses;
    // Counted in a pass of its own, because the first row with a note must already know whether
    // another follows.
    for (const auto& r : rows)
        ++uses[r.Note];
    std::vector<std::string> shared;
    std::vector<std::vector<std::string>> cells{Heading};
    for (const auto& r : rows) {
        std::vector<std::string> c = Cells(r);
        if (!r.Note.empty() && uses[r.Note] > 1) {
            // Marks are numbered by first appearance: notes A, B, A, B give [1], [2], [1], [2].
            // insert may move the vector's storage, so its returned iterator replaces the old one.
            auto at = std::find(shared.begin(), shared.end(), r.Note);
            if (at == shared.end())
                at = shared.insert(at, r.Note);
            c.back() = NoteMark(static_cast<size_t>(at - shared.begin()));
        }
        // assign, not "=": mingw's GCC 12 warns falsely (-Wrestrict) on it.
        for (auto& cell : c)
            if (cell.empty())
                cell.assign(1, '-');
        // The dashes for empty cells are the table's alone; JSON and CSV keep them empty.
        cells.push_back(c);
    }
    // The shared notes are added after the alignment, so they widen no column and are not wrapped
    // to nWidth.
    std::vector<std::string> lines = AlignedRows(cells, nWidth);
    for (size_t i = 0; i < shared.size(); ++i)
        lines.push_back(NoteMark(i) + ' ' + shared[i]);
    return lines;
}

void PrintInventory(const std::vector<TInventoryRow>& rows, TInventoryFormat format, char cCsvSeparator)
{
    std::string text;
    switch (format) {
    case TInventoryFormat::Table:
        for (const auto& line : InventoryLines(rows, TableWidth(TStream::Output))) {
            text += line;
            text += '\n';
        }
        break;
    case TInventoryFormat::Json:
        text = "[";
        for (size_t i = 0; i < rows.size(); ++i) {
            const std::vector<std::string> c = Cells(rows[i]);
            text += i ? ",\n{" : "{";
            for (size_t f = 0; f < c.size(); ++f) {
                if (f)
                    text += ',';
                std::string name = Heading[f];
                // Turns "Port" into "port"; this holds only for headings that start with a letter
                // A to Z.
                name[0] = static_cast<char>(name[0] - 'A' + 'a');
                text += JsonString(name);
                text += ':';
                text += JsonString(c[f]);
            }
            text += '}';
        }
        text += "]\n";
        break;
    case TInventoryFormat::Csv:
        // The byte-order mark tells a spreadsheet that the file is UTF-8.
        text = "\xEF\xBB\xBF";
        std::vector<std::vector<std::string>> lines{{"port", "name", "class", "version", "newest", "state", "note"}};
        for (const auto& r : rows)
            lines.push_back(Cells(r));
        for (const auto& line : lines)
            text += CsvRow(line, cCsvSeparator);
        break;
    }
    // Passed as an argument, not as the format, so a percent sign in a note is printed as it
    // stands.
    Print(TStream::Output, "%s", text.c_str());
}
