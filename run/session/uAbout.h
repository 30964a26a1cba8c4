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
