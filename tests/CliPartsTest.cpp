// The command line's own pieces: its progress line and its JSON.
#include "catalogue/uFWVersions.h"
#include "cli/uCliOptions.h"
#include "cli/uConsolePlatform.h"
#include "cli/uConsoleView.h"
#include "cli/uHistoryView.h"
#include "cli/uInventoryView.h"
#include "cli/uJsonView.h"
#include "cli/uSeveralPorts.h"
#include "cli/uTextWidth.h"
#include "run/history/uHistoryRecord.h"

#include <gtest/gtest.h>

namespace
{

TEST(CliParts, ProgressLineNeverWrapsAndKeepsThePercentage)
{
    const std::string status = "Update KVT500 V2.02, A9d, BL3.0";
    // The fields are the percentage, the seconds since the start, the seconds since the last
    // restart, that restart's number and the number allowed. Speed counts from the last restart:
    // 25% in 30 s is 50%/min, and the 75% to go take 1:30. For restarted, 45% in 60 s is 45%/min
    // and the other 55% take 1:13, while the clock shows the full 600 s as 10:00.
    const TProgressState quarter{25, 30, 30, 0, 0};
    const TProgressState restarted{45, 600, 60, 2, 5};
    struct TRow {
        TProgressState State;
        size_t Width;
        std::string Line;
    };
    // The bar has 20 cells of 5% each. Speed and time left are absent at 0 s and at 100%. In a
    // narrow terminal those two go and the status is cut to the columns left; narrower still, the
    // bar and the clock go. Width 3 leaves two columns, too few for "25%", so the line is empty
    // rather than a wrong number.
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
        // The last column stays free, because filling it can make a terminal wrap: width 60 allows
        // 59 characters. The max keeps the bound at 1 or more, so that an empty line can meet it.
        EXPECT_LT(line.size(), std::max<size_t>(r.Width, 1));
    }
}

TEST(CliParts, JsonStringsAndEvents)
{
    EXPECT_EQ(JsonString("plain"), "\"plain\"");
    EXPECT_EQ(JsonString("serial port \"COM5\" \\ x"), "\"serial port \\\"COM5\\\" \\\\ x\"");
    EXPECT_EQ(JsonString(std::string("a\nb\tc\x01", 6)), "\"a\\nb\\tc\\u0001\"");
    // The percentage goes in as text and comes out as a bare number, after the quoted time and
    // event name that open the object.
    EXPECT_EQ(JsonEvent("2026-12-16T04:46:07.123Z", "progress", {{"percent", "5"}}),
              "{\"time\":\"2026-12-16T04:46:07.123Z\",\"event\":\"progress\",\"percent\":5}");
}

// The result event says each fact under the record's name and in its form:
// what the logger never told is null, as in the history.
TEST(CliParts, TheResultEventSaysEachFactAsTheRecordDoes)
{
    struct TRow {
        int32_t Class, Version;
        const char *ClassJson, *VersionJson;
    } rows[] = {
        {-1, -1, "null", "null"},  // never answered
        {26119, 0x0201, "26119", "\"V2.01\""},
    };
    for (const auto& r : rows) {
        TRunOutcome outcome;
        outcome.Exit = outcome.Error = r.Class < 0 ? erNoAnswer : 0;
        outcome.LoggerClass = r.Class;
        outcome.LoggerVersion = r.Version;
        const auto fields = HistoryJsonFields(OutcomeEntry(outcome), ResultEventFields());
        ASSERT_EQ(fields.size(), ResultEventFields().size());
        std::map<std::string, std::string> got(fields.begin(), fields.end());
        EXPECT_EQ(got["class"], r.ClassJson);
        EXPECT_EQ(got["logger_version"], r.VersionJson);
        EXPECT_EQ(got["exit"], std::to_string(outcome.Exit));
        EXPECT_EQ(got["image"], "\"none\"");
        EXPECT_EQ(got["not_started"], "false");
    }
    // A name of its own would be a second vocabulary.
    EXPECT_THROW(HistoryJsonFields(THistoryEntry{}, {"version"}), std::invalid_argument);
}

// Names from outside arrive in any encoding; what goes out is UTF-8.
TEST(CliParts, JsonStringsAreAlwaysUtf8)
{
    // This is U+FFFD in UTF-8. One stands for each byte outside a valid sequence, not one for each
    // broken sequence: the surrogate's three bytes give three of them.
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
    // The blanks number one less than the width, 79 for 80, so that wiping the line does not wrap
    // it. The first return goes to the line's start and the second puts the cursor back there.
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
    // Neither busy nor finished means waiting.
    rows[1].Port = "COM12";
    rows[2].Port = "/dev/ttyUSB1";
    rows[2].Final = "failed (40): Aborted because no update is available for this logger!";
    // Width 12 is as long as the name "/dev/ttyUSB0", so there even the port's name has to lose a
    // character to stay below the width.
    for (size_t width : {200u, 40u, 12u}) {
        const std::vector<std::string> lines = BoardLines(rows, width, 24, true);
        ASSERT_EQ(lines.size(), 3u);
        for (const auto& l : lines)
            EXPECT_LT(l.size(), width) << l;
    }
    const std::vector<std::string> wide = BoardLines(rows, 200, 24, true);
    EXPECT_EQ(wide[0],
              "/dev/ttyUSB0  [#####...............] 25%  0:30  50%/min  1:30 left  Update KVT500 V2.02, A9d, BL3.0");
    // The first column is as wide as the longest port name, 12, and two blanks follow it. "COM12"
    // is therefore padded by nine, and a row's state starts in the same column whatever its port
    // is called.
    EXPECT_EQ(wide[1], "COM12         waiting");
    EXPECT_EQ(wide[2], "/dev/ttyUSB1  failed (40): Aborted because no update is available for this logger!");
    // Without escape sequences only one line can be taken back.
    EXPECT_EQ(BoardLines(rows, 200, 24, false),
              std::vector<std::string>{"/dev/ttyUSB0 25% | COM12 waiting | /dev/ttyUSB1 failed"});
    // The joined line is cut like a row: "/dev/ttyUSB0 25% | " is 19 characters, one less than the
    // width.
    EXPECT_EQ(BoardLines(rows, 20, 24, false), std::vector<std::string>{"/dev/ttyUSB0 25% | "});
}

// More ports than the terminal has rows: the rows at work stay in view, one
// line sums up the rest, and the board never takes more rows than it may.
TEST(CliParts, BoardKeepsToTheTerminalsRows)
{
    std::vector<TBoardRow> rows(16);
    // Ports 0 to 2 are done, 3 and 4 have failed, 5 to 13 are at work at 25 to 65% (five times
    // their number), and 14 and 15 wait. The summary counts below follow from this split.
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].Port = "/dev/pts/" + std::to_string(i);
        if (i < 3) {
            rows[i].Final = "done";
        } else if (i < 5) {
            rows[i].Final = "failed (40): Aborted";
        } else if (i < 14) {
            rows[i].Busy = true;
            rows[i].State.Percent = static_cast<int>(i) * 5;
        }
    }
    struct TRow {
        size_t Height;
        std::vector<std::string> Expected;
    };
    // The board takes one row less than the terminal has. Height 5 gives four lines: three ports
    // at work, then a sum of the other 13, which are 3 done, 2 failed, 6 still at work from port
    // 8's 40% up, and 2 waiting. Height 1 still gets its one line, the sum of all 16.
    const TRow table[] = {
        // 11 rows: 10 lines of ports at work and waiting, then the rest.
        {12,
         {"/dev/pts/5   [#####...............] 25%", "/dev/pts/6   [######..............] 30%",
          "/dev/pts/7   [#######.............] 35%", "/dev/pts/8   [########............] 40%",
          "/dev/pts/9   [#########...........] 45%", "/dev/pts/10  [##########..........] 50%",
          "/dev/pts/11  [###########.........] 55%", "/dev/pts/12  [############........] 60%",
          "/dev/pts/13  [#############.......] 65%", "/dev/pts/14  waiting", "+ 6 more: 3 done, 2 failed, 1 waiting"}},
        {5,
         {"/dev/pts/5   [#####...............] 25%", "/dev/pts/6   [######..............] 30%",
          "/dev/pts/7   [#######.............] 35%", "+ 13 more: 3 done, 2 failed, 6 at 40-65 %, 2 waiting"}},
        {1, {"+ 16 more: 3 done, 2 failed, 9 at 25-65 %, 2 waiting"}},
        {40, {}},  // all of them fit
    };
    for (const auto& r : table) {
        // Clock and status after the percentage are not the subject here, so they are cut off
        // before comparing. The sum line starts with "+" and keeps its own percentages, and a
        // waiting row has none to cut at.
        std::vector<std::string> lines = BoardLines(rows, 100, r.Height, true);
        for (auto& l : lines)  // a port's row up to its percentage
            if (l.rfind("/dev/", 0) == 0 && l.find('%') != std::string::npos)
                l.erase(l.find('%') + 1);
        if (r.Expected.empty())
            EXPECT_EQ(lines.size(), rows.size());
        else
            EXPECT_EQ(lines, r.Expected) << r.Height;
    }
}

// Names beyond ASCII line up by the columns they take, not by their bytes,
// and a cut never splits a character.
TEST(CliParts, TablesLineUpByDisplayWidth)
{
    // The second name is 14 bytes but 13 columns, each CJK character takes two columns, the
    // combining accent adds none to its "e", and a byte that is not UTF-8 counts as one.
    const std::pair<std::string, size_t> widths[] = {
        {"COM5", 4}, {"/dev/Logger-\xC3\x84", 13}, {"\xE6\xB8\xAC\xE5\xAE\x9A", 4}, {"e\xCC\x81", 1}, {"\xFF", 1},
    };
    for (const auto& [text, width] : widths)
        EXPECT_EQ(DisplayWidth(text), width) << text;
    // Two wide characters need four columns. Only the first fits into three, and the third column
    // is left unused rather than filled with half a character.
    EXPECT_EQ(CutToWidth("\xE6\xB8\xAC\xE5\xAE\x9A", 3), "\xE6\xB8\xAC");
    TRunOutcome updated;
    updated.LoggerClass = 26119;
    updated.Image = 5;
    updated.ImageHeader = GetImageHeader(5);
    updated.Logger = TLoggerState::Updated;
    const std::vector<std::string> lines =
        SummaryLines({{"/dev/Logger-\xC3\x84", updated, 3}, {"\xE6\xB8\xAC\xE5\xAE\x9A", updated, 4}});
    ASSERT_EQ(lines.size(), 3u);
    // The text before the Result column must be equally wide in the heading and in both rows. A
    // row is cut at its "ok"; the heading has none and is cut at "Result". The sample ends in
    // three blanks because "KVT500 V2.02" is one column shorter than "Image written".
    for (const auto& l : lines)
        EXPECT_EQ(DisplayWidth(l.substr(0, l.find("ok") == std::string::npos ? l.find("Result") : l.find("ok"))),
                  DisplayWidth("/dev/Logger-X  KVT500  KVT500 V2.02   "))
            << l;
    std::vector<TBoardRow> rows(2);
    rows[0].Port = "/dev/Logger-\xC3\x84";
    rows[1].Port = "COM5";
    const std::vector<std::string> board = BoardLines(rows, 80, 24, true);
    EXPECT_EQ(board[0], "/dev/Logger-\xC3\x84  waiting");
    EXPECT_EQ(board[1], "COM5           waiting");
}

// The help is filled in by the program, not by the C runtime's printf: no
// placeholder is left, on any platform, and each platform's own words are in.
TEST(CliParts, TheHelpHoldsNoPlaceholder)
{
    const std::string help = UsageText();
    // Neither sign may occur at all, so a percent sign meant as plain text in the help would fail
    // here too.
    EXPECT_EQ(help.find('%'), std::string::npos) << help;
    EXPECT_EQ(help.find('{'), std::string::npos) << help;
    for (const char* text : {PortOptionHelp, ListPortsHelp, InternalModeHelp})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

// --since takes the ISO form and the day-first form of the user's region,
// and refuses a day that does not exist rather than narrowing to nothing.
TEST(CliParts, SinceDates)
{
    const std::pair<const char*, const char*> rows[] = {
        {"2026-12-16", "2026-12-16"},
        {"2026-12-16T14:30", "2026-12-16T14:30"},
        {"2026-12-16T14:30:05", "2026-12-16T14:30:05"},
        {"17.12.2026", "2026-12-17"},
        {"1.2.2026", "2026-02-01"},
        {"17.12.2026 14:30", "2026-12-17T14:30"},
        {"17.12.2026 9:05", "2026-12-17T09:05"},
        {"29.02.2028", "2028-02-29"},
        {"29.02.2026", ""},
        {"2026-02-30", ""},
        {"2026-13-01", ""},
        {"31.04.2026", ""},
        {"2026-12-16T24:00", ""},
        {"2026-12-16 14:30", ""},
        {"17.12.2026T14:30", ""},
        {"2026-12-1", ""},
        {"17.12.26", ""},
        {"12/17/2026", ""},
        {"", ""},
        {"yesterday", ""},
    };
    for (const auto& [text, since] : rows)
        EXPECT_EQ(SinceDate(text), since) << text;
}

TEST(CliParts, CsvRowsQuoteWhatTheirSeparatorWouldSplit)
{
    const std::vector<std::string> cells = {"a,b", "c;d", "say \"hi\"", "two\nlines", ""};
    EXPECT_EQ(CsvRow(cells, ','), "\"a,b\",c;d,\"say \"\"hi\"\"\",\"two\nlines\",\r\n");
    EXPECT_EQ(CsvRow(cells, ';'), "a,b;\"c;d\";\"say \"\"hi\"\"\";\"two\nlines\";\r\n");
    EXPECT_EQ(CsvRow({"x\ty", "z"}, '\t'), "\"x\ty\"\tz\r\n");
}

// A cell that a spreadsheet would run as a formula is written as text; a
// number, signed or with its decimals, stays a number.
TEST(CliParts, CsvCellsNeverRunAsFormulas)
{
    const std::pair<std::string, std::string> rows[] = {
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\t=1", "'\t=1"},
        {"\r=1", "\"'\r=1\""},
        {"-1", "-1"},
        {"+4", "+4"},
        {"-2.5", "-2.5"},
        {"-2,5", "\"-2,5\""},
        {"-", "'-"},
        {"Zähler 1", "Zähler 1"},
        {"a=b", "a=b"},
    };
    for (const auto& [cell, written] : rows)
        EXPECT_EQ(CsvField(cell, ','), written) << cell;
}

// The option table, parsed in this process: what runs, what is refused
// with which words, and what answers the command line at once. Parsed
// again and again, each from its own first argument.
TEST(CliParts, TheCommandLineAnswersWithoutEndingTheProcess)
{
    struct TRow {
        std::vector<std::string> Args;
        int Exit;          // -1: runs
        std::string Text;  // the start of the answer
    };
    const TRow rows[] = {
        {{"--port", "/dev/ttyUSB0", "--yes"}, -1, ""},
        {{"--port", "rfc2217+tls://gw.example:4001", "--tls-ca", "ca.pem", "--tls-cert", "c.pem", "--tls-key", "k.pem",
          "--tls-key-pass", "k.pass"},
         -1,
         ""},
        {{"--version"}, 0, "kvt500-update "},
        {{"--help"}, 0, "Usage: kvt500-update"},
        {{"/?"}, 0, "Usage: kvt500-update"},
        {{"--retries", "x"}, ExitUsage, "--retries needs a number from 0 to "},
        {{"--jobs", "0"}, ExitUsage, "--jobs needs a number from 1 to 100000, not \"0\""},
        {{"-j", "4", "--port", "/dev/ttyUSB0"}, -1, ""},
        {{"-j"}, ExitUsage, "-j needs a value"},
        {{"-j", "x"}, ExitUsage, "--jobs needs a number from 1 to 100000, not \"x\""},
        {{"--tls-key-pass"}, ExitUsage, "--tls-key-pass needs a value"},
        {{"--tls-key-pass", "a", "--tls-key-pass", "b"}, ExitUsage, "--tls-key-pass is given twice"},
        {{"--since", "2026-02-30", "--history"}, ExitUsage, "--since needs a date as 2026-12-16"},
        {{"--since", "2026-02-03"}, ExitUsage, "--since, --checks and --clear go with --history"},
        {{"--checks"}, ExitUsage, "--since, --checks and --clear go with --history"},
        {{"--campaign", "wave 1"}, ExitUsage, "--campaign needs an ID of letters, digits and . _ : -"},
        {{"--campaign", std::string(65, 'a')}, ExitUsage, "--campaign needs an ID"},
        {{"--campaign", "gw-a:2027-01-04T13.5"}, -1, ""},
        {{"--port", "a", "--port", "a"}, ExitUsage, "--port a is given twice"},
        {{"--nonsense"}, ExitUsage, "unknown option --nonsense"},
        {{"port:COM3"}, ExitUsage, "unknown switch \"port:COM3\"; give the port with --port"},
        {{"cc:+"}, ExitUsage, "the switch \"cc:+\" needs the internal mode"},
        {{"stray"}, ExitUsage, "unexpected argument \"stray\""},
        {{"--all", "--port", "/dev/ttyUSB0"}, ExitUsage, "--all and --port or --ports-from exclude each other"},
    };
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& row : rows) {
            std::vector<std::string> args = {"kvt500-update"};
            args.insert(args.end(), row.Args.begin(), row.Args.end());
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            const TCliParse parse = ParseCommandLine(static_cast<int>(args.size()), argv.data(), false);
            SCOPED_TRACE(args.back());
            EXPECT_EQ(parse.Exit, row.Exit) << parse.Text;
            EXPECT_EQ(parse.Text.rfind(row.Text, 0), 0u) << parse.Text;
            if (row.Exit == -1 && row.Args.size() > 4) {
                EXPECT_EQ(parse.Options.Tls.KeyPassFile, "k.pass");
            }
            if (row.Exit == -1 && row.Args[0] == "-j") {
                EXPECT_EQ(parse.Options.Jobs, 4u);
            }
        }
}

// A table in a terminal of 80 or 200 columns: no line is wider, the free
// text (the last column) wraps under its own start between words, every
// word whole and in order, and the other columns keep their places. A word
// wider than the column is cut with an ellipsis; without a width nothing
// wraps.
TEST(CliParts, TablesFitTheTerminalAndNeverBreakAWord)
{
    const std::string hint =
        "The logger waits in its bootloader: run the update again to finish it. Check the cable of Zähler 1 and "
        "the USB adapter /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 first.";
    const std::vector<std::vector<std::string>> rows = {
        {"Time", "Port", "Logger", "Result", "Hint"},
        {"04.01.2027 09:41", "/dev/ttyUSB0", "KVT500 V2.01", "cancelled", hint},
        {"04.01.2027 09:42", "Zähler 10", "K/VT500", "updated", ""},
    };
    const auto words = [](const std::string& sText) {
        std::vector<std::string> found;
        std::string word;
        for (char c : sText + " ") {
            if (c == ' ') {
                if (!word.empty())
                    found.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        return found;
    };
    const size_t start = AlignedRows(rows)[0].find("Hint");
    for (size_t width : {size_t{80}, size_t{200}}) {
        SCOPED_TRACE(width);
        const std::vector<std::string> lines = AlignedRows(rows, width);
        std::string hintAgain;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_LE(DisplayWidth(lines[i]), width) << lines[i];
            if (i >= 1 && i + 1 < lines.size())
                hintAgain += (hintAgain.empty() ? "" : " ") + lines[i].substr(start);
            if (i > 1 && i + 1 < lines.size()) {
                EXPECT_EQ(lines[i].find_first_not_of(' '), start) << "a continuation starts under the hint";
            }
        }
        std::vector<std::string> expected = words(hint);
        for (auto& w : expected)
            if (DisplayWidth(w) > width - start)
                w = CutToWidth(w, width - start - 1) + "\xE2\x80\xA6";
        EXPECT_EQ(words(hintAgain), expected) << "every word whole, in order";
        EXPECT_EQ(lines[1].find("KVT500 V2.01"), AlignedRows(rows)[1].find("KVT500 V2.01"));
        EXPECT_EQ(lines.back().rfind("04.01.2027 09:42", 0), 0u) << "the next row starts a line of its own";
    }
    // The hint starts at column 57: 23 columns of room at 80, 143 at 200.
    EXPECT_EQ(start, 57u);
    EXPECT_EQ(AlignedRows(rows, 200).size(), 4u) << "200 columns: the hint on two lines";
    EXPECT_GT(AlignedRows(rows, 80).size(), 8u) << "80 columns: on many";
    EXPECT_EQ(AlignedRows(rows, 0), AlignedRows(rows)) << "no width: nothing wraps";
    // The device path is one word wider than the hint's room at 80.
    bool cut = false;
    for (const auto& line : AlignedRows(rows, 80))
        cut = cut || line.find("/dev/serial/by-id/usb-\xE2\x80\xA6") != std::string::npos;
    EXPECT_TRUE(cut);
}

// The history at 80 columns: its columns leave the hint no room beside them,
// so the hint goes under its row across the width; the time, the row's key,
// stays whole while the widest columns are cut.
TEST(CliParts, AFreeTextWithoutRoomBesideItsRowGoesUnderIt)
{
    const std::string hint =
        "The connection to the serial server ended during the run: the server closed the "
        "connection. Check the network and the server, then run the update again.";
    const std::vector<std::vector<std::string>> rows = {
        {"Time", "Port", "Logger", "Image written", "Result", "Hint"},
        {"12/18/2026 09:40 AM", "rfc2217://gw-north.example:4002 (Hall A, logger 2)", "KVT500 (bootloader)", "-",
         "failed: port or connection failed", hint},
        {"12/19/2026 07:03 AM", "/dev/ttyUSB1", "KVT500 (untouched)", "-", "cancelled", ""},
    };
    const std::vector<std::string> lines = AlignedRows(rows, 80);
    ASSERT_GE(lines.size(), 5u);
    for (const auto& line : lines)
        EXPECT_LE(DisplayWidth(line), 80u) << line;
    EXPECT_EQ(lines[0].rfind("Time ", 0), 0u);
    EXPECT_EQ(lines[0].find("Hint"), std::string::npos) << "the heading's free text is under it too";
    EXPECT_EQ(lines[1], "    Hint");
    EXPECT_EQ(lines[2].rfind("12/18/2026 09:40 AM  rfc2217://", 0), 0u) << "the time whole: " << lines[2];
    EXPECT_NE(lines[2].find("\xE2\x80\xA6"), std::string::npos) << "the widest cells cut: " << lines[2];
    std::string hintAgain;
    for (size_t i = 3; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("    ", 0), 0u) << lines[i];
        EXPECT_NE(lines[i][4], ' ') << lines[i];
        hintAgain += (hintAgain.empty() ? "" : " ") + lines[i].substr(4);
    }
    EXPECT_EQ(hintAgain, hint) << "every word whole, in order";
    EXPECT_EQ(lines.back().rfind("12/19/2026 07:03 AM  /dev/ttyUSB1", 0), 0u) << "no empty hint line";
    // With room beside the rows, the hint stays there.
    const std::vector<std::string> wide = AlignedRows(rows, 200);
    EXPECT_NE(wide[0].find("  Hint"), std::string::npos) << wide[0];
    EXPECT_NE(wide[1].find("failed: port or connection failed  The connection"), std::string::npos) << wide[1];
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
    // The cases rank: one failure gives 3 even beside a cancelled port, a cancel without a failure
    // gives 20 even if a port succeeded, and declining on every port gives 1. A default outcome
    // counts as a success.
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
    updated.ImageHeader = GetImageHeader(5);
    updated.Logger = TLoggerState::Updated;
    TRunOutcome silent;
    silent.Exit = silent.Error = 30;
    silent.Text = "Gave up after 5 automatic restarts: the logger does not answer";
    silent.Hint = "Check the cable.";
    TRunOutcome broken;  // a failure without a hint still says what happened
    broken.LoggerClass = 51202;
    broken.Image = 5;
    broken.ImageHeader = GetImageHeader(5);
    broken.Logger = TLoggerState::InBootloader;
    broken.Exit = broken.Error = 11;
    broken.Text = "The serial port failed.";
    // The last number is the run's seconds: 183 is shown as 3:03 and 61 as 1:01. The third port
    // has an image chosen, yet its logger was left in the bootloader, so "Image written" shows a
    // dash. The second port's own hint takes precedence over its text.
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

namespace
{

// A note that many rows share is said once under the inventory's table;
// a note of one row stays in its row.
TEST(CliParts, TheInventorySaysASharedNoteOnceUnderItsTable)
{
    std::vector<TInventoryRow> rows(4);
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].Port = TPortName("/dev/ttyUSB" + std::to_string(i));
        rows[i].State = i < 3 ? TInventoryState::Older : TInventoryState::Silent;
        rows[i].Note = i < 3 ? "whether an image fits is known only in its bootloader" : "no answer";
    }
    const std::vector<std::string> lines = InventoryLines(rows, 0);
    ASSERT_EQ(lines.size(), 6u) << "the heading, a row a logger, the note once";
    for (size_t i = 1; i <= 3; ++i)
        EXPECT_EQ(lines[i].substr(lines[i].size() - 3), "[1]") << lines[i];
    EXPECT_EQ(lines[4].substr(lines[4].size() - 9), "no answer") << lines[4];
    EXPECT_EQ(lines[5], "[1] whether an image fits is known only in its bootloader");
}

}  // namespace

namespace
{

// The campaign as a whole, first on the board: how many ended, run and
// wait, and the time left from the work done so far.
TEST(CliParts, TheBoardTellsTheCampaignAsAWhole)
{
    std::vector<TBoardRow> rows(4);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i].Port = "rfc2217://gw:400" + std::to_string(i);
    EXPECT_EQ(CampaignLine(rows, 0), "Campaign: 0 of 4 ended (0 done, 0 failed), 0 running, 4 waiting")
        << "no time left before any work is done";
    rows[0].Final = "done";
    rows[1].Final = "failed (30)";
    rows[2].Busy = true;
    rows[2].State.Percent = 50;
    // 2.5 loggers' work in 100 s: 1.5 more take 60 s.
    EXPECT_EQ(CampaignLine(rows, 100),
              "Campaign: 2 of 4 ended (1 done, 1 failed), 1 running, 1 waiting; about 1:00 left");
    const std::vector<std::string> board = BoardLines(rows, 120, 24, true, 100);
    ASSERT_EQ(board.size(), 5u) << "the campaign's line and a line a port";
    EXPECT_EQ(board[0].rfind("Campaign: 2 of 4 ended", 0), 0u);
    EXPECT_EQ(BoardLines(rows, 120, 24, true).size(), 4u) << "without the campaign's time, its rows alone";
    EXPECT_EQ(BoardLines({rows[0]}, 120, 24, true, 100).size(), 1u) << "one port is no campaign";
}

}  // namespace
