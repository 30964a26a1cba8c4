/*
 * Small helpers that ask Windows for dpi, fonts and window boxes and convert the answers to the
 * types the window code uses.
 */
#include "uWinCommon.h"

#include "uPlatformWin.h"

namespace winface
{

std::wstring W(const std::string& sText)
{
    return WideFromUtf8(sText);
}

int DpiOf(HWND hWindow)
{
    using TGetDpiForWindow = UINT(WINAPI*)(HWND);
    // Looked up at run time because older Windows versions lack this function, and a direct import
    // would keep the program from starting there.
    static const auto getDpi = reinterpret_cast<TGetDpiForWindow>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpi && hWindow)
        if (const UINT dpi = getDpi(hWindow))
            return static_cast<int>(dpi);
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return dpi > 0 ? dpi : 96;
}

HFONT MessageFont(int iDpi)
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    LOGFONTW font = metrics.lfMessageFont;
    HDC dc = GetDC(nullptr);
    const int systemDpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    // The metrics are scaled from the system's dpi to iDpi: a height of -12 at 96 dpi becomes -18
    // at 144. The caller owns the returned font and has to delete it.
    font.lfHeight = MulDiv(font.lfHeight, iDpi, systemDpi > 0 ? systemDpi : 96);
    return CreateFontIndirectW(&font);
}

TBox WorkAreaOf(HWND hWindow)
{
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(hWindow, MONITOR_DEFAULTTONEAREST), &info);
    const RECT& r = info.rcWork;
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

TBox BoxOf(HWND hWindow)
{
    RECT r{};
    GetWindowRect(hWindow, &r);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

TWinMain* Of(HWND hWindow)
{
    // Null until the window's user data has been set.
    return reinterpret_cast<TWinMain*>(GetWindowLongPtrW(hWindow, GWLP_USERDATA));
}

}  // namespace winface
