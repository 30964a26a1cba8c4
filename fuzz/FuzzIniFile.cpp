// A settings file that the window's toolkit, the user or anything else
// wrote: every key of every section reads without fault, and a value found
// is a part of the text's bytes.
#include "run/platform/uIniFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string text(reinterpret_cast<const char*>(pData), nSize);
    // The first line's words as the section and key, and those the program reads.
    const size_t cut = text.find('\n');
    const std::string first = text.substr(0, cut);
    const size_t blank = first.find(' ');
    const std::string section = first.substr(0, blank);
    const std::string key = blank == std::string::npos ? "" : first.substr(blank + 1);
    for (const auto& [s, k] : {std::pair<std::string, std::string>{section, key},
                               {"General", "InternalMode"},
                               {"General", "Language"},
                               {"Window", "Geometry"}}) {
        const auto value = IniValue(text, s, k);
        if (value && value->size() > text.size())
            std::abort();
        if (value)
            IniInteger(*value);
    }
    return 0;
}
