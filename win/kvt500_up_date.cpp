// Program start of the native window: the internal mode, the window with its
// switches, the message loop; at the end a run still going is told to stop.
#include "run/platform/uPlatformWin.h"
#include "win/uWinMain.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdlib>

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, PWSTR, int)
{
    std::vector<std::string> args;
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            args.push_back(Utf8FromWide(wide[i]));
        LocalFree(wide);
    }
    int rc = 0;
    {
        TWinMain window(hInstance, args, IsInternalMode());
        rc = window.Run();
        // A worker stuck in a driver call past the wait would post to a
        // window that is gone: end without destructors then, and let the
        // system close the port.
        if (!window.StopRun(3000))
            std::_Exit(rc);
    }
    return rc;
}
