// The internal-mode value for the command line on Windows, without Qt: the
// registry value that the window reads as well.
#include "run/platform/uPlatformWin.h"

bool IsInternalMode()
{
    return InternalModeFromKey("Software\\Veloran\\Kvt");
}
