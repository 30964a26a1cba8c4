// What the command line needs of the platform's console: terminals, the
// terminal's width, the time of day, Ctrl-C and a closed pipe. One file per
// platform implements it.
#pragma once

#include "run/platform/uPlatform.h"

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

enum class TStream { Input, Output, Error };

// A terminal a person reads and types at: a tty on POSIX; on Windows a
// console (not any character device: NUL is one too).
bool IsTerminal(TStream stream);
// A pipe (| tee, | tail), not a terminal or a file.
bool IsPipe(TStream stream);
// Two streams into the same file, pipe or terminal (2>&1).
bool SameFile(TStream a, TStream b);
// The program's arguments as UTF-8: argv itself on POSIX, the wide command
// line on Windows, where argv holds only what the ANSI code page can say.
std::vector<std::string> Utf8Arguments(int argc, char** argv);
// Writes UTF-8 text to standard output or error: to a Windows console as
// UTF-16, elsewhere as it is. false when the write failed.
bool WriteText(TStream stream, std::string_view sText);
// The system's word on the first failed write to standard output ("" while
// none failed); a reader that went away (a closed pipe) does not count.
std::string OutputFailure();
// The bytes as they are, to a file, a pipe or a terminal that takes UTF-8;
// the platforms' WriteText uses it wherever no console needs UTF-16.
bool WriteBytes(TStream stream, std::string_view sText);
// printf-style text through WriteText (defined once for every platform).
bool Print(TStream stream, const char* sPattern, ...) KVT_PRINTF_FORMAT(2, 3);
// Asks the terminal to act on escape sequences (a Windows console must be
// told); false where it will not, and the caller then does without them.
bool EnableEscapes();
// Columns of the terminal behind standard error; 80 when it does not say.
size_t TerminalWidth();
// Columns of the terminal behind stream, for a table written there; 0 when
// it is no terminal (a file or a pipe takes lines of any length).
size_t TableWidth(TStream stream);
// Rows of that terminal; 24 when it does not say.
size_t TerminalHeight();

// What reached the program: Ctrl-C (Ctrl-Break), a stop (SIGTERM), or the
// terminal gone (SIGHUP; on Windows the console window closed).
enum class TInterrupt { Interrupt, Terminate, Hangup };
// pHandler runs on every one of them: in a signal handler on POSIX, on the
// console's control thread on Windows. It may only touch atomics, Say and
// async-signal-safe calls.
void InstallInterruptHandler(void (*pHandler)(TInterrupt));
// A write to a closed pipe fails instead of ending the program.
void IgnoreBrokenPipe();
// Writes a short text to standard error from the interrupt handler.
void SayFromInterrupt(const char* sText, size_t nLength);
// The help's words for what each platform calls its own.
extern const char* const PortOptionHelp;
extern const char* const ListPortsHelp;
extern const char* const InternalModeHelp;
extern const char* const CancelHelp;         // what cancels a run, and what quits at once
extern const char* const CancelledExitHelp;  // exit status 20
extern const char* const QuitExitHelp;       // exit status 130
// Where the JSON events are described: the installed file, or the source's
// for a program run from its build tree.
std::string JsonDocHelp();

// A console window that was opened for this program alone (Explorer, a
// shortcut) would close with the program's last words: there the program's
// normal end waits for a key. Elsewhere (a shell, a script, a pipe) nothing
// changes. Called once, at the start.
void HoldOwnConsoleAtExit();

// Ends the program at once, without destructors.
[[noreturn]] void QuitNow(int iStatus);
