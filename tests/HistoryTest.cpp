// The update history's store and its views: whole records under several
// writers, a record cut short, the bound, and what --history selects.
#include "TestSupport.h"
#include "uHistory.h"
#include "uHistoryView.h"
#include "uJson.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{

namespace fs = std::filesystem;

// Gives each test a folder of its own under the temporary directory. The test's name keeps the
// tests apart even when they run side by side.
class History : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FFolder = fs::path(::testing::TempDir()) /
                  ("kvt500-history-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The same folder name can return in a later run. What a crashed run left behind must go,
        // or the record counts below would be too high.
        fs::remove_all(FFolder);
    }
    void TearDown() override { fs::remove_all(FFolder); }
    // One record as a JSON line. The day is 10 + i % 10, so records 0 to 5 fall on days 10 to 15,
    // at 08:00. The text holds quotes and a comma, the characters that JSON and CSV must escape.
    static std::string Record(int i, const std::string& sPort = "/dev/ttyUSB0")
    {
        return "{\"time\":\"2026-12-" + std::to_string(10 + i % 10) +
               "T08:00:00+01:00\",\"port\":" + JsonString(sPort) + ",\"exit\":0,\"n\":" + std::to_string(i) +
               ",\"text\":\"a \\\"quoted\\\", text\"}";
    }
    fs::path FFolder;
};

TEST_F(History, RecordsComeBackAsWritten)
{
    THistory history(FFolder.string());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(history.Add(Record(i)), "");
    const THistoryTable table = history.Read();
    ASSERT_EQ(table.Records.size(), 3u);
    EXPECT_TRUE(table.Warnings.empty());
    // Values come back as text, even those written as bare JSON numbers.
    EXPECT_EQ(table.Records[2].at("n"), "2");
    EXPECT_EQ(table.Records[0].at("text"), "a \"quoted\", text");
    // CSV puts the field in quotes because of its comma and quotes, and doubles the inner quotes.
    EXPECT_EQ(CsvField(table.Records[0].at("text")), "\"a \"\"quoted\"\", text\"");
}

// A power cut in the middle of a record: that record is skipped with a
// warning, every other one is read.
TEST_F(History, ARecordCutShortIsSkippedWithAWarning)
{
    THistory history(FFolder.string());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(history.Add(Record(i)), "");
    // Forty characters end inside the key "port", so the piece has neither a closing brace nor a
    // line end.
    const std::string cut = Record(3).substr(0, 40);
    // Written past THistory, as a crash would leave it. The unnamed stream closes at the end of
    // the statement, so the piece is in the file before Read.
    std::ofstream(history.FilePath(), std::ios::app | std::ios::binary) << cut;
    THistoryTable table = history.Read();
    EXPECT_EQ(table.Records.size(), 3u);
    ASSERT_EQ(table.Warnings.size(), 1u);
    EXPECT_NE(table.Warnings[0].find("record 4 of"), std::string::npos) << table.Warnings[0];
    // The next run's record starts on a line of its own: whole, and read.
    ASSERT_EQ(history.Add(Record(4)), "");
    table = history.Read();
    // The piece stays in the file: five lines, of which four are read and one still warns.
    ASSERT_EQ(table.Records.size(), 4u);
    EXPECT_EQ(table.Records.back().at("n"), "4");
    EXPECT_EQ(table.Warnings.size(), 1u);
}

TEST_F(History, NeverGrowsPastItsBound)
{
    THistory history(FFolder.string(), 20);
    // The blanks after the closing brace make the records longer and must not stop them from being
    // read.
    for (int i = 0; i < 45; ++i)
        ASSERT_EQ(history.Add(Record(i) + std::string(300, ' ')), "");
    const THistoryTable table = history.Read();
    // Trimming may go slightly below the bound, but not far: 18 to 20 records must be left after
    // 45 were added.
    EXPECT_LE(table.Records.size(), 20u);
    EXPECT_GE(table.Records.size(), 18u);
    EXPECT_EQ(table.Records.back().at("n"), "44") << "the newest stay";
}

TEST_F(History, AFolderThatCannotBeMadeIsSaid)
{
    fs::create_directories(FFolder);
    // An ordinary file in the middle of the path blocks the folder whatever rights the user has.
    // The constructor accepts the path; Add is what reports the failure, as text.
    std::ofstream(FFolder / "file") << "x";
    THistory history((FFolder / "file" / "kvt500_up_date").string());
    const std::string why = history.Add(Record(0));
    EXPECT_NE(why.find("cannot be made"), std::string::npos) << why;
}

TEST_F(History, SelectionBySinceAndPort)
{
    THistoryTable table;
    // Even records belong to the local port, odd ones to the network port.
    for (int i = 0; i < 6; ++i)
        table.Records.push_back(*ParseFlatJson(Record(i, i % 2 ? "rfc2217://site:4001" : "/dev/ttyUSB0")));
    EXPECT_EQ(HistorySelection(table, "", {}).size(), 6u);
    // Days 13, 14 and 15 remain. With 09:00 added, record 3 drops out too, as its time is 08:00.
    EXPECT_EQ(HistorySelection(table, "2026-12-13", {}).size(), 3u);
    EXPECT_EQ(HistorySelection(table, "2026-12-13T09:00", {}).size(), 2u);
    EXPECT_EQ(HistorySelection(table, "", {"rfc2217://site:4001"}).size(), 3u);
    // Both conditions must hold: of records 3, 4 and 5 only number 4 is on this port.
    EXPECT_EQ(HistorySelection(table, "2026-12-13", {"/dev/ttyUSB0"}).size(), 1u);
}

#ifndef _WIN32
// Eight processes end forty runs each at the same moment: every record is
// there, whole, none mixed into another.
TEST_F(History, SeveralProcessesLoseAndMixNothing)
{
    constexpr int Processes = 8, Each = 40;
    THistory history(FFolder.string());
    // Written before the fork, so the writers start with an existing history. Its number -1 cannot
    // meet a child's, which run from 0 to 7039.
    ASSERT_EQ(history.Add(Record(-1)), "");
    std::vector<pid_t> children;
    for (int p = 0; p < Processes; ++p) {
        const pid_t pid = fork();
        if (pid == 0) {
            bool ok = true;
            // Add stands left of the &&, so it still runs after an earlier failure. The padding
            // grows with p, from 500 to 1179 blanks, so that the writers' records differ in
            // length.
            for (int i = 0; i < Each; ++i)
                ok = history.Add(Record(p * 1000 + i) + std::string(static_cast<size_t>(500 + 97 * p), ' ')).empty() &&
                     ok;
            // Leaves the child at once: going on would run TearDown and delete the folder the
            // others still write to, and a normal exit could print buffered output twice.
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
    // The message is only built when the expectation fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(table.Warnings.empty()) << table.Warnings.front();
    EXPECT_EQ(table.Records.size(), static_cast<size_t>(Processes * Each + 1));
    std::set<std::string> numbers;
    for (const auto& record : table.Records)
        numbers.insert(record.at("n"));
    // As many different numbers as records, 8 * 40 + 1 = 321, means that none is missing and none
    // is there twice.
    EXPECT_EQ(numbers.size(), static_cast<size_t>(Processes * Each + 1));
}
#endif

}  // namespace
