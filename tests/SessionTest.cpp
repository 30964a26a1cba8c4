// A face with no widgets drives whole updates through the session alone:
// the session makes each run from its switches and images, guards a busy
// window, and tells its hook how every run ended.
#include "catalogue/uFWVersions.h"
#include "catalogue/uSha256.h"
#include "run/session/uSession.h"
#include "sim/uSimPort.h"
#include "tests/TestSupport.h"

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

namespace
{

// What a fourth face would be: it shows, answers the question, and hands
// each pair its sink carried to the session.
class TFaceDouble : public TRunFace, public TNotifySink
{
public:
    // Keeps a reference, so the session must be built before the face and outlive it.
    explicit TFaceDouble(TSession& session) : FSession(session) {}
    bool Ask(const std::vector<std::string>& question) override
    {
        Questions.push_back(question.front());
        return Answer;
    }
    // Busy spans the time from RunStarted to UpdateFinished, as a window would lock and free its
    // controls.
    void RunStarted() override { Busy = true; }
    void AddToReport(const std::string& sText) override { Report.push_back(sText); }
    void SetStatus(const std::string& sText) override { Status = sText; }
    void SetProgress(int iPercent) override { Progress = iPercent; }
    void SetTitle(const std::string&) override {}
    void Alert() override {}
    void ShowNotice(const TNotice& notice) override { Notices.push_back(notice.Text); }
    void UpdateFinished() override { Busy = false; }
    void RunEnded(const TRunOutcome& outcome) override { Outcomes.push_back(outcome); }
    // Only queues the pair, whichever thread posts it. The session handles it later, on the thread
    // that calls Serve.
    void Post(uint32_t nCode, int32_t iValue) override { FPairs.Push({nCode, iValue}); }

    // The last field passes the face as the run's sink, which closes the circle: the run posts
    // here and Serve takes the pairs out again.
    TRunOrder Order(const std::string& sPort = "SIM") { return {sPort, false, 0, this}; }
    // Serves the session until its runs have ended, as a window's thread would.
    void Serve()
    {
        while (!FSession.AllEnded()) {
            auto pair = FPairs.Take(20000);
            // A failed ASSERT returns from Serve alone; the calling test goes on to its own
            // checks.
            ASSERT_TRUE(pair) << "the run stalled";
            FSession.Notify(pair->Code, pair->Value);
        }
        ASSERT_TRUE(FSession.Stop(20000));
    }

    bool Answer = true;
    bool Busy = false;
    int Progress = -1;
    std::string Status;
    std::vector<std::string> Questions, Report, Notices;
    std::vector<TRunOutcome> Outcomes;

private:
    TSession& FSession;
    TBlockingQueue<TNotifyPair> FPairs;
};

// The order of the members matters: the session uses the model, the clock and the records, so it
// is declared after them and destroyed before them, and the face, which refers to the session,
// comes last.
struct TBench {
    TLoggerModel Model{TLoggerConfig{}};
    TRecordingClock Clock;
    std::vector<TRunRecord> Records;
    TSession Session;
    TFaceDouble Face{Session};

    explicit TBench(std::vector<std::string> switches, bool bInternal = true,
                    std::optional<std::string> history = std::nullopt)
        : Session([&] {
              // The environment is built in a lambda called at once, since the session takes it
              // whole in its constructor.
              TSessionEnv env;
              env.Switches = std::move(switches);
              env.InternalMode = bInternal;
              env.Clock = &Clock;
              env.OpenPort = SimPortOpener(Model, Clock);
              env.HistoryFolder = std::move(history);
              return env;
          }())
    {
        Session.OnRunEnded([this](const TRunRecord& record) { Records.push_back(record); });
    }
};

TEST(Session, AFaceDrivesAWholeUpdateThroughTheSessionAlone)
{
    TBench b({"kvt500", "mf:+"});
    EXPECT_EQ(b.Session.IdleStatus(), "F");
    ASSERT_TRUE(b.Session.Update(b.Face, b.Face.Order()));
    EXPECT_TRUE(b.Session.Busy());
    EXPECT_FALSE(b.Session.Update(b.Face, b.Face.Order())) << "a busy session starts no second run";
    EXPECT_EQ(b.Session.CloseQuestion(),
              (std::vector<std::string>{"The update is not finished!", "Do you really close the program ?"}));
    b.Face.Serve();

    EXPECT_EQ(b.Face.Questions, std::vector<std::string>{"This update clears all measurements!"});
    ASSERT_EQ(b.Face.Outcomes.size(), 1u);
    EXPECT_EQ(b.Face.Outcomes[0].Exit, 0);
    EXPECT_EQ(b.Face.Notices, std::vector<std::string>{"Update KVT500 V2.02 succesfully completed."});
    EXPECT_EQ(b.Face.Progress, 100);
    EXPECT_FALSE(b.Face.Busy);
    EXPECT_EQ(b.Model.FlashAsHex(), ImageAsFlash(5));
    EXPECT_EQ(b.Model.FormattedBlocks().size(), 1024u) << "mf:+ reached the worker as the run's value";
    EXPECT_TRUE(b.Session.CloseQuestion().empty());
    ASSERT_EQ(b.Records.size(), 1u);
    EXPECT_EQ(b.Records[0].Port.Text(), "SIM");
    EXPECT_EQ(b.Records[0].File, "");
    EXPECT_TRUE(b.Records[0].Settings.FormatAfterUpdate);
    EXPECT_EQ(b.Records[0].Outcome.Image, 5);
}

// A declined question, a file that cannot be read and a file run: each ends
// as the user expects, and the hook hears of every run that was made.
TEST(Session, QuestionsAndFiles)
{
    TBench normal({"kvt500"}, false);
    normal.Face.Answer = false;
    // Update returns false for a No as it does for a busy session, but here the hook still gets a
    // record, marked Declined.
    EXPECT_FALSE(normal.Session.Update(normal.Face, normal.Face.Order()));
    EXPECT_EQ(normal.Face.Questions, std::vector<std::string>{"Do you save your measurements ?"});
    ASSERT_EQ(normal.Records.size(), 1u);
    EXPECT_TRUE(normal.Records[0].Outcome.Declined);
    EXPECT_TRUE(normal.Model.Received().empty()) << "a No sends nothing";

    TBench files({"kvt500", "f:+"});
    ASSERT_TRUE(files.Session.FilesAllowed());
    TTempFiles temp;
    // The header breaks off after its first line, so reading fails and the exception leaves Update
    // before a run exists.
    const std::string bad = temp.Add("bootloader=3\n:00000001FF\n");
    EXPECT_THROW(files.Session.UpdateFromFile(files.Face, files.Face.Order(), bad), std::exception);
    EXPECT_EQ(files.Session.RunCount(), 0u) << "no run for a file that cannot be read";
    EXPECT_TRUE(files.Model.Received().empty());

    // The data is that of image 5 but the header claims version 9.1, so the V9.01 checked below
    // can have come only from the file.
    const std::string good = temp.Add(
        "bootloader=3\nbootloader version=0\nclass=26119\nversionH=9\nversionL=1\n"
        "platform=12\nprint=30\ndate=today\n" +
        ImageAsFlash(5));
    ASSERT_TRUE(files.Session.UpdateFromFile(files.Face, files.Face.Order(), good));
    // Another file's header read for the overview meanwhile changes nothing
    // of the run, which holds its own image.
    files.Session.ShowFileHeader(
        temp.Add("bootloader=3\nbootloader version=0\nclass=26000\nversionH=1\n"
                 "versionL=0\nplatform=12\nprint=30\ndate=other\n"));
    files.Face.Serve();
    ASSERT_EQ(files.Records.size(), 1u);
    EXPECT_EQ(files.Records[0].File, good);
    EXPECT_EQ(files.Records[0].Outcome.Exit, 0);
    EXPECT_EQ(files.Records[0].Outcome.Image, 0);
    EXPECT_EQ(files.Records[0].Outcome.ImageHeader.kvt_verH, 9);
    EXPECT_EQ(files.Face.Notices.back(), "Update KVT500 V9.01 succesfully completed.");
    // The second header's 1 and 0 show as "1.00", while the run above kept its own 9.01.
    EXPECT_EQ(files.Session.Overview().front()[1], "1.00") << "the overview shows the header read last";
}

// A No at the question and a file run each leave their record: declined
// with nothing changed, and the file's path and digest.
TEST(Session, EveryRunLeavesItsRecord)
{
    const std::string folder = ::testing::TempDir() + "kvt500-session-history";
    std::filesystem::remove_all(folder);
    TBench normal({"kvt500"}, false, folder);
    normal.Face.Answer = false;
    EXPECT_FALSE(normal.Session.Update(normal.Face, normal.Face.Order()));
    TBench files({"kvt500", "f:+"}, true, folder);
    TTempFiles temp;
    const std::string text =
        "bootloader=3\nbootloader version=0\nclass=26119\nversionH=2\nversionL=2\n"
        "platform=12\nprint=30\ndate=today\n" +
        ImageAsFlash(5);
    const std::string file = temp.Add(text);
    ASSERT_TRUE(files.Session.UpdateFromFile(files.Face, files.Face.Order(), file));
    files.Face.Serve();

    const THistoryTable table = THistory(folder).Read();
    ASSERT_EQ(table.Runs.size(), 2u);
    EXPECT_TRUE(table.Runs[0].Declined);
    EXPECT_EQ(table.Runs[0].Exit, 1);
    EXPECT_EQ(table.Runs[0].Message, "Nothing was changed.");
    EXPECT_EQ(table.Runs[0].Image, "none");
    EXPECT_EQ(table.Runs[1].Exit, 0);
    EXPECT_EQ(table.Runs[1].State, StateEnded);
    EXPECT_EQ(table.Runs[1].File, file);
    EXPECT_EQ(table.Runs[1].Switches, "f:+");
    EXPECT_EQ(table.Runs[1].Sha256, Sha256Hex(text));
    EXPECT_EQ(table.Runs[1].Image, "KVT500 V2.02");
    EXPECT_EQ(table.Runs[1].LoggerClass, "KVT500");
    EXPECT_EQ(table.Runs[1].Platform, 12);
    std::filesystem::remove_all(folder);
}

// SHA-256 against FIPS 180-4's examples.
TEST(Session, Sha256OfKnownTexts)
{
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes leave no room in a 64-byte block for the padding byte and the 8-byte length
    // (56 + 1 + 8 = 65), so this case checks the spill into a second block.
    EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// The run of a port that lately lost its connection, as the history
// keeps it: found only while the server's hold may still last, and only
// when it is the port's last run.
TEST(Session, AnEarlierLossIsTheLastRunOfThePortAndRecent)
{
    const auto folder = std::filesystem::path(::testing::TempDir()) / "kvt500-session-loss";
    std::filesystem::remove_all(folder);
    THistory history(folder.string());
    const std::time_t now = 1'800'000'000;
    auto add = [&](const char* sPort, std::time_t tEnded, int32_t iError, const char* sLogger) {
        THistoryEntry e;
        e.Port = sPort;
        e.State = StateEnded;
        e.Time = IsoLocalTime(tEnded);
        e.Error = e.Exit = iError;
        e.Logger = sLogger;
        ASSERT_EQ(history.Add(HistoryJson(e)).WhyNot(), "");
    };
    add("rfc2217://a:4001", now - 20, erPortIo, "bootloader");
    add("rfc2217://b:4001", now - 20, erPortIo, "bootloader");
    add("rfc2217://b:4001", now - 10, 0, "updated");  // a later run got through
    add("rfc2217://c:4001", now - 600, erPortNotReady, "bootloader");
    const std::optional<TEarlierLoss> a = EarlierLoss(history, "rfc2217://a:4001", now);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->EndedAt, IsoLocalTime(now - 20).substr(11, 8));
    EXPECT_EQ(a->Logger, TLoggerState::InBootloader);
    EXPECT_FALSE(EarlierLoss(history, "rfc2217://b:4001", now)) << "its last run succeeded";
    EXPECT_FALSE(EarlierLoss(history, "rfc2217://c:4001", now)) << "ten minutes ago: the hold is over";
    EXPECT_FALSE(EarlierLoss(history, "rfc2217://d:4001", now)) << "no run at all";
    std::filesystem::remove_all(folder);
}

}  // namespace
