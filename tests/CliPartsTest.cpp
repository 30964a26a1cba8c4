// The command line's own pieces: its progress line and its JSON.
#include "uConsoleView.h"
#include "uJsonView.h"

#include <gtest/gtest.h>

namespace
{

TEST(CliParts, ProgressLineNeverWraps)
{
    const std::string status = "Update KVT500 V2.02, A9d, BL3.0";
    struct TRow {
        int Percent;
        long Elapsed;
        size_t Width;
        std::string Line;
    };
    const TRow rows[] = {
        {0, 0, 200, "[....................] 0%  0:00  " + status},
        {25, 30, 200, "[#####...............] 25%  0:30  50%/min  1:30 left  " + status},
        {100, 95, 200, "[####################] 100%  1:35  " + status},
        {25, 30, 40, "[#####...............] 25%  0:30  50%/m"},
        {25, 30, 1, ""},
    };
    for (const auto& r : rows) {
        const std::string line = ProgressLine(r.Percent, r.Elapsed, status, r.Width);
        EXPECT_EQ(line, r.Line);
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

}  // namespace
