// kvt500-update --history: the update history as a table, a JSON array or
// a CSV file, narrowed by date and port, and emptied on request.
#pragma once

#include "cli/uCliOptions.h"
#include "run/history/uHistoryCsv.h"
#include "run/session/uSession.h"

// Prints or clears the history as the options say; the exit status.
int ShowHistory(const TSession& session, const TCliOptions& o);

// Whether a record is of the port: its whole port or name is the port's
// text (letters A to Z without case), or a pattern with * and ? matches it.
bool PortMatches(const THistoryEntry& entry, const TPortName& port);
// The indexes of the records from sSince on (the start of their "time";
// "" all) of one of the given ports (none: all), oldest first; the
// inventory's checks only with bChecks; of the campaign sCampaign only
// when one is given.
std::vector<size_t> HistorySelection(const THistoryTable& table, const std::string& sSince,
                                     const std::vector<TPortName>& ports, bool bChecks = false,
                                     const std::string& sCampaign = "");
// The separator that --csv-separator gave, or the user's.
char CsvSeparator(const TCliOptions& o);
