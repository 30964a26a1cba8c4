// The command line's own pieces: its progress line and its JSON.
#include "uConsoleView.h"
#include "uJsonView.h"
#include "uSeveralPorts.h"

#include <gtest/gtest.h>

namespace
{

TEST(CliParts, ProgressLineNeverWrapsAndKeepsThePercentage)
{
    const std::string status = "Update KVT500 V2.02, A9d, BL3.0";
    const TProgressState quarter{25, 30, 30, 0, 0};
    const TProgressState restarted{45, 600, 60, 2, 5};
    struct TRow {
        TProgressState State;
        size_t Width;
        std::string Line;
    };
    const TRow rows[] = {
        {{0, 0, 0, 0, 0}, 200, "[....................] 0%  0:00  " + status},
        {quarter, 200, "[#####...............] 25%  0:30  50%/min  1:30 left  " + status},
        {{100, 95, 95, 0, 0}, 200, "[####################] 100%  1:35  " + status},
        {restarted, 200, "[#########...........] 45%  10:00  restart 2 of 5  45%/min  1:13 left  " + status},
        {restarted, 60, "[#########...........] 45%  10:00  restart 2 of 5  Update K"},
        {quarter, 40, "[#####...............] 25%  0:30  Updat"},
        {quarter, 20, "25%  Update KVT500 "},
        {quarter, 5, "25%"},
        {quarter, 3, ""},
        {quarter, 1, ""},
    };
    for (const auto& r : rows) {
        const std::string line = ProgressLine(r.State, status, r.Width);
        EXPECT_EQ(line, r.Line) << r.Width;
        EXPECT_LT(line.size(), std::max<size_t>(r.Width, 1));
    }
}

TEST(CliParts, JsonStringsAndEvents)
{
    EXPECT_EQ(JsonString("plain"), "\"plain\"");
    EXPECT_EQ(JsonString("serial port \"COM5\" \\ x"), "\"serial port \\\"COM5\\\" \\\\ x\"");
    EXPECT_EQ(JsonString(std::string("a\nb\tc\x01", 6)), "\"a\\nb\\tc\\u0001\"");
    EXPECT_EQ(JsonEvent("2026-12-16T04:46:07.123Z", "progress", {{"percent", "5"}}),
              "{\"time\":\"2026-12-16T04:46:07.123Z\",\"event\":\"progress\",\"percent\":5}");
}

// Names from outside arrive in any encoding; what goes out is UTF-8.
TEST(CliParts, JsonStringsAreAlwaysUtf8)
{
    const std::string replacement = "\xEF\xBF\xBD";
    struct TRow {
        std::string In;
        std::string Out;
    };
    const TRow rows[] = {
        {"Preis\xE2\x82\xAC.hex", "Preis\xE2\x82\xAC.hex"},                           // euro sign
        {"\xD0\x9F\xD1\x80\xD0\xBE", "\xD0\x9F\xD1\x80\xD0\xBE"},                     // Cyrillic
        {"\xE5\x9B\xBA\xE4\xBB\xB6", "\xE5\x9B\xBA\xE4\xBB\xB6"},                     // CJK
        {"\xF0\x9F\x94\x8C", "\xF0\x9F\x94\x8C"},                                     // four bytes
        {"Preis\x80.hex", "Preis" + replacement + ".hex"},                            // code page 1252's euro
        {"\xCF\xF0\xEE", replacement + replacement + replacement},                    // 1251 Cyrillic
        {"cut \xE2\x82", "cut " + replacement + replacement},                         // a sequence cut short
        {"\xC0\xAF", replacement + replacement},                                      // overlong "/"
        {"\xED\xA0\x80", replacement + replacement + replacement},                    // a surrogate
        {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},  // past U+10FFFF
    };
    for (const auto& r : rows)
        EXPECT_EQ(JsonString(r.In), "\"" + r.Out + "\"") << r.In;
}

// A console that does not act on escape sequences gets blanks, never "[K".
TEST(CliParts, TheBarIsErasedWithoutRawEscapes)
{
    EXPECT_EQ(BarEraser(true, 80), "\r\033[K");
    const std::string blanks = BarEraser(false, 80);
    EXPECT_EQ(blanks, "\r" + std::string(79, ' ') + "\r");
    EXPECT_EQ(blanks.find('\033'), std::string::npos);
    EXPECT_EQ(BarEraser(false, 1), "\r\r");
}

TEST(CliParts, BoardRowsNeverWrapAndEachPortKeepsItsPlace)
{
    std::vector<TBoardRow> rows(3);
    rows[0].Port = "/dev/ttyUSB0";
    rows[0].Busy = true;
    rows[0].State = {25, 30, 30, 0, 0};
    rows[0].Status = "Update KVT500 V2.02, A9d, BL3.0";
    rows[1].Port = "COM12";
    rows[2].Port = "/dev/ttyUSB1";
    rows[2].Final = "failed (40): Aborted because no update is available for this logger!";
    for (size_t width : {200u, 40u, 12u}) {
        const std::vector<std::string> lines = BoardLines(rows, width, true);
        ASSERT_EQ(lines.size(), 3u);
        for (const auto& l : lines)
            EXPECT_LT(l.size(), width) << l;
    }
    const std::vector<std::string> wide = BoardLines(rows, 200, true);
    EXPECT_EQ(wide[0],
              "/dev/ttyUSB0  [#####...............] 25%  0:30  50%/min  1:30 left  Update KVT500 V2.02, A9d, BL3.0");
    EXPECT_EQ(wide[1], "COM12         waiting");
    EXPECT_EQ(wide[2], "/dev/ttyUSB1  failed (40): Aborted because no update is available for this logger!");
    // Without escape sequences only one line can be taken back.
    EXPECT_EQ(BoardLines(rows, 200, false),
              std::vector<std::string>{"/dev/ttyUSB0 25% | COM12 waiting | /dev/ttyUSB1 failed"});
    EXPECT_EQ(BoardLines(rows, 20, false), std::vector<std::string>{"/dev/ttyUSB0 25% | "});
}

TEST(CliParts, SeveralPortsExitSaysWhetherAllSucceeded)
{
    TRunOutcome ok;
    TRunOutcome failed;
    failed.Exit = failed.Error = 40;
    TRunOutcome cancelled;
    cancelled.Exit = cancelled.Error = 20;
    TRunOutcome declined;
    declined.Exit = 1;
    declined.Declined = true;
    struct TRow {
        std::vector<TRunOutcome> Outcomes;
        int Exit;
    };
    const TRow rows[] = {
        {{ok, ok, ok}, 0},        {{ok, failed, ok}, 3},     {{failed, failed}, 3}, {{ok, cancelled, cancelled}, 20},
        {{failed, cancelled}, 3}, {{declined, declined}, 1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(SeveralPortsExit(r.Outcomes), r.Exit);
}

TEST(CliParts, SummaryTableOfSeveralPorts)
{
    TRunOutcome updated;
    updated.LoggerClass = 26119;
    updated.Image = 5;
    updated.Logger = TLoggerState::Updated;
    TRunOutcome silent;
    silent.Exit = silent.Error = 30;
    silent.Text = "gave up after 5 automatic restarts: the logger does not answer";
    silent.Hint = "Check the cable.";
    TRunOutcome broken;  // a failure without a hint still says what happened
    broken.LoggerClass = 51202;
    broken.Image = 5;
    broken.Logger = TLoggerState::InBootloader;
    broken.Exit = broken.Error = 11;
    broken.Text = "The serial port failed.";
    const std::vector<std::string> lines =
        SummaryLines({{"/dev/ttyUSB0", updated, 183}, {"COM5", silent, 9}, {"COM6", broken, 61}});
    const std::vector<std::string> expected = {
        "Port          Logger  Image written  Result       Time  Hint",
        "/dev/ttyUSB0  KVT500  KVT500 V2.02   ok           3:03",
        "COM5          -       -              failed (30)  0:09  Check the cable.",
        "COM6          BL3     -              failed (11)  1:01  The serial port failed.",
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace
