// What the About box of both windows says: the program, its version and
// build, and where its update history is kept.
#pragma once

#include <string>

// The box's lines: the version and the build ("2018.5.9, build
// 1a2b3c4d5e6f", the source's commit when the build was configured), what
// the program does, the history's file (sHistoryFile "" when none is kept).
std::string AboutText(const std::string& sHistoryFile);
// Short: a message box under some systems is no wider than its text, and
// cuts a longer caption.
constexpr const char* AboutTitle = "About";

// ---- Help > User guide
// The installed guide, from the folder the program runs from: beside the
// program on Windows (the installer puts it there), the window package's
// documentation on Linux (sProgramDir/../share/doc/kvt500-up-date).
std::string UserGuidePath(const std::string& sProgramDir);
constexpr const char* UserGuideTitle = "User guide";
// What the box says when the guide is not there, or nothing could show it.
std::string UserGuideMissingText(const std::string& sPath);
std::string UserGuideUnopenedText(const std::string& sPath);
