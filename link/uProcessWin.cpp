#include "link/uProcess.h"

// On Windows the port is a system handle, never a C runtime descriptor, so
// it cannot take the place of a standard stream; and the system releases the
// port's handle and its named lock when the process ends, however it ends.
void EnsureStandardDescriptors()
{
}

int RegisterPortCleanup(int, const char*)
{
    return -1;
}

void UnregisterPortCleanup(int)
{
}

void RunPortCleanup()
{
}
