// A ports file as a site writes it, or as anything may write it: it parses
// to ports that each have a name that can be reached, none twice, or to an
// error that names a line of it; and each line alone as a network port name
// parses or says why.
#include "link/uNetPort.h"
#include "run/campaign/uPortsFile.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string text(reinterpret_cast<const char*>(pData), nSize);
    const TPortsFile file = ParsePortsFile(text, "ports.txt");
    if (file.Error.empty()) {
        std::set<std::string> keys;
        for (const auto& port : file.Ports)
            if (!port.Fault().empty() || !keys.insert(port.Key()).second)
                std::abort();
    } else if (file.Error.rfind("ports.txt:", 0) != 0) {
        std::abort();
    }
    size_t from = 0;
    while (from <= text.size()) {
        const size_t end = std::min(text.find('\n', from), text.size());
        TNetPortName name;
        const std::string line = text.substr(from, end - from);
        if (IsNetPortName(line) && ParseNetPortName(line, name) && NetPortKey(name).empty())
            std::abort();
        from = end + 1;
    }
    return 0;
}
