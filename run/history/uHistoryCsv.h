// The history as text for other programs: a CSV file that a spreadsheet
// opens in columns, and the rows of the list as the clipboard takes them.
#pragma once

#include "run/history/uHistoryRecord.h"

#include <string>
#include <vector>

// One CSV field: quoted when it holds the separator, a quote or a line
// break.
std::string CsvField(const std::string& sText, char cSeparator = ',');
// One CSV row, its cells apart by cSeparator, ended by CRLF.
std::string CsvRow(const std::vector<std::string>& cells, char cSeparator);
// A whole CSV file of the records, every field, the header first; UTF-8
// with its byte-order mark, so that a spreadsheet reads it as UTF-8.
std::string HistoryCsv(const std::vector<THistoryEntry>& entries, char cSeparator);
// Rows of the list for the clipboard: the captions, then a line a row,
// cells apart by tabs, as a spreadsheet or a mail takes them.
std::string HistoryCopyText(const std::vector<TOverviewRow>& rows);
