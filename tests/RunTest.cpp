// The run object without any face: whole lifecycles against the in-process
// logger, each ending in its outcome (exit code, error, where the logger is
// left, hint), and two runs side by side in one process.
#include "catalogue/uFWVersions.h"
#include "run/platform/uPlatform.h"
#include "run/session/uUpdateRun.h"
#include "sim/uSimPort.h"
#include "tests/TestSupport.h"
#include "update/uKVT500CommThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{

// Records what a face would show, and answers the question as told.
class TRecordingFace : public TRunFace
{
public:
    bool Ask(const std::vector<std::string>& question) override
    {
        Events.push_back("ask:" + question[0]);
        return Answer;
    }
    void RunStarted() override { Events.push_back("started"); }
    void AddToReport(const std::string& s) override { Report.push_back(s); }
    void SetStatus(const std::string&) override {}
    void SetProgress(int) override {}
    void SetTitle(const std::string&) override {}
    void Alert() override { Events.push_back("alert"); }
    void ShowNotice(const TNotice& notice) override
    {
        Events.push_back("notice:" + notice.Text);
        Hints.push_back(notice.Hint);
        Kinds.push_back(notice.Kind);
    }
    void Restarting(int iReason, int iCount, int iBound) override
    {
        Events.push_back("restart:" + std::to_string(iReason) + "/" + std::to_string(iCount) + "/" +
                         std::to_string(iBound));
    }
    void UpdateFinished() override { Events.push_back("idle"); }
    void RunEnded(const TRunOutcome&) override { Events.push_back("ended"); }

    bool Answer = true;
    std::vector<std::string> Events;
    std::vector<std::string> Report;
    std::vector<std::string> Hints;
    std::vector<TNoticeKind> Kinds;
};

// A port that cancels its run once the logger has received iAt messages:
// the cancel lands at an exact step of the worker, whatever the scheduler does.
class TCancellingPort : public TSerialPort
{
public:
    // Owns the wrapped port but borrows the model and the run, so both must live as long as the
    // worker uses this port.
    TCancellingPort(std::unique_ptr<TSerialPort> port, TLoggerModel& model, TUpdateRun& run, int iAt)
        : FPort(std::move(port)), FModel(model), FRun(run), FAt(iAt)
    {
    }
    bool ClearCommError() override { return FPort->ClearCommError(); }
    bool PurgeComm() override { return FPort->PurgeComm(); }
    // Forwards the bytes first and counts afterwards, so message iAt has already reached the
    // logger when the cancel comes. The caller gets the inner port's result, whether or not the
    // run was cancelled.
    bool WriteFile(const uint8_t* p, uint32_t n, uint32_t& w) override
    {
        const bool ok = FPort->WriteFile(p, n, w);
        // The test is "at least", not "exactly": once the count is reached, each further write
        // cancels again, also in a restarted run that uses the same model.
        if (static_cast<int>(FModel.Received().size()) >= FAt)
            FRun.Cancel();
        return ok;
    }
    bool ReadFile(uint8_t* p, uint32_t n, uint32_t& r) override { return FPort->ReadFile(p, n, r); }

private:
    std::unique_ptr<TSerialPort> FPort;
    TLoggerModel& FModel;
    TUpdateRun& FRun;
    int FAt;
};

// A clock whose pause of iMs is where the user cancels.
class TCancellingClock : public TRecordingClock
{
public:
    using TRecordingClock::Sleep;
    // Records the pause before it cancels, so the cancelled pause still counts as asked for. With
    // Run left null nothing is cancelled, which is how most benches use this clock.
    void Sleep(int iMs) override
    {
        TRecordingClock::Sleep(iMs);
        if (Run && iMs == At)
            Run->Cancel();
    }
    TUpdateRun* Run = nullptr;
    int At = -1;
};

// One logger, one run, driven to its end on this thread.
struct TRunBench {
    TLoggerModel Model;
    TCancellingClock Clock;
    TNotifyQueue Queue;
    TRecordingFace Face;
    // Declared after the model, clock, queue and face it works with, so it is destroyed before
    // them.
    std::unique_ptr<TUpdateRun> Run;

    TRunRequest Request;

    TRunBench(const TLoggerConfig& config, bool bInfoOnly = false, int iMaxRestarts = 0) : Model(config)
    {
        Request.Port = "SIM";
        Request.InfoOnly = bInfoOnly;
        Request.MaxRestarts = iMaxRestarts;
        Request.Worker = &TKVT500CommThread::Create;
        Request.Sink = &Queue;
        Request.Clock = &Clock;
        Request.OpenPort = SimPortOpener(Model, Clock);
        Request.Settings.AccessLevel = 1;  // the internal mode asks nothing without mf:+
        Run = std::make_unique<TUpdateRun>(Face, Request);
    }
    // The run made again from Request, after a test changed it.
    TRunBench& Remake()
    {
        Run = std::make_unique<TUpdateRun>(Face, Request);
        return *this;
    }
    void CancelAtMessage(int iAt)
    {
        TPortOpener inner = SimPortOpener(Model, Clock);
        TRunRequest request = Request;
        request.OpenPort = [this, inner, iAt](const std::string& sName, int iBaud,
                                              const TCancelToken& cancel) -> TPortOpen {
            TPortOpen port = inner(sName, iBaud, cancel);
            if (!port)
                return port;
            return std::make_unique<TCancellingPort>(port.Take(), Model, *Run, iAt);
        };
        Run = std::make_unique<TUpdateRun>(Face, request);
    }
    const TRunOutcome& Drive()
    {
        if (Run->Ask()) {
            Run->Start();
            while (!Run->Ended()) {
                auto pair = Queue.Take(20000);
                if (!pair) {
                    ADD_FAILURE() << "the run stalled";
                    break;
                }
                Run->Notify(pair->Code, pair->Value);
            }
        }
        EXPECT_TRUE(Run->WaitForWorkers(20000));
        EXPECT_EQ(Model.OpenPorts, 0) << "port left open";
        return Run->Outcome();
    }
};

// Resets the process-wide state on both sides of each test, so that neither an earlier test nor
// this one leaks into the next.
class RunLife : public ::testing::Test
{
protected:
    void SetUp() override { ResetProcessState(); }
    void TearDown() override { ResetProcessState(); }
};

using L = TLoggerState;

struct TLifeRow {
    const char* Name;
    std::function<void(TLoggerConfig&)> Logger;
    std::function<void(TRunBench&)> Arrange;  // on the bench, before the run
    // With 0 a run may still restart, as the row with one restart and then success shows. With 2
    // the silent logger ends the run after 2 restarts, which the hint counts as 3 runs.
    int MaxRestarts;
    int Exit;
    // Kept apart from Exit because the two can differ: a declined question exits with 1 but has
    // error 0.
    int32_t Error;
    L State;
    int Restarts;
    std::string HintStart;  // the hint begins with this ("": no hint)
};

TEST_F(RunLife, EachLifecycleEndsInItsOutcome)
{
    auto plain = [](TLoggerConfig&) {};
    auto nothing = [](TRunBench&) {};
    auto silent = [](TLoggerConfig& c) { c.DropFirst = 1'000'000; };
    auto format = [](TRunBench& b) {
        b.Request.Settings.FormatAfterUpdate = true;
        b.Remake();
    };
    const TLifeRow rows[] = {
        {"success", plain, nothing, 0, 0, 0, L::Updated, 0, ""},
        {"one restart, then success", [](TLoggerConfig& c) { c.DropFirst = 5; }, nothing, 0, 0, 0, L::Updated, 1, ""},
        {"a wrong echo, a restart, then success", [](TLoggerConfig& c) { c.WrongEchoLine = 3; }, nothing, 0, 0, 0,
         L::Updated, 1, ""},
        {"gives up after 2 restarts", silent, nothing, 2, 30, 30, L::Untouched, 2,
         "The logger did not answer in 3 runs"},
        // Nothing answered yet: the hint claims no more than that.
        {"cancel before the first frame", plain, [](TRunBench& b) { b.Run->Cancel(); }, 0, 20, 20, L::Untouched, 0,
         "Nothing answered on \"SIM\", so nothing was changed"},
        {"cancel while programming", plain, [](TRunBench& b) { b.CancelAtMessage(100); }, 0, 20, 20, L::InBootloader, 0,
         "The logger waits in its bootloader"},
        {"cancel in the pause before a restart", silent,
         [](TRunBench& b) {
             b.Clock.Run = b.Run.get();
             b.Clock.At = CommRetryRestartPauseMs;
         },
         0, 20, 20, L::Untouched, 0, "Nothing answered on \"SIM\", so nothing was changed"},
        {"cancel in the format phase", plain,
         [](TRunBench& b) {
             b.Request.Settings.FormatAfterUpdate = true;
             b.CancelAtMessage(700);
         },
         0, 20, 20, L::UpdatedNotFormatted, 0, "The firmware is updated; only the format"},
        {"format fails", [](TLoggerConfig& c) { c.ReadyAtPoll = 0; }, format, 0, 60, 60, L::UpdatedNotFormatted, 0,
         "The firmware is updated; formatting the measurement memory failed"},
        {"no image fits after the switch", [](TLoggerConfig& c) { c.Print = 99; }, nothing, 0, 47, 47, L::InBootloader,
         0, "The logger waits in its bootloader, and no image fits"},
        {"not a KVT500", [](TLoggerConfig& c) { c.AppClass = 26113; }, nothing, 0, 40, 40, L::Untouched, 0,
         "The logger is not a KVT500"},
        {"the question declined", plain,
         [](TRunBench& b) {
             b.Request.Settings.AccessLevel = 0;  // the normal mode asks
             b.Remake();
             b.Face.Answer = false;
         },
         0, 1, 0, L::Untouched, 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        ResetProcessState();
        TLoggerConfig config;
        row.Logger(config);
        TRunBench bench(config, false, row.MaxRestarts);
        row.Arrange(bench);
        const TRunOutcome& o = bench.Drive();
        EXPECT_EQ(o.Exit, row.Exit);
        EXPECT_EQ(o.Error, row.Error);
        EXPECT_STREQ(LoggerStateName(o.Logger), LoggerStateName(row.State));
        EXPECT_EQ(o.Restarts, row.Restarts);
        if (row.HintStart.empty()) {
            EXPECT_EQ(o.Hint, "");
        } else {
            EXPECT_EQ(o.Hint.rfind(row.HintStart, 0), 0u) << o.Hint;
        }
        EXPECT_EQ(bench.Face.Events.back(), "ended");
        if (!bench.Face.Kinds.empty()) {
            const TNoticeKind kind = row.Exit == 0    ? TNoticeKind::Information
                                     : row.Exit == 20 ? TNoticeKind::Warning
                                                      : TNoticeKind::Error;
            EXPECT_EQ(bench.Face.Kinds.back(), kind) << "the notice's icon";
        }
        if (row.Exit == 0) {
            EXPECT_EQ(bench.Model.FlashAsHex(), ImageAsFlash(o.Image));
        }
        if (row.Exit == 1) {
            EXPECT_TRUE(bench.Model.Received().empty()) << "a No sends nothing";
        }
    }
}

// A wrong echo once: the report between the failed line and the new pass
// holds the lines that the error and the restart have, nothing of ours.
TEST_F(RunLife, AWrongEchoOnceReportsItsOwnLinesOnly)
{
    TLoggerConfig config;
    config.WrongEchoLine = 3;
    TRunBench bench(config);
    ASSERT_EQ(bench.Drive().Exit, 0);
    const std::vector<std::string>& report = bench.Face.Report;
    std::vector<size_t> starts;
    for (size_t i = 0; i < report.size(); ++i)
        if (report[i] == "Start at serial port \"SIM\"")
            starts.push_back(i);
    ASSERT_EQ(starts.size(), 2u) << "the first pass and the one after the restart";
    std::vector<std::string> around;
    for (size_t i = starts[1] - 3; i <= starts[1]; ++i)
        around.push_back(report[i]);
    EXPECT_EQ(around, (std::vector<std::string>{"Update KVT500 V2.02, A9d, BL3.0",
                                                "Aborted because programming error at line 3 !",
                                                "Repeat because programming error!", "Start at serial port \"SIM\""}));
}

TEST_F(RunLife, InfoOnlyEndsWellWithTheLoggerInItsBootloader)
{
    TRunBench bench(TLoggerConfig{}, true);
    const TRunOutcome& o = bench.Drive();
    EXPECT_EQ(o.Exit, 0);
    EXPECT_EQ(o.Error, erInfoOnly);
    EXPECT_EQ(o.Logger, L::InBootloader);
    EXPECT_EQ(o.Hint,
              "The logger now waits in its bootloader and does not log: run the update to bring it back to its "
              "application, or power the logger off and on.");
    EXPECT_EQ(bench.Face.Hints.back(), o.Hint) << "the notice carries the hint";
    ASSERT_FALSE(bench.Face.Kinds.empty());
    EXPECT_EQ(bench.Face.Kinds.back(), TNoticeKind::Warning) << "the logger no longer logs: not a plain success";
}

TEST_F(RunLife, ACancelIsNeverUndoneByARestart)
{
    // The first pass fails on a wrong echo; the cancel made during it still
    // ends the restarted run, which sends nothing before it stops.
    TLoggerConfig config;
    // The wrong echo alone would give a restart and then success, as the lifecycle table shows, so
    // the cancel is what changes the outcome here.
    config.WrongEchoLine = 3;
    TRunBench bench(config);
    bench.CancelAtMessage(12);
    const TRunOutcome& o = bench.Drive();
    EXPECT_EQ(o.Error, erCancelled);
    EXPECT_EQ(o.Logger, L::InBootloader);
    // A second program pass would mean that the restart had forgotten the cancel.
    EXPECT_EQ(bench.Model.ProgramPasses(), 1);
}

TEST_F(RunLife, TheQuestionFollowsTheImageSourceAndTheSwitches)
{
    // An empty Question means that nothing is asked. The first two rows differ in Format alone,
    // which swaps the warning about saving for the one about clearing.
    struct TRow {
        int Access;
        bool Format;
        bool File;
        std::vector<std::string> Question;
    };
    const TRow rows[] = {
        {0, false, false, {"Do you save your measurements ?", "Do you really continue without saving ?"}},
        {0, true, false, {"This update clears all measurements!", "Do you really continue ?"}},
        {1, false, false, {}},
        {2, true, true, {}},
    };
    for (const auto& r : rows) {
        TSettings settings;
        settings.AccessLevel = r.Access;
        settings.FormatAfterUpdate = r.Format;
        // Called on the class, without a run or a bench: the question depends on the file flag and
        // the settings passed in.
        EXPECT_EQ(TUpdateRun::Question(r.File, settings), r.Question);
    }
}

// Two loggers, two runs, two threads of their own: each ends with its own
// image and outcome, so nothing of one run reaches the other.
TEST_F(RunLife, TwoRunsSideBySide)
{
    TLoggerConfig a;  // print 30: image 5
    TLoggerConfig b;
    b.Print = 18;  // image 4
    b.DropFirst = 5;
    TRunBench benchA(a);
    TRunBench benchB(b);
    // Each thread touches its own bench only, and this thread reads the outcomes after both joins,
    // so the benches need no lock.
    std::thread threadA([&] { benchA.Drive(); });
    std::thread threadB([&] { benchB.Drive(); });
    threadA.join();
    threadB.join();
    EXPECT_EQ(benchA.Run->Outcome().Exit, 0);
    EXPECT_EQ(benchB.Run->Outcome().Exit, 0);
    EXPECT_EQ(benchA.Run->Outcome().Image, 5);
    EXPECT_EQ(benchB.Run->Outcome().Image, 4);
    // The restart counts differ on purpose, as do the images: a counter or a selected image shared
    // between the runs would show up in one of them.
    EXPECT_EQ(benchA.Run->Outcome().Restarts, 0);
    EXPECT_EQ(benchB.Run->Outcome().Restarts, 1);
    EXPECT_EQ(benchA.Model.FlashAsHex(), ImageAsFlash(5));
    EXPECT_EQ(benchB.Model.FlashAsHex(), ImageAsFlash(4));
}

// Two runs in one process, each with its own switches and its own image
// source as values: each writes its own image, and only the one told to
// formats.
TEST_F(RunLife, TwoRunsWithTheirOwnSwitchesAndFiles)
{
    std::vector<std::string> lines;
    // A shortened image: the first ten lines, the vector table's lines and the end record. It
    // keeps the file run brief and makes its line count differ from that of the built-in image.
    for (int i = 0; i < 10; ++i)
        lines.emplace_back(GetImageLine(5, i));
    for (int i = 0; i <= GetImageLastLine(5); ++i)
        if (GetImageLine(5, i).substr(0, 9) == ":4003DF00")
            lines.emplace_back(GetImageLine(5, i));  // the vector table, so that the logger starts
    lines.emplace_back(":00000001FF");
    // Shared and const, so the run can hold the image without copying it and nobody can change it
    // meanwhile.
    auto file = std::make_shared<const TFileImage>(TFileImage{GetImageHeader(5), lines, ""});

    TRunBench formatting{TLoggerConfig{}};
    TSettings format;
    format.AccessLevel = 1;
    format.FormatAfterUpdate = true;
    // The run made by the bench's constructor is never started: Remake, called in the thread
    // below, replaces it by one with these settings and images.
    formatting.Request.Settings = format;
    formatting.Request.Images = TImageSource();
    TRunBench fromFile{TLoggerConfig{}};
    TSettings files;
    files.AccessLevel = 2;
    fromFile.Request.Settings = files;
    fromFile.Request.Images = TImageSource(file);
    std::thread threadA([&] { formatting.Remake().Drive(); });
    std::thread threadB([&] { fromFile.Remake().Drive(); });
    threadA.join();
    threadB.join();

    EXPECT_EQ(formatting.Run->Outcome().Exit, 0);
    EXPECT_EQ(formatting.Run->Outcome().Image, 5);
    EXPECT_EQ(formatting.Model.FlashAsHex(), ImageAsFlash(5));
    // Together with the empty list checked for the other run below, this shows that the format
    // switch stayed with the run it was given to.
    EXPECT_EQ(formatting.Model.FormattedBlocks().size(), 1024u);
    EXPECT_EQ(fromFile.Run->Outcome().Exit, 0);
    // A file run reports image 0, so the header is what tells which firmware was written.
    EXPECT_EQ(fromFile.Run->Outcome().Image, 0);
    EXPECT_EQ(fromFile.Run->Outcome().ImageHeader, GetImageHeader(5));
    EXPECT_EQ(fromFile.Model.ProgramLog().size(), lines.size() - 1) << "the file's lines, the end record aside";
    EXPECT_TRUE(fromFile.Model.FormattedBlocks().empty());
}

// A clock whose pause before a restart lasts until the test opens its gate
// (or 20 s pass, so that a face thread that sleeps in it cannot hang the
// test); every other pause returns at once.
class TGatedClock : public TRecordingClock
{
public:
    using TRecordingClock::Sleep;
    void Sleep(int iMs) override
    {
        TRecordingClock::Sleep(iMs);
        if (iMs != CommRetryRestartPauseMs)
            return;
        std::unique_lock<std::mutex> lock(FGate);
        FPausing = true;
        FChanged.notify_all();
        FChanged.wait_for(lock, std::chrono::seconds(20), [this] { return FOpen; });
        FPausing = false;
    }
    bool Pausing()
    {
        std::lock_guard<std::mutex> lock(FGate);
        return FPausing;
    }
    // Blocks until the pause has begun, at most iTimeoutMs; whether it has.
    bool WaitPausing(int iTimeoutMs)
    {
        std::unique_lock<std::mutex> lock(FGate);
        return FChanged.wait_for(lock, std::chrono::milliseconds(iTimeoutMs), [this] { return FPausing; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(FGate);
        FOpen = true;
        FChanged.notify_all();
    }

private:
    std::mutex FGate;
    std::condition_variable FChanged;
    bool FPausing = false;
    bool FOpen = false;
};

// A network port whose connection is lost after iWrites writes: every call
// fails afterwards, as a link that went quiet does.
class TLosingPort : public TSerialPort
{
public:
    TLosingPort(std::unique_ptr<TSerialPort> port, int iWrites) : FPort(std::move(port)), FWritesLeft(iWrites) {}
    bool ClearCommError() override { return FWritesLeft >= 0 && FPort->ClearCommError(); }
    bool PurgeComm() override { return FWritesLeft >= 0 && FPort->PurgeComm(); }
    bool WriteFile(const uint8_t* p, uint32_t n, uint32_t& w) override
    {
        return --FWritesLeft >= 0 && FPort->WriteFile(p, n, w);
    }
    bool ReadFile(uint8_t* p, uint32_t n, uint32_t& r) override { return FWritesLeft >= 0 && FPort->ReadFile(p, n, r); }
    TPortFailure LastFailure() const override
    {
        TPortFailure f;
        f.Kind = TPortFailureKind::ConnectionSilent;
        f.SystemText = "no answer to the keep-alive";
        return f;
    }

private:
    std::unique_ptr<TSerialPort> FPort;
    int FWritesLeft;
};

// ser2net without kickolduser keeps a connection that a lost link left
// behind until its timeout, and closes each new one meanwhile. The run waits
// that hold out within its restarts, instead of spending them all in it;
// when it still gives up, the hint says why and where the logger is.
TEST_F(RunLife, AServerThatHoldsTheLostConnectionIsWaitedOut)
{
    for (const int refusals : {2, 1000}) {
        SCOPED_TRACE(std::to_string(refusals) + " refusals");
        TRunBench b(TLoggerConfig{}, false, 5);
        b.Request.Port = "rfc2217://site:4001";
        TPortOpener sim = SimPortOpener(b.Model, b.Clock, b.Request.Port.Text());
        int opens = 0;
        std::vector<int64_t> openedAt;
        b.Request.OpenPort = [&](const std::string& sName, int iBaud, const TCancelToken& cancel) -> TPortOpen {
            openedAt.push_back(b.Clock.NowMs());
            if (++opens == 1)
                return std::make_unique<TLosingPort>(sim(sName, iBaud, cancel).Take(), 200);
            if (opens <= 1 + refusals) {
                TPortFailure failure;
                failure.Kind = TPortFailureKind::ServerClosed;
                failure.SystemText = "the server closed the connection";
                return failure;
            }
            return sim(sName, iBaud, cancel);
        };
        b.Remake();
        const TRunOutcome& o = b.Drive();
        ASSERT_GE(openedAt.size(), 3u);
        // The first restart comes soon; the one after the first refusal waits
        // until the hold is over, counted from the loss.
        const int64_t lost = openedAt[1] - CommRetryRestartPauseMs;
        EXPECT_GE(openedAt[2] - lost, ServerHoldMs) << "the hold is waited out";
        EXPECT_LT(openedAt[2] - lost, ServerHoldMs + ServerHoldMarginMs + 1000);
        EXPECT_NE(std::find(b.Face.Report.begin(), b.Face.Report.end(),
                            "Programming starts again at line 1: the bootloader takes an image only from its start."),
                  b.Face.Report.end())
            << "the reconnect after a lost link says where programming starts again";
        if (refusals == 2) {
            EXPECT_EQ(o.Exit, 0) << o.Text;
            EXPECT_EQ(o.Restarts, 3) << "bridged well before the last restart";
            EXPECT_EQ(b.Model.FlashAsHex(), ImageAsFlash(5));
        } else {
            EXPECT_TRUE(o.GaveUp);
            EXPECT_EQ(o.Restarts, 5);
            EXPECT_NE(o.Hint.find("most likely it still holds the lost one"), std::string::npos) << o.Hint;
            EXPECT_NE(o.Hint.find("The logger waits in its bootloader"), std::string::npos) << o.Hint;
        }
    }
}

// A rerun right after a run that lost its connection: the server closes the
// new one at once, and the hint says why and where that run left the logger.
TEST_F(RunLife, ARerunThatTheServerStillRefusesNamesTheEarlierRun)
{
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "after a lost connection" : "without one");
        TRunBench b(TLoggerConfig{}, false, 5);
        b.Request.Port = "rfc2217://site:4001";
        b.Request.OpenPort = [](const std::string&, int, const TCancelToken&) -> TPortOpen {
            TPortFailure failure;
            failure.Kind = TPortFailureKind::ServerClosed;
            return failure;
        };
        if (earlier)
            b.Request.EarlierLoss = [] {
                return std::optional<TEarlierLoss>({"13:02:11", TLoggerState::InBootloader});
            };
        b.Remake();
        const TRunOutcome& o = b.Drive();
        EXPECT_EQ(o.Exit, erPortNotReady);
        if (earlier) {
            EXPECT_EQ(o.Hint.rfind("The serial server closed the connection at once: most likely it still holds the "
                                   "one of the run that ended at 13:02:11",
                                   0),
                      0u)
                << o.Hint;
            EXPECT_NE(o.Hint.find("The logger waits in its bootloader"), std::string::npos) << o.Hint;
            EXPECT_EQ(o.Logger, TLoggerState::InBootloader);
        } else {
            EXPECT_NE(o.Hint.find("serving another client"), std::string::npos) << o.Hint;
        }
    }
}

// Two runs served by one thread, as the command line serves its ports: while
// one waits out its pause before a restart, the other's notifications are
// handled and it ends. The second starts once the first's pause has begun,
// so the order holds however the threads are scheduled.
TEST_F(RunLife, OnePortsRestartPauseDoesNotStallAnother)
{
    struct TTagged {
        size_t Run;
        TNotifyPair Pair;
    };
    TBlockingQueue<TTagged> queue;
    struct TTagSink : TNotifySink {
        TBlockingQueue<TTagged>* Queue = nullptr;
        size_t Run = 0;
        void Post(uint32_t nCode, int32_t iValue) override { Queue->Push({Run, {nCode, iValue}}); }
    } sinks[2];
    TLoggerConfig silentFirst;
    silentFirst.DropFirst = 5;  // its first run ends silent: a pause, then a restart
    TLoggerModel models[2] = {TLoggerModel(silentFirst), TLoggerModel(TLoggerConfig{})};
    TGatedClock gated;
    TRecordingClock plain;
    TRecordingClock* clocks[2] = {&gated, &plain};
    TRecordingFace faces[2];
    std::unique_ptr<TUpdateRun> runs[2];
    for (size_t i = 0; i < 2; ++i) {
        sinks[i].Queue = &queue;
        sinks[i].Run = i;
        TRunRequest request;
        request.Port = i == 0 ? "PAUSING" : "FLOWING";
        request.Worker = &TKVT500CommThread::Create;
        request.Sink = &sinks[i];
        request.Clock = clocks[i];
        request.OpenPort = SimPortOpener(models[i], *clocks[i], request.Port.Text());
        runs[i] = std::make_unique<TUpdateRun>(faces[i], request);
    }
    runs[0]->Start();
    for (bool retried = false; !retried;) {
        auto item = queue.Take(30000);
        ASSERT_TRUE(item) << "the first run stalled";
        runs[0]->Notify(item->Pair.Code, item->Pair.Value);
        retried = item->Pair.Code == ntCommRetry;
    }
    ASSERT_TRUE(gated.WaitPausing(20000)) << "the first run's pause before its restart began";
    runs[1]->Start();
    bool otherEndedInThePause = false;
    while (!runs[0]->Ended() || !runs[1]->Ended()) {
        auto item = queue.Take(30000);
        ASSERT_TRUE(item) << "the runs stalled";
        runs[item->Run]->Notify(item->Pair.Code, item->Pair.Value);
        if (runs[1]->Ended() && !otherEndedInThePause) {
            otherEndedInThePause = gated.Pausing();
            gated.Open();
        }
    }
    EXPECT_TRUE(otherEndedInThePause) << "the second port waited for the first one's pause";
    for (auto& run : runs) {
        EXPECT_TRUE(run->WaitForWorkers(20000));
        EXPECT_EQ(run->Outcome().Exit, 0);
    }
    EXPECT_EQ(runs[0]->Outcome().Restarts, 1);
    const std::vector<int> pauses = gated.Pauses();
    EXPECT_NE(std::find(pauses.begin(), pauses.end(), CommRetryRestartPauseMs), pauses.end())
        << "the pause was asked for, on the run's clock";
    EXPECT_EQ(models[0].FlashAsHex(), ImageAsFlash(5));
    EXPECT_EQ(models[1].FlashAsHex(), ImageAsFlash(5));
}

}  // namespace

namespace
{

// The hint of each end, by error, where the logger was left and the port's
// cause: one table that both faces show.
TEST(RunHints, SayTheCauseAndTheNextStep)
{
    using K = TPortFailureKind;
    struct TRow {
        int32_t Error;
        L State;
        TPortFailure Failure;
        std::string Hint;
        std::string Port = "COM3";
    };
    const TRow rows[] = {
        {erPortNotReady,
         L::Untouched,
         {K::Missing, 0, "", "stat", "No such file or directory", "", "", -1},
         "No such device (stat: No such file or directory): check the cable and the port's name; the list of "
         "ports shows those found."},
        {erPortNotReady,
         L::Untouched,
         {K::Permission, 0, "", "open", "Permission denied", "", "", -1},
         "Permission denied (open: Permission denied): add the user to the group \"dialout\" (sudo usermod -aG "
         "dialout $USER) and log in again."},
        {erPortNotReady,
         L::Untouched,
         {K::NotSerial, 0, "", "stat", "", "", "", -1},
         "Not a serial port (stat): \"COM3\" is not a serial port; choose the logger's port."},
        {erPortNotReady,
         L::Untouched,
         {K::InUse, 4242, "minicom", "/proc", "", "", "", -1},
         "In use by PID 4242 (minicom) (/proc): close minicom and try again."},
        {erPortNotReady,
         L::Untouched,
         {K::InUseByUpdate, 17, "kvt500-update.exe", "CreateFileMappingW", "", "", "", -1},
         "In use by another update (PID 17, kvt500-update.exe) (CreateFileMappingW): another update is running "
         "on this port; wait for it to end."},
        {erPortNotReady,
         L::Untouched,
         {K::AdapterFault, 0, "", "CreateFileW", "A device attached to the system is not functioning", "", "", -1},
         "The serial adapter failed (CreateFileW: A device attached to the system is not functioning): unplug the "
         "adapter, plug it into another USB socket (not a hub) and try again."},
        {erPortNotReady, L::Untouched, {}, ""},
        // Nothing typed and nothing in the list: where the port comes from.
        {erPortNotReady,
         L::Untouched,
         {K::Missing, 0, "", "stat", "No such file or directory", "", "", -1},
#ifdef _WIN32
         // No simulator ships on Windows: the hint names none.
         "No port was chosen: type the logger's port into the Comport box (for example COM5), or start the program "
         "with port: and the port's name.",
#else
         "No port was chosen: type the logger's port into the Comport box (for example /dev/ttyUSB0, or the path "
         "that kvt500-sim printed), or start the program with port: and the port's name.",
#endif
         ""},
        {erPortIo,
         L::InBootloader,
         {K::Io, 0, "", "WriteFile", "Input/output error", "", "", -1},
         "The port failed during the run (WriteFile: Input/output error): connect the logger again. The logger "
         "waits in its bootloader: run the update again to finish it."},
        {erPortIo,
         L::Untouched,
         {K::AdapterFault, 0, "", "ReadFile", "The semaphore timeout period has expired", "", "", -1},
         "The serial adapter failed during the run (ReadFile: The semaphore timeout period has expired): plug the "
         "adapter into another USB socket (not a hub). Nothing was changed on it."},
        {erCancelled, L::Untouched, {}, "Nothing was changed: the logger still runs its application."},
        {erCancelled,
         L::MaybeInBootloader,
         {},
         "The logger may be waiting in its bootloader: run the update again to finish it."},
        {erInvalidAnswer,
         L::InBootloader,
         {},
         "The logger's answers were garbled: check the cable. The logger waits in its bootloader: run the update "
         "again to finish it."},
        {0, L::Updated, {}, ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(RunHint(r.Error, r.State, r.Failure, r.Port), r.Hint) << r.Error;
}

}  // namespace

namespace
{

// The group is named only where joining it would let the user in; else the
// hint says who owns the device and how it is set.
TEST(RunHints, PermissionHintFollowsTheDevicesModeAndGroup)
{
    // Mode is the full octal mode with the file type in it: 020660 is a character device with
    // permissions 0660, and the hint shows just the last part.
    struct TRow {
        unsigned Mode;
        const char* User;
        const char* Group;
        std::string Next;
    };
    const std::string join = "add the user to the group \"dialout\" (sudo usermod -aG dialout $USER) and log in again.";
    // Joining the group helps only if the group may both read and write. 0660 and 0670 have both
    // bits, 0640 lacks write, 0620 lacks read, and 0600 and 0000 lack both, so those rows get the
    // text about the owner and mode.
    const TRow rows[] = {
        {020660, "root", "dialout", join},
        {020670, "root", "dialout", join},
        {020000, "root", "root",
         "the device belongs to root:root with mode 0000, which lets no group in: ask the administrator for access "
         "(for example a udev rule that gives it the group dialout and mode 0660)."},
        {020600, "root", "dialout", "the device belongs to root:dialout with mode 0600, which lets no group in: ask"},
        {020640, "uucp", "dialout", "the device belongs to uucp:dialout with mode 0640, which lets no group in: ask"},
        {020620, "root", "tty", "the device belongs to root:tty with mode 0620, which lets no group in: ask"},
    };
    for (const auto& r : rows) {
        TPortFailure failure;
        failure.Kind = TPortFailureKind::Permission;
        failure.Call = "open";
        failure.SystemText = "Permission denied";
        // Mode, owner and group are passed as plain values, so the test needs no device and no
        // special rights.
        DescribeDeviceAccess(failure, r.Mode, r.User, r.Group);
        const std::string hint = RunHint(erPortNotReady, TLoggerState::Untouched, failure, "/dev/ttyUSB0");
        const std::string prefix = "Permission denied (open: Permission denied): ";
        // Fatal, because the substr below would throw if the hint were shorter than the prefix.
        ASSERT_EQ(hint.rfind(prefix, 0), 0u) << hint;
        // Compares only as many characters as the row gives, which lets the later rows stop at
        // "ask".
        EXPECT_EQ(hint.substr(prefix.size(), r.Next.size()), r.Next) << std::oct << r.Mode;
    }
}

// An adapter whose output never drains: every write comes back short. The
// logger never hears a thing, and the hint says where the fault is.
TEST(RunHints, AnAdapterThatDoesNotSendIsNamed)
{
    // These tests have no fixture to reset the process state, so this one does it itself at both
    // ends.
    ResetProcessState();
    auto script = std::make_shared<TPortScript>();
    script->WriteLimit = 4;
    TRecordingClock clock;
    TNotifyQueue queue;
    TRecordingFace face;
    TRunRequest request;
    request.Port = "SCRIPTED";
    // The adapter never recovers, so the bound is what brings the run to its end, with GaveUp set.
    request.MaxRestarts = 1;
    request.Worker = &TKVT500CommThread::Create;
    request.Sink = &queue;
    request.Clock = &clock;
    request.OpenPort = ScriptedOpener(script);
    TUpdateRun run(face, request);
    run.Start();
    while (!run.Ended()) {
        auto pair = queue.Take(20000);
        ASSERT_TRUE(pair) << "the run stalled";
        run.Notify(pair->Code, pair->Value);
    }
    // The worker uses the clock and queue, which are locals here, so it must be done before they
    // go out of scope.
    ASSERT_TRUE(run.WaitForWorkers(20000));
    // The exit code says only that no answer came; the cause is kept separately in PortFailure,
    // and the hint is built on it.
    EXPECT_EQ(run.Outcome().Exit, erNoAnswer);
    EXPECT_TRUE(run.Outcome().GaveUp);
    EXPECT_EQ(run.Outcome().PortFailure.Kind, TPortFailureKind::NotSending);
    EXPECT_EQ(run.Outcome().Hint.rfind("The serial adapter does not send", 0), 0u) << run.Outcome().Hint;
    ResetProcessState();
}

}  // namespace
