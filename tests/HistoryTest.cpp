// The update history's store and its views: whole records under several
// writers and a trim, a record cut short against one being written, a run's
// start without its end, the bound, and what --history selects.
#include "cli/uHistoryView.h"
#include "run/history/uHistory.h"
#include "run/history/uJson.h"
#include "tests/TestSupport.h"
#include "worker/uNotify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{

namespace fs = std::filesystem;

class History : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FFolder = fs::path(::testing::TempDir()) /
                  ("kvt500-history-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(FFolder);
    }
    void TearDown() override { fs::remove_all(FFolder); }
    // A run's end record; i counts in "restarts", p tells the writer apart.
    static std::string Record(long i, const std::string& sPort = "/dev/ttyUSB0", long p = 0)
    {
        THistoryEntry e;
        e.Time = "2026-12-" + std::to_string(10 + i % 10) + "T08:00:00+01:00";
        e.Port = sPort;
        e.State = StateEnded;
        e.Restarts = i;
        e.Seconds = p;
        e.Message = "a \"quoted\", text";
        return HistoryJson(e);
    }
    static std::string Start(const std::string& sId, long nPid)
    {
        THistoryEntry e;
        e.Time = "2026-12-17T08:00:00+01:00";
        e.Port = "/dev/ttyUSB1";
        e.State = StateStarted;
        e.Exit = -1;
        e.Logger = "unknown";
        e.Id = sId;
        e.Pid = nPid;
        e.Computer = ComputerName();
        return HistoryJson(e);
    }
    fs::path FFolder;
};

TEST_F(History, RecordsComeBackAsWritten)
{
    THistory history(FFolder.string());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(history.Add(Record(i)).WhyNot(), "");
    const THistoryTable table = history.Read();
    ASSERT_EQ(table.Runs.size(), 3u);
    EXPECT_TRUE(table.Warnings.empty());
    EXPECT_EQ(table.Runs[2].Restarts, 2);
    EXPECT_EQ(table.Runs[0].Message, "a \"quoted\", text");
    EXPECT_EQ(table.Lines[1], Record(1)) << "a record is shown as it is stored";
    EXPECT_EQ(CsvField(table.Runs[0].Message), "\"a \"\"quoted\"\", text\"");
}

// A power cut in the middle of a record: that record is skipped with a
// warning, every other one is read. A record that another process is
// writing at this moment is no damage: it is passed over in silence.
TEST_F(History, ARecordCutShortIsDamageUnlessItIsBeingWritten)
{
    THistory history(FFolder.string());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(history.Add(Record(i)).WhyNot(), "");
    const std::string cut = Record(3).substr(0, 40);
    std::ofstream(history.FilePath(), std::ios::app | std::ios::binary) << cut;
    {
        THistoryLock writer(history.FilePath() + ".lock", 0);
        ASSERT_EQ(writer.Error(), "");
        const THistoryTable table = history.Read();
        EXPECT_EQ(table.Runs.size(), 3u);
        EXPECT_TRUE(table.Warnings.empty()) << "an append under way: " << table.Warnings.front();
    }
    THistoryTable table = history.Read();
    EXPECT_EQ(table.Runs.size(), 3u);
    ASSERT_EQ(table.Warnings.size(), 1u);
    EXPECT_NE(table.Warnings[0].find("record 4 of"), std::string::npos) << table.Warnings[0];
    // The next run's record starts on a line of its own: whole, and read.
    ASSERT_EQ(history.Add(Record(4)).WhyNot(), "");
    table = history.Read();
    ASSERT_EQ(table.Runs.size(), 4u);
    EXPECT_EQ(table.Runs.back().Restarts, 4);
    EXPECT_EQ(table.Warnings.size(), 1u);
}

// A run leaves its start before it sends; its end completes it. A start
// whose end never came reads as interrupted, never as a success; one whose
// process still runs here is running.
TEST_F(History, AStartWithoutItsEndIsInterrupted)
{
    THistory history(FFolder.string());
    ASSERT_EQ(history.Add(Start("a", ProcessId())).WhyNot(), "");
    THistoryEntry end = HistoryEntry(*ParseFlatJson(Record(7)));
    end.Id.assign(1, 'a');  // not = "a": mingw's GCC 12 warns falsely (-Wrestrict) on it
    ASSERT_EQ(history.Add(HistoryJson(end)).WhyNot(), "");
    // A process id that no process has: the program was killed.
    ASSERT_EQ(history.Add(Start("b", 999999999)).WhyNot(), "");
    ASSERT_EQ(history.Add(Start("c", ProcessId())).WhyNot(), "");
    const THistoryTable table = history.Read();
    ASSERT_EQ(table.Runs.size(), 3u);
    EXPECT_EQ(table.Runs[0].Id, "a");
    EXPECT_EQ(table.Runs[0].State, StateEnded);
    EXPECT_EQ(table.Runs[0].Restarts, 7);
    EXPECT_EQ(table.Runs[1].State, StateInterrupted);
    EXPECT_NE(table.Runs[1].Exit, 0);
    EXPECT_NE(table.Lines[1].find("\"state\":\"interrupted\""), std::string::npos) << table.Lines[1];
    EXPECT_EQ(HistoryRow(table.Runs[1])[4], "interrupted");
    EXPECT_EQ(table.Runs[2].State, StateRunning);
}

TEST_F(History, NeverGrowsPastItsBound)
{
    THistory history(FFolder.string(), 20);
    for (int i = 0; i < 45; ++i) {
        ASSERT_EQ(history.Add(Record(i)).WhyNot(), "");
        ASSERT_TRUE(history.WaitForTrim(10000));
    }
    const THistoryTable table = history.Read();
    EXPECT_LE(table.Runs.size(), 20u);
    EXPECT_GE(table.Runs.size(), 18u);
    EXPECT_EQ(table.Runs.back().Restarts, 44) << "the newest stay";
    EXPECT_EQ(history.TakeTrimNote(), "");
    EXPECT_FALSE(fs::exists(history.FilePath() + ".new"));
}

// The count the lock file keeps is counted again when the history changed
// behind it (an edit by hand, another version): the bound still holds.
TEST_F(History, ACountLeftBehindIsCountedAgain)
{
    THistory history(FFolder.string(), 20);
    ASSERT_EQ(history.Add(Record(0)).WhyNot(), "");
    {
        std::ofstream out(history.FilePath(), std::ios::app | std::ios::binary);
        for (int i = 1; i <= 30; ++i)
            out << Record(i) << "\n";
    }
    ASSERT_EQ(history.Add(Record(31)).WhyNot(), "");
    ASSERT_TRUE(history.WaitForTrim(10000));
    const THistoryTable table = history.Read();
    EXPECT_EQ(table.Runs.size(), 18u);
    EXPECT_EQ(table.Runs.back().Restarts, 31);
}

// A reader while trims replace the file: never a warning, never a record
// missing in the middle.
TEST_F(History, AReaderDuringTrimsSeesWholeRecords)
{
    THistory history(FFolder.string(), 50);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::string problem;
    std::thread reader([&] {
        while (!done.load()) {
            const THistoryTable table = history.Read();
            ++reads;
            if (!table.Warnings.empty() && problem.empty())
                problem = table.Warnings.front();
            for (size_t i = 1; i < table.Runs.size() && problem.empty(); ++i)
                if (table.Runs[i].Restarts != table.Runs[i - 1].Restarts + 1)
                    problem = "a gap after record " + std::to_string(table.Runs[i - 1].Restarts);
        }
    });
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(history.Add(Record(i)).WhyNot(), "");
    ASSERT_TRUE(history.WaitForTrim(10000));
    done = true;
    reader.join();
    EXPECT_EQ(problem, "");
    EXPECT_GT(reads.load(), 0);
}

// A trim killed mid-way leaves its new file (as big as the history) behind;
// the next record sweeps it, and leaves a living trimmer's alone.
TEST_F(History, ATrimLeftBehindIsSweptAtTheNextRecord)
{
    THistory history(FFolder.string());
    ASSERT_EQ(history.Add(Record(1)).WhyNot(), "");
    const fs::path file = FFolder / "history.jsonl";
    // No system hands out this process id (Windows: not a multiple of 4;
    // Linux: past the largest pid_max).
    const long gone = 999999999;
    ASSERT_FALSE(ProcessAlive(gone));
    const fs::path stale = FFolder / ("history.jsonl." + std::to_string(gone) + ".new");
    const fs::path living = FFolder / ("history.jsonl." + std::to_string(ProcessId()) + ".new");
    const fs::path cleared = FFolder / "history.jsonl.new";
    const fs::path other = FFolder / "notes.12.new";
    for (const auto& path : {stale, living, cleared, other})
        std::ofstream(path) << "left behind\n";
    ASSERT_EQ(history.Add(Record(2)).WhyNot(), "");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(cleared));
    EXPECT_TRUE(fs::exists(living)) << "a trim still running keeps its file";
    EXPECT_TRUE(fs::exists(other)) << "only the history's own";
    EXPECT_EQ(history.Read().Runs.size(), 2u);
}

TEST_F(History, AFolderThatCannotBeMadeIsSaid)
{
    fs::create_directories(FFolder);
    std::ofstream(FFolder / "file") << "x";
    THistory history((FFolder / "file" / "kvt500_up_date").string());
    const std::string why = history.Add(Record(0)).WhyNot();
    EXPECT_NE(why.find("cannot be made"), std::string::npos) << why;
}

TEST_F(History, SelectionBySinceAndPort)
{
    THistoryTable table;
    for (int i = 0; i < 6; ++i)
        table.Runs.push_back(HistoryEntry(*ParseFlatJson(Record(i, i % 2 ? "rfc2217://site:4001" : "/dev/ttyUSB0"))));
    EXPECT_EQ(HistorySelection(table, "", {}).size(), 6u);
    EXPECT_EQ(HistorySelection(table, "2026-12-13", {}).size(), 3u);
    EXPECT_EQ(HistorySelection(table, "2026-12-13T09:00", {}).size(), 2u);
    EXPECT_EQ(HistorySelection(table, "", {TPortName("rfc2217://site:4001")}).size(), 3u);
    EXPECT_EQ(HistorySelection(table, "2026-12-13", {TPortName("/dev/ttyUSB0")}).size(), 1u);
}

// --history --port names a whole port or name; a pattern only when it says
// so. The inventory's checks stay out of the updates unless asked for.
TEST(HistorySelection, AWholePortOrNameAPatternOnRequestAndChecksApart)
{
    THistoryTable table;
    auto add = [&](const char* sPort, const char* sName, bool bCheck) {
        THistoryEntry e;
        e.Port = sPort;
        e.Name = sName;
        e.Check = bCheck;
        table.Runs.push_back(e);
    };
    add("/dev/ttyUSB1", "Zähler 1", false);
    add("/dev/ttyUSB10", "Zähler 10", false);
    add("/dev/ttyUSB11", "", false);
    add("/dev/ttyUSB1", "Zähler 1", true);
    struct TRow {
        const char* Port;
        bool Checks;
        std::vector<size_t> Selected;
    };
    const TRow rows[] = {
        {"Zähler 1", false, {0}},     {"zähler 1", false, {0}},  // A to Z without case
        {"/dev/ttyUSB1", false, {0}}, {"/dev/ttyUSB1", true, {0, 3}}, {"/dev/ttyUSB1*", false, {0, 1, 2}},
        {"Zähler 1?", false, {1}},    {"*USB1?", false, {1, 2}},      {"USB1", false, {}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(HistorySelection(table, "", {TPortName(r.Port)}, r.Checks), r.Selected) << r.Port << " " << r.Checks;
    EXPECT_EQ(HistorySelection(table, "", {}).size(), 3u) << "the check is not an update";
    EXPECT_EQ(HistorySelection(table, "", {}, true).size(), 4u);
}

#ifdef _WIN32
// A program that holds the file open without sharing its deletion (an
// editor, a spreadsheet) keeps the oldest records from being dropped: the
// records are still kept, and the note says what was not done.
TEST_F(History, AReaderOfAnotherProgramCostsTheTrimNotTheRecord)
{
    THistory history(FFolder.string(), 10);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(history.Add(Record(i)).WhyNot(), "");
    FILE* held = _wfopen(fs::path(history.FilePath()).wstring().c_str(), L"rb");
    ASSERT_TRUE(held);
    for (int i = 10; i < 15; ++i)
        ASSERT_EQ(history.Add(Record(i)).WhyNot(), "") << "kept, whatever the trim";
    ASSERT_TRUE(history.WaitForTrim(20000));
    const std::string note = history.TakeTrimNote();
    std::fclose(held);
    EXPECT_FALSE(note.empty());
    EXPECT_EQ(history.Read().Runs.size(), 15u);
    ASSERT_EQ(history.Add(Record(15)).WhyNot(), "");
    ASSERT_TRUE(history.WaitForTrim(20000));
    EXPECT_EQ(history.TakeTrimNote(), "");
    EXPECT_LE(history.Read().Runs.size(), 10u) << "trimmed once the file was let go";
}
#else
// Eight processes write forty runs each while the bound makes them trim:
// no record is mixed into another, and each writer's kept records are its
// newest, with none missing between them.
TEST_F(History, SeveralProcessesAndTheirTrimsLoseAndMixNothing)
{
    constexpr int Processes = 8, Each = 40;
    THistory history(FFolder.string(), 100);
    std::vector<pid_t> children;
    for (int p = 0; p < Processes; ++p) {
        const pid_t pid = fork();
        if (pid == 0) {
            THistory mine(FFolder.string(), 100);
            bool ok = true;
            for (int i = 0; i < Each; ++i)
                ok = static_cast<bool>(mine.Add(Record(i, "/dev/ttyUSB" + std::to_string(p), p))) && ok;
            ok = mine.WaitForTrim(20000) && mine.TakeTrimNote().empty() && ok;
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const THistoryTable table = history.Read();
    EXPECT_TRUE(table.Warnings.empty()) << table.Warnings.front();
    EXPECT_LE(table.Runs.size(), 100u);
    std::map<long, std::vector<long> > kept;
    for (const auto& run : table.Runs)
        kept[run.Seconds].push_back(run.Restarts);
    for (const auto& [writer, numbers] : kept) {
        EXPECT_EQ(numbers.back(), Each - 1) << "writer " << writer << ": its newest record";
        for (size_t i = 1; i < numbers.size(); ++i)
            EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << "writer " << writer;
    }
}
#endif

}  // namespace

namespace
{

// A run as the table and the windows list it: the result in words, the
// hint as the notice showed it (no call names), the stored hint for a
// record of an earlier version that kept no plain one.
TEST(HistoryRows, ResultsInWordsAndTheHintAsTheNoticeShowedIt)
{
    struct TRow {
        const char* Name;
        void (*Arrange)(THistoryEntry&);
        const char* Result;
        const char* Hint;
    };
    const TRow rows[] = {
        {"updated", [](THistoryEntry&) {}, "updated", ""},
        {"declined", [](THistoryEntry& e) { e.Declined = true, e.Exit = 1; }, "declined", "No."},
        {"current", [](THistoryEntry& e) { e.Skipped = "current", e.Error = erCurrent; }, "current", ""},
        {"identified", [](THistoryEntry& e) { e.Error = erIdentified; }, "identified", ""},
        {"read info only",
         [](THistoryEntry& e) { e.InfoOnly = true, e.Error = erInfoOnly, e.PlainHint = "It waits in its bootloader."; },
         "info read, in bootloader", "It waits in its bootloader."},
        {"cancelled", [](THistoryEntry& e) { e.Exit = e.Error = erCancelled, e.PlainHint = "Nothing."; }, "cancelled",
         "Nothing."},
        {"port not ready, the plain hint shown",
         [](THistoryEntry& e) {
             e.Exit = e.Error = erPortNotReady;
             e.Hint = "Connection refused (connect: Connection refused): start the server.";
             e.PlainHint = "Connection refused: start the server.";
         },
         "failed: port not ready", "Connection refused: start the server."},
        {"a record of an earlier version",
         [](THistoryEntry& e) { e.Exit = e.Error = erPortIo, e.Hint = "The port failed (read: I/O error)."; },
         "failed: port or connection failed", "The port failed (read: I/O error)."},
        {"a failure without a hint says what happened", [](THistoryEntry& e) { e.Exit = e.Error = erNoMatchingImage; },
         "failed: no image fits", "No."},
        {"a code of a later version", [](THistoryEntry& e) { e.Exit = e.Error = 99; }, "failed (error 99)", "No."},
        {"not started: a campaign's limit", [](THistoryEntry& e) { e.NotStarted = true, e.Exit = 5; }, "not started",
         "No."},
        {"not started, as an earlier version wrote it", [](THistoryEntry& e) { e.Exit = 5; }, "not started", "No."},
        {"cancelled before its start",
         [](THistoryEntry& e) { e.NotStarted = true, e.Exit = e.Error = erCancelled, e.PlainHint = "Nothing."; },
         "cancelled", "Nothing."},
        {"interrupted", [](THistoryEntry& e) { e.State = StateInterrupted, e.Exit = e.Error = -1; }, "interrupted",
         "The run was cut off"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        THistoryEntry e;
        e.State = StateEnded;
        e.Message = "No.";
        row.Arrange(e);
        const TOverviewRow cells = HistoryRow(e);
        EXPECT_EQ(cells[4], row.Result);
        EXPECT_EQ(cells[5].rfind(row.Hint, 0), 0u) << cells[5];
    }
}

// The clipboard takes the captions and a line a row, cells apart by tabs;
// a tab or a line break inside a cell cannot split it. The CSV file holds
// every field, the plain hint among them, and its byte-order mark.
TEST(HistoryRows, CopiedAndSavedTextsKeepTheirCells)
{
    TOverviewRow row = {
        "2026-12-17T08:00:00+01:00", "COM7 (Hall\tA)", "KVT500 (updated)", "KVT500 V2.02", "updated", "two\r\nlines"};
    EXPECT_EQ(HistoryCopyText({row}),
              "Time\tPort\tLogger\tImage written\tResult\tHint\r\n"
              "2026-12-17T08:00:00+01:00\tCOM7 (Hall A)\tKVT500 (updated)\tKVT500 V2.02\tupdated\ttwo  lines\r\n");
    THistoryEntry e;
    e.Port = "COM7";
    e.PlainHint = "plain; with a separator";
    const std::string csv = HistoryCsv({e}, ';');
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBFtime;port;", 0), 0u) << csv;
    EXPECT_NE(csv.find(";plain_hint\r\n"), std::string::npos)
        << "the new field comes last: columns stay where they were";
    EXPECT_NE(csv.find(";\"plain; with a separator\"\r\n"), std::string::npos) << csv;
}

}  // namespace
