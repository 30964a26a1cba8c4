// Where the windows put their main window and report: both inside the work
// area, and the report never over the main window's controls.
#include "run/layout/uHistoryLayout.h"
#include "run/layout/uPairLayout.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{

// The comparisons are strict, so boxes that share an edge do not overlap. A docked report, whose
// top equals the main window's bottom, depends on this.
bool Overlap(const TBox& a, const TBox& b)
{
    return a.Left < b.Right() && b.Left < a.Right() && a.Top < b.Bottom() && b.Top < a.Bottom();
}

bool Inside(const TBox& outer, const TBox& box)
{
    return box.Left >= outer.Left && box.Top >= outer.Top && box.Right() <= outer.Right() &&
           box.Bottom() <= outer.Bottom();
}

TEST(PairLayout, ThePairStaysOnScreenAndTheReportNeverCoversTheMainWindow)
{
    // Centre is passed in, Beside and ReportHeight are what must come out.
    struct TRow {
        const char* Name;
        TBox Work;
        TBox Main;  // size, and where the user left it
        bool Centre;
        bool Beside;
        int ReportHeight;  // expected
    };
    const int h = 186;
    const int min = 90;
    // Heights follow from the room left: 560 - 435 = 125 at scale 1.5, and 984 - 890 = 94 when
    // dragged a little, still above the minimum of 90. A main window of 580 fills all 560, leaving
    // 0. In the row that moves up, the top goes from 255 to 512 - 257 - 90 = 165.
    const TRow rows[] = {
        {"1280x1024 at start", {0, 0, 1280, 984}, {0, 0, 460, 290}, true, false, h},
        {"1024x600 at start", {0, 0, 1024, 560}, {0, 0, 460, 290}, true, false, 186},
        {"1024x600 at scale 1.5", {0, 0, 1024, 560}, {0, 0, 690, 435}, true, false, 125},
        {"1024x600 at scale 2", {0, 0, 1024, 560}, {0, 0, 920, 580}, true, false, 0},
        {"dragged to the bottom", {0, 0, 1280, 984}, {300, 900, 460, 290}, false, true, 290 + h},
        {"dragged down a little", {0, 0, 1280, 984}, {300, 600, 460, 290}, false, false, 94},
        // No room beside either: the main window moves up for the report.
        {"dragged to the bottom at scale 2", {0, 0, 640, 512}, {190, 255, 450, 257}, false, false, min},
        {"a second monitor on the left", {-1920, 0, 1920, 1040}, {-900, 100, 460, 290}, false, false, h},
    };
    for (const auto& r : rows) {
        // At 96 dpi the 186 goes in unscaled; a row's scale shows in its box sizes alone.
        const TPairPlace p = PlacePair(r.Work, r.Main, ScaleToDpi(h, 96), min, r.Centre);
        EXPECT_TRUE(Inside(r.Work, p.Main)) << r.Name;
        // Height 0 stands for no room for a report, so its position is not held to the work area.
        EXPECT_TRUE(Inside(r.Work, p.Report) || p.Report.Height == 0) << r.Name;
        EXPECT_FALSE(Overlap(p.Main, p.Report)) << r.Name;
        EXPECT_EQ(p.Beside, r.Beside) << r.Name;
        EXPECT_EQ(p.Report.Height, r.ReportHeight) << r.Name;
        if (!p.Beside) {
            EXPECT_EQ(p.Report.Top, p.Main.Bottom()) << r.Name << ": docked without a gap";
            EXPECT_EQ(p.Report.Left, p.Main.Left) << r.Name;
            EXPECT_EQ(p.Report.Width, p.Main.Width) << r.Name;
        }
    }
}

TEST(PairLayout, TheOverviewOpensInsideTheScreen)
{
    const TBox work{0, 0, 1024, 560};
    // A box that sticks out is shifted first, here to 1024 - 400 = 624 and 560 - 290 = 270. One
    // taller than the area is also cut, from 900 to 560.
    EXPECT_EQ(KeepInside(work, {-50, -30, 400, 290}), (TBox{0, 0, 400, 290}));
    EXPECT_EQ(KeepInside(work, {900, 400, 400, 290}), (TBox{624, 270, 400, 290}));
    EXPECT_EQ(KeepInside(work, {10, 10, 400, 900}), (TBox{10, 0, 400, 560}));
}

TEST(PairLayout, LengthsScaleWithTheDpi)
{
    EXPECT_EQ(ScaleToDpi(444, 96), 444);
    EXPECT_EQ(ScaleToDpi(444, 144), 666);
    EXPECT_EQ(ScaleToDpi(444, 192), 888);
    // 41 * 120 / 96 is 51.25, so the fraction is dropped.
    EXPECT_EQ(ScaleToDpi(41, 120), 51);
}

}  // namespace

namespace
{

// The History window's columns: as wanted while they fit; past the screen
// only the hint gives way, down to its least width; the others are never cut.
TEST(HistoryLayout, OnlyTheHintColumnGivesWay)
{
    struct TRow {
        std::vector<int> Wanted;
        int Available;
        std::vector<int> Widths;
    };
    const TRow rows[] = {
        {{100, 200, 300}, 700, {100, 200, 300}},
        {{100, 200, 300}, 600, {100, 200, 300}},
        {{100, 200, 900}, 600, {100, 200, 300}},
        {{300, 400, 900}, 600, {300, 400, 120}},
        {{}, 100, {}},
    };
    for (const TRow& r : rows)
        EXPECT_EQ(FitColumns(r.Wanted, r.Available, 120), r.Widths) << r.Available;
}

// At 96 and 192 dpi, in the smallest client area and a large one, every
// control lies inside the window and none covers another.
TEST(HistoryLayout, ControlsStayInsideAndApart)
{
    const THistoryControl controls[] = {THistoryControl::List,       THistoryControl::Hint, THistoryControl::Checks,
                                        THistoryControl::Location,   THistoryControl::Copy, THistoryControl::Save,
                                        THistoryControl::OpenFolder, THistoryControl::Ok};
    for (const int dpi : {96, 192})
        for (const auto& [width, height] :
             {std::pair{HistoryMinClientWidth, HistoryMinClientHeight}, std::pair{1200, 700}}) {
            const int w = ScaleToDpi(width, dpi);
            const int h = ScaleToDpi(height, dpi);
            SCOPED_TRACE(std::to_string(dpi) + " dpi, " + std::to_string(w) + " x " + std::to_string(h));
            for (const auto a : controls) {
                const TBox box = HistoryControlBox(a, w, h, dpi);
                EXPECT_TRUE(Inside({0, 0, w, h}, box) && box.Width > 0 && box.Height > 0) << static_cast<int>(a);
                for (const auto b : controls)
                    EXPECT_TRUE(a == b || !Overlap(box, HistoryControlBox(b, w, h, dpi)))
                        << static_cast<int>(a) << " and " << static_cast<int>(b);
            }
        }
}

}  // namespace
