#include "uAbout.h"

std::string AboutText(const std::string& sHistoryFile)
{
    return "KVT500 Firmware Update\n"
           "Version " KVT500_VERSION ", build " KVT500_BUILD
           "\n\n"
           "Brings the firmware of a KVT500 data logger up to date over its USB serial port or a serial server.\n\n"
           "The update history: " +
           (sHistoryFile.empty() ? std::string("none is kept") : sHistoryFile) +
           "\n\n"
           "Copyright 2026 the kvt500_up_date developers";
}
