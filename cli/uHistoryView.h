// kvt500-update --history: the update history as a table, a JSON array or
// a CSV file, narrowed by date and port, and emptied on request.
#pragma once

#include "uCliOptions.h"
#include "uHistoryCsv.h"
#include "uSession.h"

// Prints or clears the history as the options say; the exit status.
int ShowHistory(const TSession& session, const TCliOptions& o);

// The indexes of the records from sSince on (the start of their "time";
// "" all) whose port or name holds one of the given ports' texts (none:
// all), oldest first.
std::vector<size_t> HistorySelection(const THistoryTable& table, const std::string& sSince,
                                     const std::vector<TPortName>& ports);
// The separator that --csv-separator gave, or the user's.
char CsvSeparator(const TCliOptions& o);
