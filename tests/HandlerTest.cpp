// The notification table: texts, their places and their order.
#include "catalogue/uFWVersions.h"
#include "run/session/uNotifyHandler.h"
#include "tests/TestSupport.h"
#include "worker/uNotify.h"

#include <gtest/gtest.h>

namespace
{

// The steps as text, so that a table can spell them.
std::vector<std::string> Spelled(const std::vector<TShowStep>& steps)
{
    std::vector<std::string> calls;
    for (const auto& step : steps) {
        // A new kind needs its own case here: a kind without one adds no text, so the tables below
        // would not see that step.
        switch (step.Kind) {
        case TShowKind::Report:
            calls.push_back("report:" + step.Text);
            break;
        case TShowKind::Status:
            calls.push_back("status:" + step.Text);
            break;
        case TShowKind::Progress:
            calls.push_back("bar:" + std::to_string(step.Value));
            break;
        case TShowKind::Title:
            calls.push_back("title:" + step.Text);
            break;
        // An alert is spelled without any text, so the tables check its place in the order and
        // nothing else about it.
        case TShowKind::Alert:
            calls.push_back("alert");
            break;
        case TShowKind::Notice:
            calls.push_back("notice:" + step.Text);
            break;
        case TShowKind::End:
            calls.push_back("end");
            break;
        }
    }
    return calls;
}

// One row: the notification that goes in and the steps that must come out, in that order. Empty
// Calls mean that the notification shows nothing.
struct TCase {
    uint32_t Code;
    int32_t Value;
    std::vector<std::string> Calls;
};

using V = std::vector<std::string>;

// The reset runs before and after each test, so that what one test does to process-wide state does
// not decide the result of the next.
class Handler : public ::testing::Test
{
protected:
    void SetUp() override { ResetProcessState(); }
    void TearDown() override { ResetProcessState(); }
    // Shows one notification with a fixed context and spells the steps it returns. Code and value
    // are the only things that vary, so a different result comes from them alone. The port name
    // given here is the one expected in the erPortNotReady text.
    V Handle(uint32_t nCode, int32_t iValue)
    {
        return Spelled(TNotifyHandler::Show(nCode, iValue, {"/dev/ttyUSB3", &Images, 5}));
    }
    // Handed to Show by address. The tests put nothing into it, so the versions and names in the
    // expected texts do not come from anything set up here.
    TImageSource Images;
};

TEST_F(Handler, NotificationCodes)
{
    // Texts are compared character by character, spelling and double spaces included, so a wording
    // changed in the handler must be changed here too. Hex widths are minimums: 10 becomes 00A,
    // while 0x1ABC keeps its four digits. ntBlVersion splits its value into bytes, 0x0203 giving
    // 2.3. A number without a name gets [?], and the codes at the end must yield no step.
    const TCase cases[] = {
        {ntDone,
         0,
         {"bar:100", "end", "report:Update KVT500 V2.02 succesfully completed.",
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
    // EXPECT lets the remaining rows run after a mismatch; code name and value in the message tell
    // which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(Handle(c.Code, c.Value), c.Calls) << NotificationName(c.Code) << " " << c.Value;
}

TEST_F(Handler, ProgressTitleFollowsTheBar)
{
    // The report keeps the raw value, while bar and title use the one limited to 0..100: 250 is
    // reported as 250% but shown as 100.
    EXPECT_EQ(Handle(ntProgress, 250), (V{"report:Progress 250%", "bar:100", "title:100%"}));
    EXPECT_EQ(Handle(ntProgress, -3), (V{"report:Progress -3%", "bar:0", "title:0%"}));
}

TEST_F(Handler, ErrorCodes)
{
    // The usual shape of a final error: the run is ended and the alert given first, then the same
    // text goes to report, status and notice.
    auto all = [](const std::string& t) { return V{"end", "alert", "report:" + t, "status:" + t, "notice:" + t}; };
    // erConversion is the exception, with a notice but neither report nor status. The last three
    // rows share one fallback text: 0, erNoAnswer and the unlisted 99.
    const TCase cases[] = {
        {ntError, erPortNotReady, all("Aborted because serial port \"/dev/ttyUSB3\" is not ready!")},
        {ntError, erPortIo, all("Aborted because error when reading/writing to serial port!")},
        {ntError, erCancelled, all("Process cancelled!")},
        {ntError, erNoUpdate, all("Aborted because no update is available for this logger!")},
        {ntError, erLoggerNotReady, all("Aborted because the logger is not ready!")},
        {ntError, erLastLine, all("Aborted because last line is wrong !")},
        {ntError, erConversion, {"end", "alert", "notice:Aborted because conversion error!"}},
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
    for (const auto& c : cases)
        EXPECT_EQ(Handle(c.Code, c.Value), c.Calls) << c.Value;
}

// The handler says why; whether, and after which pause, the run starts
// again is the run's decision, made where the pass ends.
TEST_F(Handler, RepeatsAreWordsOnly)
{
    // No notice here, unlike the errors that stop for good.
    EXPECT_EQ(Handle(ntError, erProgramming), (V{"end", "alert", "report:Repeat because programming error!",
                                                 "status:Repeat because programming error!"}));
    // The order differs from the ntError case: status comes before report, and the end step is
    // last. The value 7 appears in none of the texts.
    EXPECT_EQ(Handle(ntCommRetry, 7), (V{"status:Repeat update because communication error!",
                                         "report:Repeat update because communication error!", "end"}));
}

}  // namespace
