// The process around the runs: standard descriptors that are always valid,
// and what a program that must quit at once still undoes on its ports.
#pragma once

// Descriptors 0, 1 and 2 are made valid (/dev/null) when a caller left them
// closed, so that no file or port this program opens later takes their
// place: a report written to "standard output" must never reach the logger.
// Called first thing in every program.
void EnsureStandardDescriptors();

// What a quick exit must undo for an open port: the exclusive flag of its
// descriptor and its lock file. The port layer registers a port after the
// open and unregisters it before the close; the slot is returned. There is
// a slot for every port a run opens at once.
int RegisterPortCleanup(int iFd, const char* sLockPath);
void UnregisterPortCleanup(int iSlot);
// Async-signal-safe: for every registered port, clears the exclusive flag
// and removes the lock file while it still names this process. For a second
// Ctrl-C or signal, just before _exit.
void RunPortCleanup();
