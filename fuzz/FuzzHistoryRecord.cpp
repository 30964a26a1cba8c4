// A line of the history file, as any program or a crash may leave it: read
// into a record, written again and read back, it says the same; its CSV
// cells and table row are made without fault.
#include "run/history/uHistoryCsv.h"
#include "run/history/uHistoryRecord.h"
#include "run/history/uJson.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string line(reinterpret_cast<const char*>(pData), nSize);
    const auto fields = ParseFlatJson(line);
    if (!fields)
        return 0;
    const THistoryEntry entry = HistoryEntry(*fields);
    const std::string written = HistoryJson(entry);
    const auto again = ParseFlatJson(written);
    if (!again)
        std::abort();
    if (HistoryJson(HistoryEntry(*again)) != written)
        std::abort();
    const std::string row = CsvRow(HistoryFieldTexts(entry), ';');
    if (row.size() < 2 || row.compare(row.size() - 2, 2, "\r\n") != 0)
        std::abort();
    HistoryRow(entry);
    return 0;
}
