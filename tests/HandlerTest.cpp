// The notification handler against a recording view: texts, their places and
// order, and the automatic restarts.
#include "TestSupport.h"
#include "uFWVersions.h"
#include "uNotify.h"
#include "uNotifyHandler.h"
#include "uSettings.h"

#include <gtest/gtest.h>

namespace
{

class TRecordingView : public TWorkerView
{
public:
    void AddToReport(const std::string& s) override { Calls.push_back("report:" + s); }
    void SetStatus(const std::string& s) override { Calls.push_back("status:" + s); }
    void ShowNotice(const std::string& s, const std::string& sHint) override
    {
        Calls.push_back("notice:" + s);
        if (!sHint.empty())
            Calls.push_back("hint:" + sHint);
    }
    void UpdateFinished() override { Calls.push_back("finished"); }
    void StartUpdate(int32_t iCmd) override
    {
        CancelRequested = false;  // as every StartUpdate does
        Calls.push_back("start:" + std::to_string(iCmd));
    }
    void SetProgressPosition(int i) override
    {
        // A real bar keeps its position within its range.
        Bar = std::clamp(i, 0, 100);
        Calls.push_back("bar:" + std::to_string(i));
    }
    int ProgressPosition() const override { return Bar; }
    void SetApplicationTitle(const std::string& s) override { Calls.push_back("title:" + s); }
    void Alert() override { Calls.push_back("alert"); }
    std::string PortText() const override { return "/dev/ttyUSB3"; }

    std::vector<std::string> Calls;
    int Bar = 0;
};

struct TCase {
    uint32_t Code;
    int32_t Value;
    std::vector<std::string> Calls;
};

using V = std::vector<std::string>;

class Handler : public ::testing::Test
{
protected:
    void SetUp() override { ResetProcessState(); }
    void TearDown() override { ResetProcessState(); }
    V Handle(uint32_t nCode, int32_t iValue)
    {
        TRecordingView view;
        TNotifyHandler handler(view, Clock);
        handler.WMWorkerNotify(nCode, iValue);
        return view.Calls;
    }
    TRecordingClock Clock;
};

TEST_F(Handler, NotificationCodes)
{
    SelectedImage = 5;
    const TCase cases[] = {
        {ntDone,
         0,
         {"bar:100", "finished", "report:Update KVT500 V2.02 succesfully completed.",
          "status:Update KVT500 V2.02 succesfully completed.", "notice:Update KVT500 V2.02 succesfully completed."}},
        {ntProgress, 45, {"report:Progress 45%", "bar:45", "title:45%"}},
        {ntProgramErrorLine,
         17,
         {"report:Aborted because programming error at line 17 !",
          "status:Aborted because programming error at line 17 !"}},
        {ntConversionErrorLine, 17, {"report:Aborted because conversion error at line  17 !"}},
        {ntSdTx, 10, {"report:Wrong answer from SD controller [TX 00A] !"}},
        {ntSdRx, 0x1ABC, {"report:Wrong answer from SD controller [RX 1ABC] !"}},
        {ntClass, 26119, {"report:Class 26119 [KVT500]"}},
        {ntClass, 51202, {"report:Class 51202 [BL3]"}},
        {ntClass, 26125, {"report:Class 26125 [?]"}},
        {ntBlVersion, 0x0203, {"report:Version 2.3"}},
        {ntPlatform, 12, {"report:Platform 12 [F5328 A]"}},
        {ntPlatform, 65535, {"report:Platform 65535 [?]"}},
        {ntPrint, 30, {"report:Print 30 [A9d]"}},
        {ntInfo, 4660, {"report:Info 4660"}},
        {ntUpdateClass, 65535, {"report:Update class 65535 [?]"}},
        {ntUpdate, 0, {"report:Update KVT500 V2.02, A9d, BL3.0", "status:Update KVT500 V2.02, A9d, BL3.0"}},
        {ntCheck, 3, {"report:Check KVT500 V1.44, A6/A7/A8, BL2.1"}},
        {ntCheck, 1, {"report:Check KVT500 V1.06, A2, BL2.0"}},
        {ntUpdateInfo, 26, {"report:Update Info 001A"}},
        {ntFormat, 0, {"report:Format..", "status:Format.."}},
        {ntSerial, 1234, {"report:SN 1234 [0 0]"}},
        {ntVectorTable, 0, {"report:Vector table is saved."}},
        {ntVectorTable, 1, {"report:Vector table is programmed."}},
        {ntVectorTable, 2, {}},
        {2, 0, {}},
        {9, 0, {}},
        {16, 0, {}},
        {29, 0, {}},
        {30, 0, {}},
        {33, 0, {}},
        {39, 0, {}},
        {41, 0, {}},
        {1000, 0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Handle(c.Code, c.Value), c.Calls) << NotificationName(c.Code) << " " << c.Value;
}

TEST_F(Handler, ProgressTitleFollowsTheBar)
{
    TRecordingView view;
    TNotifyHandler handler(view, Clock);
    handler.WMWorkerNotify(ntProgress, 250);
    EXPECT_EQ(view.Calls.back(), "title:100%");
}

TEST_F(Handler, ErrorCodes)
{
    auto all = [](const std::string& t) { return V{"finished", "alert", "report:" + t, "status:" + t, "notice:" + t}; };
    const TCase cases[] = {
        {ntError, erPortNotReady, all("Aborted because serial port \"/dev/ttyUSB3\" is not ready!")},
        {ntError, erPortIo, all("Aborted because error when reading/writing to serial port!")},
        {ntError, erCancelled, all("Process cancelled!")},
        {ntError, erNoUpdate, all("Aborted because no update is available for this logger!")},
        {ntError, erLoggerNotReady, all("Aborted because the logger is not ready!")},
        {ntError, erLastLine, all("Aborted because last line is wrong !")},
        {ntError, erConversion, {"finished", "alert", "notice:Aborted because conversion error!"}},
        {ntError, erUpdateFailed, all("Update was not successfull!")},
        {ntError, erInvalidAnswer, all("Aborted because the logger transmitted an invalid answer!")},
        {ntError, erNoMatchingImage, all("There is no update available or the logger has another update ID!")},
        {ntError, erSdAnswer, all("Aborted because wrong answer from SD controller!")},
        {ntError, erFormatFailed, all("Format was not successfull!")},
        {ntError, erInfoOnly, all("Only read update info!")},
        {ntError, erInvalidSn, all("Invalid SN!")},
        {ntError, 0, all("Fatal Exception has occurred!")},
        {ntError, erNoAnswer, all("Fatal Exception has occurred!")},
        {ntError, 99, all("Fatal Exception has occurred!")},
    };
    for (const auto& c : cases) {
        // Hints have their own test below.
        V calls = Handle(c.Code, c.Value);
        std::erase_if(calls, [](const std::string& s) { return s.rfind("hint:", 0) == 0; });
        EXPECT_EQ(calls, c.Calls) << c.Value;
    }
    EXPECT_TRUE(Clock.Pauses().empty());
}

TEST(FailureHint, SaysTheCauseAndTheNextStep)
{
    using K = TPortFailureKind;
    struct TRow {
        int32_t Error;
        TPortFailure Failure;
        bool CommandLine;
        std::string Hint;
    };
    const TRow rows[] = {
        {erPortNotReady,
         {K::Missing, 0, "", "stat", "No such file or directory"},
         true,
         "No such device (stat: No such file or directory): check the cable and the port name; kvt500-update "
         "--list-ports shows the ports found."},
        {erPortNotReady,
         {K::Missing, 0, "", "open", ""},
         false,
         "No such device (open): check the cable and choose the logger's port from the list."},
        {erPortNotReady,
         {K::Permission, 0, "", "open", "Permission denied"},
         true,
         "Permission denied (open: Permission denied): add the user to the group \"dialout\" (sudo usermod -aG "
         "dialout $USER) and log in again."},
        {erPortNotReady,
         {K::NotSerial, 0, "", "stat", ""},
         true,
         "Not a serial port (stat): \"/dev/ttyUSB3\" is no serial port; choose the logger's port."},
        {erPortNotReady,
         {K::InUse, 4242, "minicom", "/proc", ""},
         true,
         "In use by PID 4242 (minicom) (/proc): close minicom and try again."},
        {erPortNotReady,
         {K::InUse, 0, "", "TIOCGEXCL", ""},
         true,
         "In use by another program (TIOCGEXCL): close the program that uses the port and try again."},
        {erPortNotReady,
         {K::InUseByUpdate, 0, "", "flock", "Resource temporarily unavailable"},
         true,
         "In use by another update (flock: Resource temporarily unavailable): another update is running on this "
         "port; wait for it to end."},
        {erPortNotReady,
         {K::Config, 0, "", "tcsetattr", "Invalid argument"},
         true,
         "Configuration refused by the driver (tcsetattr: Invalid argument): unplug the cable, plug it in again "
         "and try again."},
        {erPortNotReady, {}, true, ""},
        {erPortIo,
         {},
         false,
         "The port failed during the run; the logger may be left in its bootloader. Connect it again and run the "
         "update again: it finds the bootloader and programs it."},
        {erCancelled, {K::InUse, 1, "x", "y", "z"}, false, ""},
        {erCancelled, {}, true, "The logger may be waiting in its bootloader: run the update again to finish it."},
        {erNoUpdate, {}, false, ""},
        {erNoMatchingImage, {}, true, ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(TNotifyHandler::FailureHint(r.Error, r.Failure, "/dev/ttyUSB3", r.CommandLine), r.Hint) << r.Hint;
}

TEST_F(Handler, RestartAfterProgrammingErrorClearsCancel)
{
    CancelRequested = true;
    EXPECT_EQ(Handle(ntError, erProgramming), (V{"finished", "alert", "report:Repeat because programming error!",
                                                 "status:Repeat because programming error!", "start:0"}));
    EXPECT_FALSE(CancelRequested.load());
    EXPECT_TRUE(Clock.Pauses().empty()) << "no pause before restart B";
}

TEST_F(Handler, ACancelBeforeOrDuringTheRestartPauseEndsTheRun)
{
    // A clock whose pause is where the user presses Cancel or Ctrl-C.
    struct TCancellingClock : TRecordingClock {
        bool CancelInPause = false;
        void Sleep(int iMs) override
        {
            TRecordingClock::Sleep(iMs);
            if (CancelInPause)
                CancelRequested = true;
        }
    };
    const V restart = {"status:Repeat update because communication error!",
                       "report:Repeat update because communication error!", "start:7"};
    const V cancelled = {"status:Repeat update because communication error!",
                         "report:Repeat update because communication error!",
                         "finished",
                         "alert",
                         "report:Process cancelled!",
                         "status:Process cancelled!",
                         "notice:Process cancelled!"};
    struct TRow {
        bool Before;
        bool During;
        V Calls;
    };
    for (const TRow& row : {TRow{false, false, restart}, TRow{true, false, cancelled}, TRow{false, true, cancelled}}) {
        TCancellingClock clock;
        clock.CancelInPause = row.During;
        CancelRequested = row.Before;
        TRecordingView view;
        TNotifyHandler handler(view, clock);
        handler.WMWorkerNotify(ntCommRetry, 7);
        EXPECT_EQ(view.Calls, row.Calls) << row.Before << row.During;
        EXPECT_EQ(clock.Pauses(), (std::vector<int>{1500}));
        EXPECT_EQ(CancelRequested.load(), row.Before || row.During) << "a cancel is never undone";
    }
    CancelRequested = false;
}

}  // namespace
