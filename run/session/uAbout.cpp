/*
 * Builds the fixed texts of the About box and of the user guide's messages, and the path where the
 * guide is looked for. The functions work from their arguments and build-time constants, keep no
 * state and do not look at the disk.
 */
#include "run/session/uAbout.h"

#include <filesystem>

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

std::string UserGuidePath(const std::string& sProgramDir)
{
#ifdef _WIN32
    return sProgramDir + "\\user-guide.html";
#else
    // parent_path drops the last part, so /usr/bin gives /usr/share/doc/kvt500-up-date/README.md;
    // with a slash at the end only that slash would go.
    return (std::filesystem::path(sProgramDir).parent_path() / "share/doc/kvt500-up-date/README.md").string();
#endif
}

std::string UserGuideMissingText(const std::string& sPath)
{
    return "The user guide is not installed: " + sPath + " was not found.";
}

std::string UserGuideUnopenedText(const std::string& sPath)
{
#ifdef _WIN32
    return "No program on this computer opened the user guide " + sPath + ".\nOpen it in a web browser.";
#else
    // A desktop without a program for Markdown still has the manual page.
    return "No program on this computer opened the user guide " + sPath +
           ".\nThe manual page tells how to use the program: man kvt500_up_date";
#endif
}
