// The command line's own pieces: its progress line and its JSON.
#include "uConsoleView.h"
#include "uJsonView.h"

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

}  // namespace
