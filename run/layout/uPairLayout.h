// Where a face puts its windows: the main window with its report, and a
// window that must stay on screen. Pure arithmetic on rectangles, so that the
// rules hold (and are tested) on every build and for every face.
#pragma once

struct TBox {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    int Right() const { return Left + Width; }
    int Bottom() const { return Top + Height; }
    bool operator==(const TBox&) const = default;
};

// A length of the 96-dpi layout at iDpi.
inline int ScaleToDpi(int iLength, int iDpi)
{
    return (iLength * iDpi + 48) / 96;
}

// The main window and its report below it, inside the screen's work area.
// bCentre: centre the pair (at start); otherwise the main window stays where
// mainAt says, moved only as far as it takes to be inside. The report keeps
// the main window's width and its own height where there is room below; on
// a short screen it shrinks (down to nMinReportHeight) and, below that, sits
// beside the main window. It never covers the main window.
struct TPairPlace {
    TBox Main;
    TBox Report;
    bool Beside = false;
};
TPairPlace PlacePair(const TBox& workArea, const TBox& mainAt, int nReportHeight, int nMinReportHeight, bool bCentre);

// A window of the given size next to anchor's top left, moved inside the
// work area (the overview opens over the main window, never off screen).
TBox KeepInside(const TBox& workArea, TBox box);

// The main window's controls, as on the form, for both windows.
enum class TMainControl { Bevel, Label, Port, Progress, Update, File, Close, Cancel, InfoOnly };
constexpr int MainPanelWidth = 444;
constexpr int MainPanelHeight = 201;
// A control's box at 96 dpi. Update alone takes the width of Close; with
// files allowed, Update and File share it.
TBox MainControlBox(TMainControl control, bool bFilesAllowed);
// A control's caption with its mnemonic after "&" ("" for none). Close and
// Cancel share theirs: only one of them is shown at a time.
const char* MainControlCaption(TMainControl control);
// The port list's one line when the system has no USB serial port: it says
// so instead of dropping down as an empty box, and it cannot be chosen.
constexpr const char* NoPortListed = "No USB serial port was found";
