// A command line, as a script may build it wrongly: split at NUL bytes into
// arguments, it is parsed in this process, and it runs, answers (--help,
// --version) or is refused with words; never both, never a crash.
#include "cli/uCliOptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // --ports-from - reads standard input: let it find its end at once.
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) {
        dup2(null, 0);
        close(null);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > 4096)
        return 0;
    std::vector<std::string> args = {"kvt500-update"};
    std::string arg;
    for (size_t i = 0; i < nSize; ++i) {
        if (pData[i] == 0) {
            args.push_back(arg);
            arg.clear();
        } else {
            arg += static_cast<char>(pData[i]);
        }
    }
    args.push_back(arg);
    // No file of this machine's is read for the ports (a device would never
    // end): --ports-from, as getopt takes it by any unique prefix, reads
    // standard input, which is empty.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--")
            break;
        if (args[i].rfind("--", 0) != 0)
            continue;
        const size_t equals = args[i].find('=');
        const std::string name = args[i].substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        if (name.size() < 5 || std::string("ports-from").rfind(name, 0) != 0)
            continue;
        if (equals != std::string::npos)
            args[i] = args[i].substr(0, equals + 1) + "-";
        else if (i + 1 < args.size())
            args[++i] = "-";
    }
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const TCliParse parse = ParseCommandLine(static_cast<int>(args.size()), argv.data(), nSize % 2 == 0);
    if (parse.Exit != -1 && parse.Exit != 0 && parse.Exit != ExitUsage)
        std::abort();
    if (parse.Exit != -1 && parse.Text.empty())
        std::abort();
    if (parse.Exit == -1 && (parse.Options.Switches.empty() || parse.Options.Retries < 0))
        std::abort();
    return 0;
}
