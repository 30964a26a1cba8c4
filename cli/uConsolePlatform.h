// What the command line needs of the platform's console: terminals, the
// terminal's width, the time of day, Ctrl-C and a closed pipe. One file per
// platform implements it.
#pragma once

#include <cstddef>
#include <ctime>

enum class TStream { Input, Output, Error };

bool IsTerminal(TStream stream);
// Columns of the terminal behind standard error; 80 when it does not say.
size_t TerminalWidth();
std::tm LocalTime(std::time_t tNow);
std::tm UtcTime(std::time_t tNow);

// pHandler runs on every Ctrl-C: in a signal handler on POSIX, on the
// console's control thread on Windows. It may only touch atomics and Say.
void InstallInterruptHandler(void (*pHandler)());
// A write to a closed pipe fails instead of ending the program.
void IgnoreBrokenPipe();
// Writes a short text to standard error from the interrupt handler.
void SayFromInterrupt(const char* sText, size_t nLength);
// Ends the program at once, without destructors.
[[noreturn]] void QuitNow(int iStatus);
