/*
 * Computes rectangles for a main window and its report, and for the controls inside the main
 * window. PlacePair tries the space below the main window first, then a place at its side, and at
 * last goes back below with whatever height is left. KeepInside is the step that brings a box
 * within the work area on the way. Nothing is stored between calls, so the same input gives the
 * same places.
 */
#include "run/layout/uPairLayout.h"

#include <algorithm>

TBox KeepInside(const TBox& workArea, TBox box)
{
    // The size is cut before the position is clamped: a box larger than the work area would
    // otherwise give std::clamp an upper bound below its lower one, which is undefined.
    box.Width = std::min(box.Width, workArea.Width);
    box.Height = std::min(box.Height, workArea.Height);
    box.Left = std::clamp(box.Left, workArea.Left, workArea.Right() - box.Width);
    box.Top = std::clamp(box.Top, workArea.Top, workArea.Bottom() - box.Height);
    return box;
}

TPairPlace PlacePair(const TBox& workArea, const TBox& mainAt, int nReportHeight, int nMinReportHeight, bool bCentre)
{
    TPairPlace place;
    TBox main = mainAt;
    if (bCentre) {
        // The report counts only with the height that fits under the main window. With a work area
        // 1000 high, a main window of 240 and a report of 900, the pair is 240 + 760 = 1000 high
        // and starts at the top edge.
        const int pairHeight = main.Height + std::min(nReportHeight, std::max(0, workArea.Height - main.Height));
        main.Left = workArea.Left + (workArea.Width - main.Width) / 2;
        main.Top = workArea.Top + (workArea.Height - pairHeight) / 2;
    }
    main = KeepInside(workArea, main);
    place.Main = main;
    const int below = workArea.Bottom() - main.Bottom();
    // The second test lets a report that is shorter than the minimum stay below when it fits
    // whole.
    if (below >= nMinReportHeight || below >= nReportHeight) {
        place.Report = {main.Left, main.Bottom(), main.Width, std::min(nReportHeight, below)};
        return place;
    }
    // No room below: beside the main window, on the side with more room,
    // and if even that is too narrow, where it covers least of the screen.
    place.Beside = true;
    const int right = workArea.Right() - main.Right();
    const int left = main.Left - workArea.Left;
    const int width = main.Width;
    const int height = std::min(nReportHeight + main.Height, workArea.Height);
    // On a tie the right side wins. The height of both windows together is the most the report
    // takes here, and KeepInside moves it up if it would pass the bottom.
    TBox report{right >= left ? main.Right() : main.Left - width, main.Top, width, height};
    if (std::max(right, left) < width)
        report.Left = right >= left ? workArea.Right() - width : workArea.Left;
    place.Report = KeepInside(workArea, report);
    // Still overlapping (a screen narrower than two windows): the report
    // gives way to the main window's controls by going below them, and the
    // main window moves up to leave it its least height where the screen
    // has that much.
    const bool overlaps = place.Report.Left < main.Right() && main.Left < place.Report.Right() &&
                          place.Report.Top < main.Bottom() && main.Top < place.Report.Bottom();
    if (overlaps) {
        place.Beside = false;
        // The work area's top edge outranks the report's minimum height. With an area 600 high
        // from 0, a main window of 240 and a minimum of 200, the top is at most 160, which leaves
        // 200 below; in an area 300 high the top is 0 and the report gets 60.
        main.Top = std::max(workArea.Top, std::min(main.Top, workArea.Bottom() - main.Height - nMinReportHeight));
        place.Main = main;
        const int room = std::max(0, workArea.Bottom() - main.Bottom());
        place.Report = {main.Left, main.Bottom(), main.Width, std::min(nReportHeight, room)};
    }
    return place;
}

const char* MainControlCaption(TMainControl control)
{
    switch (control) {
    case TMainControl::Label:
        return "Com&port:";
    case TMainControl::Update:
        return "&Update";
    case TMainControl::File:
        return "&File";
    case TMainControl::Close:
        return "&Close";
    case TMainControl::Cancel:
        return "&Cancel";
    case TMainControl::InfoOnly:
        return "Read info &only";
    default:
        return "";
    }
}

TBox MainControlBox(TMainControl control, bool bFilesAllowed)
{
    constexpr int buttonsLeft = 50, buttonsWidth = 139, gap = 8;
    switch (control) {
    case TMainControl::Bevel:
        return {0, 0, MainPanelWidth, 2};
    case TMainControl::Label:
        return {16, 18, 76, 20};
    case TMainControl::Port:
        return {96, 14, 329, 24};
    case TMainControl::Progress:
        return {16, 57, 409, 33};
    case TMainControl::Update:
        // Half of 139 is 69 in whole numbers, so Update spans 50 to 119 and File, after the gap of
        // 8, 127 to 196. File's box is the same whether or not files are allowed.
        return {buttonsLeft, 107, bFilesAllowed ? buttonsWidth / 2 : buttonsWidth, 41};
    case TMainControl::File:
        return {buttonsLeft + buttonsWidth / 2 + gap, 107, buttonsWidth / 2, 41};
    case TMainControl::Close:
    case TMainControl::Cancel:
        return {250, 107, buttonsWidth, 41};
    case TMainControl::InfoOnly:
        return {32, 168, 145, 17};
    }
    return {};
}
