// The device link: frames, CRC, hex records, the exchanges with their retries,
// and the worker's run from port open to the final notification.
#include "link/uDone.h"
#include "link/uExchange.h"
#include "link/uFrames.h"
#include "link/uHexRecord.h"
#include "link/uSerialPort.h"
#include "tests/TestSupport.h"
#include "worker/uExceptions1V0.h"
#include "worker/uSettings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

// Plays the device link against a scripted port and compares what goes out, what comes back and
// how a run ends. A TPortScript holds the answers, the write limit and the call that is to fail;
// ScriptedOpener hands out a port that follows it, and a recording clock keeps the pauses between
// tries. The Exchanges fixture sends a body through TTestWorker::Run, where the port is opened,
// two wake-up frames go out, the body does its exchanges, the port is closed and a final
// notification reaches the sink. A script has to be filled before the run starts.
std::string FrameBytesOf(const TFrame& frame)
{
    return std::string(frame.begin(), frame.end());
}

// An eight-byte frame that passes the CRC test. Byte 7 is computed over bytes 0 to 6, so it has to
// be set last. Tests pass other values for b2 and b3 to tell one answer from another, and spoil
// the result by dropping a byte or flipping a bit.
std::string ValidAnswer(uint8_t b2 = 0x66, uint8_t b3 = 0x07)
{
    TFrame f{0x01, 0, b2, b3, 0x02, 0x01, 0, 0};
    f[7] = Crc8(f.data(), 7);
    return FrameBytesOf(f);
}

// ---------------------------------------------------------------- frames

TEST(Frames, Crc8CheckValueAndEmptyRun)
{
    const char* digits = "123456789";
    EXPECT_EQ(Crc8(reinterpret_cast<const uint8_t*>(digits), 9), 0xA1);
    EXPECT_EQ(Crc8(reinterpret_cast<const uint8_t*>(digits), 0), 0);
    // Seven zero bytes give CRC 0, so a frame of eight zeros, as cmdEmpty makes it, carries a
    // valid CRC.
    const uint8_t zeros[7] = {};
    EXPECT_EQ(Crc8(zeros, 7), 0);
}

TEST(Frames, BuildFrame)
{
    EXPECT_EQ(Hex(FrameBytesOf(BuildFrame(cmdInfo, {}))), "81 00 00 00 00 00 00 AA");
    // The arguments 1 to 6 leave no trace here: an empty frame is all zeros.
    EXPECT_EQ(Hex(FrameBytesOf(BuildFrame(cmdEmpty, {1, 2, 3, 4, 5, 6}))), "00 00 00 00 00 00 00 00");
    // Building and checking have to agree: each command comes out unchanged in byte 0, with a CRC
    // that FrameCrcOk accepts.
    for (int command = 128; command <= 254; ++command) {
        TFrame f = BuildFrame(static_cast<uint8_t>(command), {9, 8, 7, 6, 5, 4});
        EXPECT_EQ(f[0], command);
        EXPECT_TRUE(FrameCrcOk(f.data()));
    }
    // The first argument is the high byte: 0x66 * 256 + 0x07 = 26112 + 7 = 26119.
    EXPECT_EQ(MakeWord16(0x66, 0x07), 26119);
}

// The exchange as an object of its own, with no worker around it: how each
// way of ending comes back, with the tries made and the pauses between them.
TEST(ExchangeObject, EachEndComesBackAsAValue)
{
    const TFrame info = BuildFrame(cmdInfo, {});
    // Count 1, address 0, type 5, data 0x20. The last byte brings the sum to zero: 0x01 + 0x05 +
    // 0x20 = 0x26, and 0x100 - 0x26 = 0xDA.
    const std::string line = ":0100000520DA";
    const std::string echo = line;  // an answer of one data byte
    struct TCase {
        const char* Name;
        bool Line;
        std::vector<std::string> Answers;
        const char* FailOn;
        // The most bytes a write takes. A frame has 8 bytes and the line above 13, so a limit of 7
        // cuts a frame short, while 8 would let a frame pass and cuts the line.
        uint32_t WriteLimit;
        bool CancelFirst;
        TExchangeEnd End;
        int Attempts;
        // Pauses lie between tries, with none after the last: five tries have four, a single try
        // has none.
        int Pauses;
        bool NotSending;
        // The port call that failed; empty unless End is PortFailed.
        const char* Call;
    };
    // Frames and lines differ on a short write: a frame counts it as a failed try and goes out
    // again, five times in all, while a line ends at once as PortFailed. A port call that fails
    // outright is not tried again for either.
    const TCase cases[] = {
        {"a frame answered at the fifth try",
         false,
         {"", "", "", ValidAnswer().substr(1), ValidAnswer()},
         "",
         0xFFFFFFFF,
         false,
         TExchangeEnd::Answered,
         5,
         4,
         false,
         ""},
        {"a silent frame", false, {}, "", 0xFFFFFFFF, false, TExchangeEnd::NoAnswer, 5, 4, false, ""},
        {"a frame the adapter will not send", false, {}, "", 7, false, TExchangeEnd::NoAnswer, 5, 4, true, ""},
        {"a frame whose read fails",
         false,
         {},
         "ReadFile",
         0xFFFFFFFF,
         false,
         TExchangeEnd::PortFailed,
         1,
         0,
         false,
         "ReadFile"},
        {"a frame cancelled before its first try",
         false,
         {},
         "",
         0xFFFFFFFF,
         true,
         TExchangeEnd::Cancelled,
         0,
         0,
         false,
         ""},
        {"a line echoed at once", true, {echo}, "", 0xFFFFFFFF, false, TExchangeEnd::Answered, 1, 0, false, ""},
        {"a line cut off by the adapter",
         true,
         {echo},
         "",
         8,
         false,
         TExchangeEnd::PortFailed,
         1,
         0,
         true,
         "WriteFile <> txCnt"},
        {"a line whose purge fails",
         true,
         {},
         "PurgeComm",
         0xFFFFFFFF,
         false,
         TExchangeEnd::PortFailed,
         1,
         0,
         false,
         "PurgeComm"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto script = std::make_shared<TPortScript>();
        script->Answers = c.Answers;
        script->FailOn = c.FailOn;
        script->WriteLimit = c.WriteLimit;
        // Take moves the port out of the temporary TPortOpen. This pointer then owns it and has to
        // outlive the exchange, which works on the port itself.
        std::unique_ptr<TSerialPort> port = ScriptedOpener(script)("SCRIPTED", 9600, NeverCancelled()).Take();
        TRecordingClock clock;
        TCancelToken cancel;
        if (c.CancelFirst)
            cancel.Cancel();
        TExchange exchange(*port, clock, cancel);
        uint8_t answer[BufferBytes]{};
        int32_t chars = -1;
        // The 1 is the number of data bytes expected back, not of characters: a record has 11
        // characters around its data and two for each data byte, so 11 + 2 * 1 = 13, the length of
        // the echo.
        const TExchangeResult result =
            c.Line ? exchange.Line(line, 1, answer, chars) : exchange.Frame(info.data(), answer, true);
        EXPECT_EQ(result.End, c.End);
        EXPECT_EQ(result.Attempts, c.Attempts);
        EXPECT_EQ(clock.Pauses(), std::vector<int>(static_cast<size_t>(c.Pauses), RetryPauseMs));
        EXPECT_EQ(result.NotSending, c.NotSending);
        EXPECT_STREQ(result.Call, c.Call);
        if (c.CancelFirst) {
            EXPECT_TRUE(script->Calls.empty()) << "nothing goes out after a cancel";
        }
        if (c.Line && result) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), static_cast<size_t>(chars)), echo);
        }
    }
}

// ---------------------------------------------------------------- hex records

struct TBuildCase {
    std::vector<int> Record;  // count, address high, address low, type, data...
    bool Ok;
    // What the output must hold afterwards, also when the build fails.
    const char* Line;
};

// An open gives the port or why there is none, never neither: a null port
// handed back without a reason still says that nothing was opened.
TEST(Opened, ThePortOrWhyThereIsNone)
{
    TPortFailure refused;
    refused.Kind = TPortFailureKind::Refused;
    // A failure converts to a TPortOpen without a cast, so an opener can simply return it.
    const TPortOpen failed = refused;
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.Failure().Kind, TPortFailureKind::Refused);

    const TPortOpen none = std::unique_ptr<TSerialPort>();
    EXPECT_FALSE(none);
    EXPECT_NE(none.Failure().SystemText, "") << "a missing port is never taken for an open one without a word";
    const TPortOpen reported(std::unique_ptr<TSerialPort>(), refused);
    EXPECT_FALSE(reported);
    EXPECT_EQ(reported.Failure().Kind, TPortFailureKind::Refused) << "the failure the open reported through";

    auto script = std::make_shared<TPortScript>();
    TPortOpen open = ScriptedOpener(script)("SCRIPTED", 9600, NeverCancelled());
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->PurgeComm());
    // Take hands over the ownership and leaves the TPortOpen empty, so it tests as false from here
    // on.
    std::unique_ptr<TSerialPort> port = open.Take();
    EXPECT_TRUE(port);
    EXPECT_FALSE(open) << "the port has one owner";
    // The scripted opener knows the name SCRIPTED; another name is reported as a missing port.
    const TPortOpen missing = ScriptedOpener(script)("OTHER", 9600, NeverCancelled());
    EXPECT_EQ(missing.Failure().Kind, TPortFailureKind::Missing);
}

// A step that failed without words still failed: no empty text reads as done.
TEST(Done, AFailureWithoutWordsIsStillAFailure)
{
    EXPECT_TRUE(TDone());
    EXPECT_EQ(TDone().WhyNot(), "");
    // Not puts words of its own in place of an empty reason. Without them WhyNot would read the
    // same as for success, where it is empty.
    const TDone quiet = TDone::Not("");
    EXPECT_FALSE(quiet);
    EXPECT_NE(quiet.WhyNot(), "");
    const TDone refused = TDone::Not("the port 0 is not between 1 and 65535");
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.WhyNot(), "the port 0 is not between 1 and 65535");
}

TEST(HexRecords, Build)
{
    const TBuildCase cases[] = {
        {{0, 0, 0, 1}, true, ":00000001FF"},
        {{1, 0, 0, 5, 0x20}, true, ":0100000520DA"},
        {{65, 0, 0, 0}, false, ":"},
    };
    for (const auto& c : cases) {
        THexRecord record{};
        for (size_t i = 0; i < c.Record.size(); ++i)
            record[i] = static_cast<uint8_t>(c.Record[i]);
        // Starts with other text to show that the line is replaced and not appended to, also on
        // failure: for the refused count of 65 only the colon is left.
        std::string line = "junk";
        EXPECT_EQ(BuildHexLine(record, line), c.Ok) << c.Line;
        EXPECT_EQ(line, c.Line);
    }
}

struct TParseCase {
    const char* Line;
    bool Ok;
    int Byte0After;  // -1: the record must be untouched
};

TEST(HexRecords, Parse)
{
    const TParseCase cases[] = {
        {":00000001FF", true, 0},     {":0100000520DA", true, 1}, {":00000001ff", false, 0},  // lower-case digits
        {"00000001FF", false, -1},    // no colon (and too short)
        {"X00000001FF", false, -1},   // no colon
        {":00000001FF\r", false, 0},  // trailing carriage return
        {":00000001FF0", false, 0},   // one digit too many
        {":000000", false, -1},       {":0000000", false, -1},    {":00000001F", false, -1},  // ten characters
        {":41000000FF", false, 0x41},  // count 65: stored before the test fails
        {":00000001FE", false, 0},     // wrong checksum
        {":0G000001FF", false, -1},    // count not hexadecimal
    };
    for (const auto& c : cases) {
        THexRecord record;
        // 0xEE marks bytes that were not written. The parser stores the count before the later
        // checks, so after a false result the record may be partly filled: the line with the wrong
        // checksum leaves 0 in byte 0, the one with a G in its count leaves 0xEE.
        record.fill(0xEE);
        EXPECT_EQ(ParseHexLine(c.Line, record), c.Ok) << c.Line;
        if (c.Byte0After < 0)
            EXPECT_EQ(record[0], 0xEE) << c.Line;
        else
            EXPECT_EQ(record[0], c.Byte0After) << c.Line;
    }
    THexRecord record{};
    ASSERT_TRUE(ParseHexLine(":00000001FF", record));
    EXPECT_EQ(record[3], 1);
    // The checksum is stored right behind the data. With a count of 0 there is no data, so it
    // stands at index 4, after count, address and type.
    EXPECT_EQ(record[4], 0xFF);
}

TEST(HexRecords, DigitsAndChecksum)
{
    uint8_t v = 77;
    // Lower-case digits are refused, and a refusal leaves v as it was.
    EXPECT_FALSE(HexDigitValue('a', v));
    EXPECT_EQ(v, 77);
    EXPECT_TRUE(HexDigitValue('F', v));
    EXPECT_EQ(v, 15);
    // Only the low four bits count: 0xAB gives the digit for 0xB.
    EXPECT_EQ(HexDigitChar(0xAB), 'B');
    // The second argument counts bytes, that is pairs of digits. The result is what brings their
    // sum to zero: over all five bytes 0x01 + 0xFF = 0x100, which leaves 0; over the four without
    // the checksum it is 0x100 - 0x01 = 0xFF.
    EXPECT_EQ(HexTextChecksum("00000001FF", 5), 0);
    EXPECT_EQ(HexTextChecksum("00000001", 4), 0xFF);
}

// ---------------------------------------------------------------- exchanges

class Exchanges : public ::testing::Test
{
protected:
    // Runs the body in a worker on the scripted port and returns the notifications that the sink
    // collected. iCmd comes back as the value of ntDone or ntCommRetry. The opener takes Script as
    // it is at this moment, so a test that wants a fresh script replaces it before the call.
    std::vector<TNotifyPair> Run(TTestWorker::TBody body, int32_t iCmd = 7)
    {
        TLinkContext context = Sink.Context(Clock, ScriptedOpener(Script));
        TTestWorker::Run(context, iCmd, "SCRIPTED", std::move(body));
        return Sink.Wait();
    }
    // The pauses of a run without the two wake-up pauses at its start.
    std::vector<int> WorkPauses()
    {
        auto p = Clock.Pauses();
        // Valid only for a run that got past both wake-up frames; with fewer than two pauses the
        // range would start behind its end.
        return std::vector<int>(p.begin() + 2, p.end());
    }

    std::shared_ptr<TPortScript> Script = std::make_shared<TPortScript>();
    TRecordingClock Clock;
    TRecordingSink Sink;
};

TEST_F(Exchanges, FourBadAnswersThenGoodOne)
{
    std::string bad = ValidAnswer();
    bad[7] ^= 1;
    // One answer per try: wrong CRC, one byte short, silence, wrong CRC again, then a good one.
    // The wake-up frames read nothing, so the first entry goes to the first try of the command.
    // The last answer has other values in bytes 2 and 3 to prove that the buffer holds that one.
    Script->Answers = {bad, ValidAnswer().substr(0, 7), "", bad, ValidAnswer(0xC8, 0x02)};
    uint16_t cls = 0;
    auto pairs = Run([&](TTestWorker& w) {
        EXPECT_TRUE(w.SendCommand(true, cmdInfo));
        cls = MakeWord16(w.FRxBuffer[2], w.FRxBuffer[3]);
    });
    EXPECT_EQ(pairs.back(), (TNotifyPair{ntDone, 7}));
    EXPECT_EQ(cls, 0xC802);
    EXPECT_EQ(WorkPauses(), (std::vector<int>{100, 100, 100, 100}));
}

TEST_F(Exchanges, FiveBadAnswersEndInCommRetryWithoutFinalPause)
{
    auto pairs = Run([&](TTestWorker& w) { w.SendCommand(true, cmdInfo); }, 42);
    // The script has no answers, so each try meets silence. The notification carries the command
    // number 42, not an error code.
    EXPECT_EQ(pairs, (std::vector<TNotifyPair>{{ntCommRetry, 42}}));
    EXPECT_EQ(WorkPauses(), (std::vector<int>{100, 100, 100, 100}));
    int writes = 0;
    for (const auto& c : Script->Calls)
        writes += c.rfind("Write", 0) == 0;
    // Two wake-up frames and five tries of the command.
    EXPECT_EQ(writes, 2 + 5);
}

TEST_F(Exchanges, FrameWithoutAnswerNeedsNoLogger)
{
    // With false as the first argument no answer is awaited, so a silent port is enough for
    // success. The check below covers the whole run and so shows that the wake-up frames do not
    // read either.
    auto pairs = Run([&](TTestWorker& w) { EXPECT_TRUE(w.SendCommand(false, cmdBoot, 3, 1, 2)); });
    EXPECT_EQ(pairs.back().Code, ntDone);
    for (const auto& c : Script->Calls)
        EXPECT_NE(c.rfind("Read", 0), 0u) << c;
}

TEST_F(Exchanges, ShortFrameWriteIsRetried)
{
    // One byte less than a frame, so no frame gets out whole. The run ends in ntCommRetry and not
    // in a port error.
    Script->WriteLimit = 7;
    auto pairs = Run([&](TTestWorker& w) { w.SendCommand(false, cmdBoot); });
    // The wake-up frames already fail five times each and end the run.
    EXPECT_EQ(pairs.back().Code, ntCommRetry);
}

TEST_F(Exchanges, CancelledBeforeAttemptWritesNothing)
{
    auto pairs = Run([&](TTestWorker& w) {
        // Counted inside the body, when the wake-up frames have already been written. The
        // exception is thrown on after the check, because the worker makes the final notification
        // out of it.
        size_t writes = Script->Written.size();
        Sink.Run->Cancel.Cancel();
        try {
            w.SendLine(":0100000520DA", 6, true);
        } catch (...) {
            EXPECT_EQ(Script->Written.size(), writes);
            throw;
        }
    });
    EXPECT_EQ(pairs, (std::vector<TNotifyPair>{{ntError, erCancelled}}));
}

struct TPortFailureCase {
    const char* Call;
    // Which call of that name fails. The two wake-up frames use up the first two clears, purges
    // and writes, so 3 hits the body's own exchange; they do not read, so for ReadFile it is 1.
    int AtCall;
    bool Line;
    const char* Message;
};

TEST_F(Exchanges, PortFailuresRaisePortIoWithTheCallsName)
{
    const TPortFailureCase cases[] = {
        {"ClearCommError", 3, false, "ClearCommError"},
        {"PurgeComm", 3, false, "PurgeComm"},
        {"WriteFile", 3, false, "WriteFile"},
        {"ReadFile", 1, false, "ReadFile"},
        {"ClearCommError", 3, true, "ClearCommError"},
        {"WriteFile", 3, true, "WriteFile"},
        {"ReadFile", 1, true, "ReadFile"},
    };
    for (const auto& c : cases) {
        // A new script for each case, so that calls counted in one run do not shift the failing
        // call of the next.
        Script = std::make_shared<TPortScript>();
        Script->FailOn = c.Call;
        Script->FailAtCall = c.AtCall;
        std::string message;
        int attempts = 0;
        auto pairs = Run([&](TTestWorker& w) {
            try {
                ++attempts;
                if (c.Line)
                    w.SendLine(":0100000520DA", 6, true);
                else
                    w.SendCommand(true, cmdInfo);
            } catch (const EKvt& e) {
                // The notification carries only the code erPortIo. The name of the failed call is
                // in the exception's text, which has to be copied here before the worker takes it.
                message = e.what();
                throw;
            }
        });
        EXPECT_EQ(pairs, (std::vector<TNotifyPair>{{ntError, erPortIo}})) << c.Call;
        EXPECT_EQ(message, c.Message);
        EXPECT_FALSE(Script->Open) << "port closed before the final notification";
    }
}

TEST_F(Exchanges, PartlyWrittenLineIsPortIo)
{
    Script->WriteLimit = 8;  // frames pass, a line does not
    std::string message;
    auto pairs = Run([&](TTestWorker& w) {
        try {
            w.SendLine(":0100000520DA", 0, true);
        } catch (const EKvt& e) {
            message = e.what();
            throw;
        }
    });
    EXPECT_EQ(pairs.back(), (TNotifyPair{ntError, erPortIo}));
    EXPECT_EQ(message, "WriteFile <> txCnt");
}

TEST_F(Exchanges, LineAnswerChecks)
{
    std::string good = ":06000005000C001E0000CB";  // platform 12, print 30, info 0
    THexRecord record{};
    ASSERT_TRUE(ParseHexLine(good, record));
    std::string lower = good;
    // Index 12 is the C of 000C, the low digit of the second data byte.
    lower[12] = 'c';  // same value, lower case
    std::string wrongSum = good;
    wrongSum.back() = 'C';
    // One character short, a lower-case digit and a checksum of CC instead of CB each cost a try;
    // the fourth answer is accepted, hence three pauses.
    Script->Answers = {good.substr(0, good.size() - 1), lower, wrongSum, good};
    std::string answer;
    int32_t rxCnt = -1;
    auto pairs = Run([&](TTestWorker& w) {
        EXPECT_TRUE(w.SendLine(":0100000520DA", 6, true));
        answer = w.AnswerText();
        rxCnt = w.FRxCnt;
        // With no data bytes expected the line is only written. The count and text of the answer
        // before it have to be gone, or 23 old characters would pass for a new answer.
        EXPECT_TRUE(w.ExchangeLine(":00000001FF", 0));
        EXPECT_EQ(w.FRxCnt, 0);
        EXPECT_EQ(w.AnswerText(), "");
    });
    EXPECT_EQ(pairs.back().Code, ntDone);
    EXPECT_EQ(answer, good);
    EXPECT_EQ(rxCnt, 23);
    EXPECT_EQ(WorkPauses(), (std::vector<int>{100, 100, 100}));
    // The last call of the run is the write itself, with no read behind it. The bytes are the text
    // alone, without a line end.
    EXPECT_EQ(Script->Calls.back(), "Write 3A 30 30 30 30 30 30 30 31 46 46");
}

TEST_F(Exchanges, SendLineWithoutRaisingReturnsFalseAfterFiveTries)
{
    // Starts as true so that a body that never ran cannot pass. With false as its last argument
    // SendLine reports five silent tries by its result, and the run still ends in ntDone.
    bool result = true;
    auto pairs = Run([&](TTestWorker& w) { result = w.SendLine(":0100000520DA", 6, false); });
    EXPECT_FALSE(result);
    EXPECT_EQ(pairs.back().Code, ntDone);
    EXPECT_EQ(WorkPauses(), (std::vector<int>{100, 100, 100, 100}));
}

// ---------------------------------------------------------------- progress

TEST_F(Exchanges, ProgressPostsOnlyChanges)
{
    auto pairs = Run([&](TTestWorker& w) {
        w.SetProgress(1, 200);  // 0 right after the reset: nothing
        // The full amount gives 99, not 100, and amounts outside the range are held at its ends:
        // 300 of 100 also gives 99, -5 gives 0. 50 of 100 gives 49 and 51 gives 50.
        w.SetProgress(100, 100);
        w.SetProgress(300, 100);  // 99 again: nothing
        w.SetProgress(-5, 100);
        w.SetProgress(50, 100);
        w.SetProgress(51, 100);  // 50 again
        // A total of zero gives 0 instead of a division by zero.
        w.SetProgress(5, 0);
    });
    EXPECT_EQ(ValuesOf(pairs, ntProgress), (std::vector<int32_t>{99, 0, 49, 50, 0}));
}

// ---------------------------------------------------------------- the run

TEST_F(Exchanges, RunWakesTheLoggerThenWorksThenCloses)
{
    // Starts as true, so the test also fails if no final notification comes. The port has to be
    // closed before that notification goes out, so that its receiver finds the port free.
    bool portOpenAtFinal = true;
    Sink.OnPost = [&](uint32_t code, int32_t) {
        if (IsFinalNotification(code))
            portOpenAtFinal = Script->Open;
    };
    bool worked = false;
    auto pairs = Run([&](TTestWorker&) { worked = true; }, 3);
    EXPECT_TRUE(worked);
    EXPECT_EQ(pairs, (std::vector<TNotifyPair>{{ntDone, 3}}));
    EXPECT_FALSE(portOpenAtFinal);
    EXPECT_EQ(Script->Written.size(), 2u);
    EXPECT_EQ(Hex(Script->Written[0]), "00 00 00 00 00 00 00 00");
    EXPECT_EQ(Clock.Pauses(), (std::vector<int>{100, 100}));
}

TEST_F(Exchanges, MissingPortIsPortNotReadyAndNothingToClose)
{
    TLinkContext context = Sink.Context(Clock, ScriptedOpener(Script));
    // Started directly, since the fixture's Run has a fixed port name.
    TTestWorker::Run(context, 0, "NO SUCH PORT", [](TTestWorker&) { ADD_FAILURE() << "Work ran"; });
    EXPECT_EQ(Sink.Wait(), (std::vector<TNotifyPair>{{ntError, erPortNotReady}}));
    EXPECT_EQ(Script->Opens, 0);
}

TEST_F(Exchanges, CancelBeforeTheFirstFrame)
{
    // The cancel comes before the worker starts, and the run still ends with a notification of its
    // own, erCancelled, without a byte written.
    Sink.Run->Cancel.Cancel();
    auto pairs = Run([](TTestWorker&) { ADD_FAILURE() << "Work ran"; });
    EXPECT_EQ(pairs, (std::vector<TNotifyPair>{{ntError, erCancelled}}));
    EXPECT_TRUE(Script->Written.empty());
    EXPECT_FALSE(Script->Open);
}

TEST_F(Exchanges, ForeignExceptionIsErrorZero)
{
    // An exception of a foreign type has no error code to pass on, so the value is 0. It must not
    // skip the closing of the port.
    auto pairs = Run([](TTestWorker&) { throw std::runtime_error("not ours"); });
    EXPECT_EQ(pairs, (std::vector<TNotifyPair>{{ntError, 0}}));
    EXPECT_FALSE(Script->Open);
}

}  // namespace

namespace
{

// However a user writes a Windows port, its key is the one the system knows.
TEST(PortNames, ComPortKeys)
{
    // The device prefix and a trailing colon are dropped and letters become capitals, so
    // \\.\com12: gives COM12. Names of another form, such as CNCA0, and the empty name pass
    // through.
    const std::pair<const char*, const char*> rows[] = {
        {"COM8", "COM8"},           {"com8", "COM8"},   {"COM8:", "COM8"}, {"\\\\.\\COM8", "COM8"},
        {"\\\\.\\com12:", "COM12"}, {"CNCA0", "CNCA0"}, {"", ""},
    };
    for (const auto& [name, key] : rows)
        EXPECT_EQ(ComPortKey(name), key) << name;
}

}  // namespace
