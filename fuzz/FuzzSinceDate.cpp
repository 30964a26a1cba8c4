// --since as a user or a script may type it: a date taken is a real day in
// the records' own form, and reads back as itself.
#include "cli/uCliOptions.h"

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string text(reinterpret_cast<const char*>(pData), nSize);
    const std::string since = SinceDate(text);
    if (since.empty())
        return 0;
    static const std::regex form(R"(\d{4}-\d\d-\d\d(T\d\d:\d\d(:\d\d)?)?)");
    if (!std::regex_match(since, form) || SinceDate(since) != since)
        std::abort();
    return 0;
}
