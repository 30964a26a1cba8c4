// Rewrites the man page's OPTIONS section and the bash completion's option
// words from the option table, so that a new option is one row of the table:
//   cmake --build --preset default --target cli-docs
// (The test CliOptions.HelpManPageAndCompletionComeFromOneTable fails until
// they agree.)
#include "cli/uCliOptions.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

bool Read(const char* sPath, std::string& sText)
{
    std::ifstream in(sPath, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    sText = all.str();
    return in.good() || in.eof();
}

// Replaces what lies between sFrom (included) and sTo (excluded) with sNew.
bool Splice(std::string& sText, const std::string& sFrom, const std::string& sTo, const std::string& sNew)
{
    const size_t from = sText.find(sFrom);
    const size_t to = from == std::string::npos ? from : sText.find(sTo, from + sFrom.size());
    if (to == std::string::npos)
        return false;
    sText.replace(from, to - from, sNew);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kvt_cli_docs MAN_PAGE.in COMPLETION\n");
        return 2;
    }
    std::string man, completion;
    if (!Read(argv[1], man) || !Read(argv[2], completion)) {
        std::fprintf(stderr, "kvt_cli_docs: cannot read %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    const std::string prefix = "    local options=\"";
    if (!Splice(man, ".SH OPTIONS\n", ".SH SWITCHES\n", ManPageOptions()) ||
        !Splice(completion, prefix, "\"\n", prefix + CompletionWords())) {
        std::fprintf(stderr,
                     "kvt_cli_docs: the man page has no OPTIONS before SWITCHES, or the completion no "
                     "options line\n");
        return 1;
    }
    std::ofstream(argv[1], std::ios::binary) << man;
    std::ofstream(argv[2], std::ios::binary) << completion;
    std::printf("%s and %s: written from the option table\n", argv[1], argv[2]);
    return 0;
}
