// Intel HEX text and records: a line that parses is built again to the same
// text, and any record of up to 64 bytes survives build and parse.
#include "link/uHexRecord.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string_view text(reinterpret_cast<const char*>(pData), nSize);
    THexRecord record{};
    if (ParseHexLine(text, record)) {
        std::string built;
        if (!BuildHexLine(record, built) || built != text)
            std::abort();
    }

    // The same bytes as a record: count, address, type, data.
    if (nSize >= 4) {
        THexRecord in{};
        const uint8_t count = static_cast<uint8_t>(pData[0] % (HexMaxDataBytes + 1));
        const size_t available = nSize - 4;
        const uint8_t n = static_cast<uint8_t>(available < count ? available : count);
        SetHexRecord(in, n, static_cast<uint16_t>(pData[1] << 8 | pData[2]), pData[3], pData + 4);
        std::string line;
        THexRecord out{};
        if (!BuildHexLine(in, line) || line.size() != static_cast<size_t>(HexLineLength(n)) ||
            !ParseHexLine(line, out) || std::memcmp(in.data(), out.data(), 4u + n) != 0)
            std::abort();
    }
    return 0;
}
