// The update procedure end to end against the in-process logger simulator,
// with the recording clock: what was posted, what reached the logger, and
// what its flash holds afterwards.
#include "catalogue/uFWVersions.h"
#include "link/uHexRecord.h"
#include "link/uKvtProtocol.h"
#include "sim/uLoggerModel.h"
#include "sim/uSimPort.h"
#include "tests/TestSupport.h"
#include "update/uKVT500CommThread.h"
#include "worker/uSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace
{

using TPairs = std::vector<TNotifyPair>;

// A compact name for each message that reached the logger.
std::string Name(const TReceived& msg)
{
    char buf[32];
    if (msg.IsFrame) {
        const auto& f = msg.Frame;
        switch (f[0]) {
        case 0x00:
            return "wake";
        case 0x81:
            return "info";
        case 0x85:
            std::snprintf(buf, sizeof buf, "boot%d", f[1]);
            return buf;
        case 0x8A:
            // The block number sits low byte first in bytes 3 and 4: FF 03 gives 0xFF | 0x300 =
            // 1023, so the name is "block1023". Other memory commands carry no number worth
            // telling apart and are named by byte 1 alone.
            if (f[1] == MemoryFormatBlock)
                std::snprintf(buf, sizeof buf, "block%d", f[3] | f[4] << 8);
            else
                std::snprintf(buf, sizeof buf, "mem%d", f[1]);
            return buf;
        default:
            return "frame?";
        }
    }
    // Anything that is not a frame is taken as a hex record. Byte 3 is its type and byte 4 its
    // first data byte, which for bootloader records is the command: 0x31 with address 0 becomes
    // "bl31@0000".
    THexRecord r{};
    ParseHexLine(msg.Line, r);
    if (r[3] == HexTypeBootloader)
        std::snprintf(buf, sizeof buf, "bl%02X@%04X", r[4], HexRecordAddress(r));
    else
        std::snprintf(buf, sizeof buf, "data@%04X", HexRecordAddress(r));
    return buf;
}

// The data lines of an image as a correct pass must leave them in the flash:
// image order, the vector-table record last.
std::vector<std::string> ExpectedFlash(int iImage)
{
    std::vector<std::string> lines;
    std::string vector;
    // The bound leaves out the last line, the end record, because it never shows up in the program
    // log.
    for (int i = 0; i < GetImageLastLine(iImage); ++i) {
        TBl3FileHeader h;
        int last = 0;
        std::string_view text;
        ImageAccess(iImage, iqLineText, i, h, last, text);
        // Characters 3 to 6 are the address field, after the colon and the two count digits, as in
        // ":4003DF00". A second record with that address replaces the first. An image without one
        // stays in plain image order.
        if (std::string(text).substr(3, 4) == "03DF")
            vector = text;
        else
            lines.emplace_back(text);
    }
    if (!vector.empty())
        lines.push_back(vector);
    return lines;
}

// The lines the logger programmed, a retried line counted once: a retry sends
// the same line again right after the first try.
std::vector<std::string> Programmed(const TLoggerModel& model)
{
    std::vector<std::string> lines = model.ProgramLog();
    // std::unique drops only neighbours that are equal, so a line that came again later, out of
    // order, would still show up and fail the comparison.
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

// Fixture for whole runs. Run builds a new logger, so Received and the counts based on it start at
// zero, while RunAgain keeps the logger and its messages add up. Clock and the settings in Sink
// live for the whole test, so pauses of earlier runs stay in the record and tests with several
// runs look only at the tail.
class Update : public ::testing::Test
{
protected:
    // Reset on both sides of a test, so that neither what ran before it nor what it leaves behind
    // can change another test's result.
    void SetUp() override { ResetProcessState(); }
    void TearDown() override { ResetProcessState(); }

    TPairs Run(const TLoggerConfig& config, int32_t iCmd = 0)
    {
        Model = std::make_unique<TLoggerModel>(config);
        return RunAgain(iCmd);
    }
    // A further run against the same logger, as an automatic restart makes it.
    TPairs RunAgain(int32_t iCmd = 0)
    {
        // An Opener set by a test wins over the simulator's port. Such a test must create Model
        // itself and call RunAgain, because Run would replace the logger that the opener may
        // already point to.
        TLinkContext context = Sink.Context(Clock, Opener ? Opener : SimPortOpener(*Model, Clock));
        TKVT500CommThread::Create(context, iCmd, "SIM");
        // Wait comes before every check: it hands over the notifications of the finished run, and
        // only then does the count of open ports mean anything.
        TPairs pairs = Sink.Wait();
        EXPECT_EQ(Model->OpenPorts, 0) << "port left open";
        return pairs;
    }
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> names;
        for (const auto& m : Model->Received())
            names.push_back(Name(m));
        return names;
    }
    // Messages without the data lines and the memory polls, the shape of a run.
    std::vector<std::string> Shape() const
    {
        // What stays in are wake, info, boot and bootloader commands, and also mem2, since only
        // mem3 is taken for a poll.
        std::vector<std::string> names;
        for (const auto& n : Messages())
            if (n.rfind("data@", 0) != 0 && n != "mem3" && n.rfind("block", 0) != 0)
                names.push_back(n);
        return names;
    }
    int Count(const std::string& sPrefix) const
    {
        // Counts by prefix: "mem" covers mem2 and mem3 together, while "mem3" or "boot2" pick out
        // one command.
        auto m = Messages();
        return static_cast<int>(
            std::count_if(m.begin(), m.end(), [&](const std::string& n) { return n.rfind(sPrefix, 0) == 0; }));
    }
    std::string File(const std::string& sText) { return FFiles.Add(sText); }
    // A firmware file that fits the default logger (third generation, platform 12, print 30).
    static std::string FittingText(const std::vector<std::string>& lines)
    {
        // Each header value has to agree with the logger for the file to be chosen; changing print
        // to 18, as one test below does, is enough for a refusal. No end record is added, so
        // callers must supply it as their last line.
        std::string text =
            "bootloader=3\nbootloader version=0\nclass=26119\nversionH=9\nversionL=1\n"
            "platform=12\nprint=30\ndate=test\n";
        for (const auto& l : lines)
            text += l + "\n";
        return text;
    }
    std::string FittingFile(const std::vector<std::string>& lines) { return File(FittingText(lines)); }

    TRecordingClock Clock;
    TRecordingSink Sink;
    std::unique_ptr<TLoggerModel> Model;
    // Empty means the simulator's port. It is declared after Model and so destroyed before it,
    // which matters because an opener may hold a plain pointer to the logger.
    TPortOpener Opener;
    TTempFiles FFiles;
};

// A logger already in its bootloader, so a run needs no cmdBoot. Info gets a value other than zero
// so that its notification proves it was really read.
TLoggerConfig Bl2Platform4()
{
    TLoggerConfig c;
    c.StartInBootloader = true;
    c.Generation = 2;
    c.BlVersion = 1;
    c.Platform = 4;
    c.Print = 10;
    c.Info = 0x1234;
    return c;
}

// Class and version appear twice: first those of the running application, then, after the switch,
// 0xC802 and 0 from the bootloader. Platform, print and info follow only from the bootloader.
const TPairs IdentifyBl3FromApp = {
    {ntClass, 26119}, {ntBlVersion, 0x0201}, {ntClass, 0xC802}, {ntBlVersion, 0},
    {ntPlatform, 12}, {ntPrint, 30},         {ntInfo, 0},       {ntUpdateClass, 26119},
};

TPairs Concat(std::initializer_list<TPairs> parts)
{
    TPairs all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(Update, SecondGenerationPlatform4GetsImage3InImageOrder)
{
    TPairs pairs = Run(Bl2Platform4());
    EXPECT_EQ(WithoutProgress(pairs), (TPairs{{ntClass, 0xC801},
                                              {ntBlVersion, 1},
                                              {ntPlatform, 4},
                                              {ntPrint, 10},
                                              {ntInfo, 0x1234},
                                              {ntUpdateClass, 26119},
                                              {ntCheck, 1},
                                              {ntCheck, 2},
                                              {ntCheck, 3},
                                              {ntUpdate, 0},
                                              {ntClass, 26119},
                                              {ntDone, 0}}));
    // The search stops at the first image that fits, which is why ntCheck ends at 3 here although
    // there are five built-in images.
    EXPECT_EQ(Sink.Run->SelectedImage.load(), 3);
    EXPECT_EQ(Shape(), (std::vector<std::string>{"wake", "wake", "info", "bl20@0000", "bl30@1000", "bl31@0000",
                                                 "bl33@0000", "info"}));
    EXPECT_EQ(Model->ProgramLog(), ExpectedFlash(3));
    auto progress = ValuesOf(pairs, ntProgress);
    ASSERT_FALSE(progress.empty());
    // Progress is line * 99 / last line in whole numbers, so the last data line stays just below
    // 99: for 614 lines, 613 * 99 / 614 = 98.
    EXPECT_EQ(progress.back(), 98);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Many lines share one percentage, so this shows that a value is posted only when it changes.
    // Together with the sorted check it means strictly rising.
    EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end()) << "a percentage posted twice";
    auto pauses = Clock.Pauses();
    EXPECT_EQ(std::vector<int>(pauses.end() - 2, pauses.end()), (std::vector<int>{500, 2000}));
}

TEST_F(Update, ThirdGenerationFromTheApplicationGetsImage5VectorTableLast)
{
    TPairs pairs = Run(TLoggerConfig{});
    EXPECT_EQ(WithoutProgress(pairs), Concat({IdentifyBl3FromApp,
                                              {{ntCheck, 1},
                                               {ntCheck, 2},
                                               {ntCheck, 3},
                                               {ntCheck, 4},
                                               {ntCheck, 5},
                                               {ntUpdate, 0},
                                               {ntVectorTable, 0},
                                               {ntVectorTable, 1},
                                               {ntClass, 26119},
                                               {ntDone, 0}}}));
    // After boot3 there are two info queries. The first tells whether the switch worked: a logger
    // that stays in its application ends the run right there, as the case with StayInApp shows.
    // bl30 asks for the stored class, here at 0060 where the second generation uses 1000.
    EXPECT_EQ(Shape(), (std::vector<std::string>{"wake", "wake", "info", "boot3", "info", "info", "bl20@0000",
                                                 "bl30@0060", "bl31@0000", "bl33@0000", "info"}));
    EXPECT_EQ(Model->ProgramLog(), ExpectedFlash(5));
    EXPECT_EQ(Model->ProgramLog().back().substr(0, 9), ":4003DF00");

    // ntVectorTable 0 comes when line 52 is reached: after the progress of line 51.
    auto at = std::find(pairs.begin(), pairs.end(), TNotifyPair{ntVectorTable, 0});
    // A reverse iterator made from at points to the element before it, so the search walks back to
    // the nearest earlier progress value.
    auto lastProgress = std::find_if(std::make_reverse_iterator(at), pairs.rend(),
                                     [](const TNotifyPair& p) { return p.Code == ntProgress; });
    ASSERT_NE(lastProgress, pairs.rend());
    EXPECT_EQ(lastProgress->Value, 51 * 99 / 614);

    // cmdBoot carries the guard bytes at bytes 2 and 3; a 1 ms pause follows it.
    const auto& boot = Model->Received()[3].Frame;
    // Index 3 is the fourth message, after two wakes and the first info. Only seven bytes are
    // compared; the eighth is left out.
    EXPECT_EQ(Hex(std::string(boot.begin(), boot.begin() + 7)),
              Hex(std::string{'\x85', '\x03', static_cast<char>(GuardByte1), static_cast<char>(GuardByte2), 0, 0, 0}));
    auto pauses = Clock.Pauses();
    EXPECT_EQ(std::vector<int>(pauses.begin(), pauses.begin() + 4), (std::vector<int>{100, 100, 1, 100}));
}

TEST_F(Update, FirstGenerationAsksNothingAndNoImageFits)
{
    TLoggerConfig c;
    c.StartInBootloader = true;
    c.Generation = 1;
    c.BlVersion = 0x0105;
    TPairs pairs = Run(c);
    // The full list is compared, without dropping progress, so it also proves that no programming
    // began. Platform, print and info are posted as 0 without any query to the logger.
    EXPECT_EQ(pairs, (TPairs{{ntClass, 0xC800},
                             {ntBlVersion, 0x0105},
                             {ntPlatform, 0},
                             {ntPrint, 0},
                             {ntInfo, 0},
                             {ntUpdateClass, 26113},
                             {ntCheck, 1},
                             {ntCheck, 2},
                             {ntCheck, 3},
                             {ntCheck, 4},
                             {ntCheck, 5},
                             {ntError, erNoMatchingImage}}));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"wake", "wake", "info"}));
    EXPECT_EQ(Sink.Run->SelectedImage.load(), -1);
}

TEST_F(Update, FirstGenerationProgramsWithItsOwnCommandCodes)
{
    // A file made for a first-generation logger: print 0, platform 0, its stored class 26113.
    std::string text =
        "bootloader=2\nbootloader version=261\nclass=26113\nversionH=1\nversionL=0\n"
        "platform=0\nprint=0\ndate=x\n";
    // Three data lines and the end record are enough for a complete run. The header's bootloader
    // version 261 is 0x0105, the version this logger reports.
    text += std::string(GetImageLine(1, 0)) + "\n" + std::string(GetImageLine(1, 1)) + "\n" +
            std::string(GetImageLine(1, 590)) + "\n:00000001FF\n";  // 590: the vector table at 0xF7C0
    ASSERT_NO_THROW(Sink.FileImage = ReadFileImage(File(text)));
    TLoggerConfig c;
    c.StartInBootloader = true;
    c.Generation = 1;
    c.BlVersion = 0x0105;
    // The class reported after the update must equal the image's class, or the run would end in
    // erUpdateFailed instead of ntDone.
    c.ClassAfterUpdate = 26113;
    TPairs pairs = Run(c);
    EXPECT_EQ(pairs.back(), (TNotifyPair{ntDone, 0}));
    EXPECT_EQ(Shape(), (std::vector<std::string>{"wake", "wake", "info", "bl11@0000", "bl13@0000", "info"}));
    EXPECT_EQ(Model->ProgramLog().size(), 3u);
}

TEST_F(Update, ApplicationsThatMayNotOrDoNotSwitch)
{
    // Final holds the expected error code, with 0 standing for a run that ends in ntDone. Shape
    // shows how far the run got: a refused application class ends it before any cmdBoot is sent.
    struct TCase {
        const char* Name;
        uint16_t AppClass;
        bool Require;
        bool StayInApp;
        int32_t Final;
        std::vector<std::string> Shape;
    };
    const TCase cases[] = {
        {"other application, KVT500 required", 26000, true, false, erNoUpdate, {"wake", "wake", "info"}},
        {"other application, any allowed",
         26000,
         false,
         false,
         0,
         {"wake", "wake", "info", "boot3", "info", "info", "bl20@0000", "bl30@0060", "bl31@0000", "bl33@0000", "info"}},
        {"application stays running", 26119, true, true, erNoUpdate, {"wake", "wake", "info", "boot3", "info"}},
    };
    for (const auto& c : cases) {
        Sink.NewRun();  // a new run takes the switches anew
        Sink.Settings.RequireKvt500 = c.Require;
        TLoggerConfig config;
        config.AppClass = c.AppClass;
        config.StayInApp = c.StayInApp;
        TPairs pairs = Run(config);
        EXPECT_EQ(pairs.back(), (TNotifyPair{c.Final == 0 ? ntDone : ntError, c.Final})) << c.Name;
        EXPECT_EQ(Shape(), c.Shape) << c.Name;
    }
}

TEST_F(Update, UnknownPlatformSkipsTheClassQuery)
{
    TLoggerConfig c = Bl2Platform4();
    c.Platform = 18;
    TPairs pairs = Run(c);
    // A platform that is not known is posted as 65535. The class is then not asked for, bl30 is
    // missing from the shape, and the update class becomes 65535 too, so no image can fit.
    EXPECT_EQ(ValuesOf(pairs, ntPlatform), (std::vector<int32_t>{65535}));
    EXPECT_EQ(ValuesOf(pairs, ntUpdateClass), (std::vector<int32_t>{65535}));
    EXPECT_EQ(pairs.back(), (TNotifyPair{ntError, erNoMatchingImage}));
    EXPECT_EQ(Shape(), (std::vector<std::string>{"wake", "wake", "info", "bl20@0000"}));
}

TEST_F(Update, StoredClassIsReadLowByteFirst)
{
    TLoggerConfig c;
    c.StartInBootloader = true;
    // Read high byte first, the bytes 66 07 would be 0x6607 = 26119, a class that has an image,
    // and the run would go on. Only the right order gives 0x0766 and the refusal.
    c.StoredClass = 0x0766;  // the bytes 66 07 in memory: not a class of the table
    TPairs pairs = Run(c);
    EXPECT_EQ(ValuesOf(pairs, ntUpdateClass), (std::vector<int32_t>{65535}));
    EXPECT_EQ(pairs.back(), (TNotifyPair{ntError, erNoMatchingImage}));
}

// ":" + body + the checksum that makes the record add up.
std::string WithChecksum(const std::string& sBody)
{
    char sum[3];
    // The body is hex text with two characters per byte, hence half its length. For the 20
    // characters used below that is 10 bytes, and colon and checksum bring the line to 23
    // characters.
    std::snprintf(sum, sizeof sum, "%02X", HexTextChecksum(sBody.c_str(), static_cast<int>(sBody.size() / 2)));
    return ":" + sBody + sum;
}

TEST_F(Update, BootloaderQueriesWithoutAValidAnswerAreInvalid)
{
    // An info answer carries the class high byte first, C8 02 for 0xC802, unlike the stored class
    // in memory. The last byte is the CRC over the seven before it, so it has to be filled in
    // afterwards.
    TFrame bl3{0x01, 0, 0xC8, 0x02, 0, 0, 0, 0};
    bl3[7] = Crc8(bl3.data(), 7);
    const std::string frame(bl3.begin(), bl3.end());
    struct TCase {
        const char* Name;
        std::vector<std::string> Answers;
    };
    const TCase cases[] = {
        // 23 characters, as for six data bytes, with a valid checksum but a count field of 5.
        {"count field differs", {frame, WithChecksum("05000005000C001E0000")}},
        // Five tries without an answer end the query, not the run's retries: no ntCommRetry.
        {"silent bootloader", {frame}},
    };
    for (const auto& c : cases) {
        auto script = std::make_shared<TPortScript>();
        script->Answers = c.Answers;
        // The logger takes no part in these runs, but RunAgain checks its count of open ports and
        // so needs one to exist.
        Model = std::make_unique<TLoggerModel>(TLoggerConfig{});
        Opener = [script](const std::string&, int, const TCancelToken& cancel) {
            return ScriptedOpener(script)("SCRIPTED", 9600, cancel);
        };
        TPairs pairs = RunAgain();
        // The exact list shows that the run ends at the first bootloader query: no platform is
        // posted, and the error is final, not a request to start again.
        EXPECT_EQ(pairs, (TPairs{{ntClass, 0xC802}, {ntBlVersion, 0}, {ntError, erInvalidAnswer}})) << c.Name;
    }
}

TEST_F(Update, ReadInfoOnlyStopsAfterTheChoice)
{
    // The stop is reported through ntError although nothing failed. The image has been chosen by
    // then, but bl31, with which programming starts, is not sent.
    Sink.Run->InfoOnly = true;
    TPairs pairs = Run(TLoggerConfig{});
    EXPECT_EQ(pairs.back(), (TNotifyPair{ntError, erInfoOnly}));
    EXPECT_EQ(ValuesOf(pairs, ntCheck), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Sink.Run->SelectedImage.load(), 5);
    EXPECT_EQ(Count("bl31"), 0);
}

TEST_F(Update, FileImageIsTheOnlyCandidate)
{
    // A file for another print: checked once, never the built-in images.
    Sink.FileImage = FileImageOfText(
        "bootloader=3\nbootloader version=0\nclass=26119\nversionH=1\nversionL=0\n"
        "platform=12\nprint=18\ndate=x\n:00000001FF\n");
    TPairs pairs = Run(TLoggerConfig{});
    // A file is checked under number 0, while the built-in images have the numbers 1 to 5, so a
    // single 0 proves that the search did not fall back on them.
    EXPECT_EQ(ValuesOf(pairs, ntCheck), (std::vector<int32_t>{0}));
    EXPECT_EQ(pairs.back(), (TNotifyPair{ntError, erNoMatchingImage}));
}

TEST_F(Update, LastLineMustBeTheEndRecord)
{
    // A record with a correct checksum (01 + 05 + 20 + DA = 100 hex), so only the last line can be
    // the reason for the refusal. The comparison is exact: small letters or trailing blanks do not
    // count as an end record, and an end record alone or no line at all is refused as well.
    const std::string data = ":0100000520DA";
    const std::vector<std::vector<std::string>> files = {
        {data, ":00000001ff"},
        {data, ":00000001FF  "},
        {":00000001FF"},
        {},
    };
    for (const auto& lines : files) {
        Sink.NewRun();  // each file a run of its own
        Sink.FileImage = FileImageOfText(FittingText(lines));
        TPairs pairs = Run(TLoggerConfig{});
        EXPECT_EQ(ValuesOf(pairs, ntCheck), (std::vector<int32_t>{0}));
        EXPECT_EQ(pairs.back(), (TNotifyPair{ntError, erLastLine})) << lines.size();
        // ntCheck 0 shows that the header was looked at first; the refusal still comes before
        // bl31, so the old firmware in the logger stays untouched.
        EXPECT_EQ(Count("bl31"), 0);
    }
}

TEST_F(Update, FileImageRecordsThatAreNotDataAreSkippedAndBadLinesStopTheRun)
{
    std::vector<std::string> lines;
    for (int i = 0; i < 7; ++i)
        lines.emplace_back(GetImageLine(5, i));
    lines.push_back(":020000040001F9");  // extended address: parsed, not sent
    THexRecord r{};
    ASSERT_TRUE(ParseHexLine(GetImageLine(5, 52), r));
    r[3] = 1;  // type 01 with address 03DF: not held back either
    std::string vectorAsType1;
    BuildHexLine(r, vectorAsType1);
    lines.push_back(vectorAsType1);
    lines.emplace_back(GetImageLine(5, 52));  // the real vector table, so that the logger starts
    lines.push_back(":00000001FF");
    ASSERT_NO_THROW(Sink.FileImage = ReadFileImage(FittingFile(lines)));
    TPairs good = Run(TLoggerConfig{});
    EXPECT_EQ(good.back(), (TNotifyPair{ntDone, 0}));
    std::vector<std::string> written(lines.begin(), lines.begin() + 7);
    written.push_back(lines[9]);
    EXPECT_EQ(Model->ProgramLog(), written);
    EXPECT_EQ(ValuesOf(good, ntVectorTable), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(ValuesOf(good, ntProgress).back(), 8 * 99 / 10);

    // The same with line 7 broken: lines 0 to 6 are written, then the run stops.
    lines[7] = ":02000004000";
    Sink.FileImage = FileImageOfText(FittingText(lines));
    Sink.NewRun();  // a new run takes the file anew
    TPairs bad = Run(TLoggerConfig{});
    // The line number counts from 0 and includes every line of the file after the header, whether
    // it is sent or not.
    EXPECT_EQ(std::vector<TNotifyPair>(bad.end() - 2, bad.end()),
              (TPairs{{ntConversionErrorLine, 7}, {ntError, erConversion}}));
    EXPECT_EQ(Model->ProgramLog().size(), 7u);
}

TEST_F(Update, TwoVectorTableRecordsOnlyTheLaterIsWritten)
{
    std::vector<std::string> lines;
    for (int i = 50; i < 56; ++i)
        lines.emplace_back(GetImageLine(5, i));
    THexRecord r{};
    ParseHexLine(lines[0], r);
    SetHexRecord(r, 64, VectorTableAddressField, 0, &r[4]);
    std::string second;
    BuildHexLine(r, second);
    lines.push_back(second);
    lines.push_back(":00000001FF");
    ASSERT_NO_THROW(Sink.FileImage = ReadFileImage(FittingFile(lines)));
    TPairs pairs = Run(TLoggerConfig{});
    EXPECT_EQ(ValuesOf(pairs, ntVectorTable), (std::vector<int32_t>{0, 0, 1}));
    EXPECT_EQ(Model->ProgramLog().back(), second);
    EXPECT_EQ(Model->ProgramLog().size(), 6u);
}

TEST_F(Update, WrongEchoIsProgrammingErrorAndTheRepeatSucceeds)
{
    TLoggerConfig c;
    c.WrongEchoLine = 100;
    TPairs first = Run(c);
    EXPECT_EQ(std::vector<TNotifyPair>(first.end() - 2, first.end()),
              (TPairs{{ntProgramErrorLine, 100 + 1}, {ntError, erProgramming}}));
    // The window repeats the run; the logger is still in its bootloader.
    TPairs second = RunAgain();
    EXPECT_EQ(second.back(), (TNotifyPair{ntDone, 0}));
    EXPECT_EQ(ValuesOf(second, ntClass).front(), 0xC802);
    // The log matches one complete image, so the lines written by the failed first run do not
    // remain in front of those of the second.
    EXPECT_EQ(Model->ProgramLog(), ExpectedFlash(5));
}

TEST_F(Update, WrongEchoOfTheVectorTableLine)
{
    TLoggerConfig c;
    c.WrongEchoLine = 613;  // the 614th data line received is the held-back vector line
    TPairs pairs = Run(c);
    // ntVectorTable 1 is posted before the line is sent, so it comes ahead of the error. The error
    // gives the line's place in the image, 52, not its place in the order of sending.
    EXPECT_EQ(std::vector<TNotifyPair>(pairs.end() - 3, pairs.end()),
              (TPairs{{ntVectorTable, 1}, {ntProgramErrorLine, 52}, {ntError, erProgramming}}));
}

TEST_F(Update, WrongClassAfterTheUpdate)
{
    TLoggerConfig c;
    c.ClassAfterUpdate = 26120;
    TPairs pairs = Run(c);
    EXPECT_EQ(std::vector<TNotifyPair>(pairs.end() - 2, pairs.end()),
              (TPairs{{ntClass, 26120}, {ntError, erUpdateFailed}}));
}

TEST_F(Update, FormatAfterTheUpdate)
{
    Sink.Settings.FormatAfterUpdate = true;
    TPairs pairs = Run(TLoggerConfig{});
    EXPECT_EQ(pairs.back(), (TNotifyPair{ntDone, 0}));
    // 1024 block commands, one mem3 poll for each of them, and two further memory commands make
    // 2050.
    EXPECT_EQ(Count("mem") + Count("block"), 2050);
    EXPECT_EQ(Count("boot2"), 1);
    EXPECT_EQ(Messages().back(), "boot2");
    EXPECT_EQ(Model->FormattedBlocks().size(), 1024u);
    EXPECT_EQ(Model->FormattedBlocks().front(), 1023);
    EXPECT_EQ(Model->FormattedBlocks().back(), 0);

    // Guard bytes: block command bytes 5, 6 = G2, G1; cmdBoot 2 bytes 3, 4 = G1, G2.
    const TReceived* firstBlock = nullptr;
    for (const auto& m : Model->Received())
        if (m.IsFrame && m.Frame[0] == 0x8A && m.Frame[1] == MemoryFormatBlock) {
            // The first block command is for the highest block, since formatting runs from 1023
            // down to 0; its bytes FF 03 are checked below.
            firstBlock = &m;
            break;
        }
    ASSERT_NE(firstBlock, nullptr);
    EXPECT_EQ(firstBlock->Frame[3], 0xFF);
    EXPECT_EQ(firstBlock->Frame[4], 0x03);
    EXPECT_EQ(firstBlock->Frame[5], GuardByte2);
    EXPECT_EQ(firstBlock->Frame[6], GuardByte1);
    // cmdBoot 2 has a zero at byte 2 and its guard bytes one place later than cmdBoot 3, which
    // carries them at bytes 2 and 3.
    const auto& boot2 = Model->Received().back().Frame;
    EXPECT_EQ(boot2[2], 0);
    EXPECT_EQ(boot2[3], GuardByte1);
    EXPECT_EQ(boot2[4], GuardByte2);

    auto progress = ValuesOf(pairs, ntProgress);
    auto formatAt = std::find(pairs.begin(), pairs.end(), TNotifyPair{ntFormat, 0});
    ASSERT_NE(formatAt, pairs.end());
    for (auto it = pairs.begin(); it != formatAt; ++it)
        if (it->Code == ntProgress) {
            // With formatting switched on, programming and formatting share the scale: programming
            // may reach 49 at most, and formatting goes on from there to 99. Neither may post 49
            // again once the other has, as the check for neighbours below shows.
            EXPECT_LE(it->Value, 49);
        }
    for (auto it = formatAt; it != pairs.end(); ++it)
        if (it->Code == ntProgress) {
            EXPECT_GE(it->Value, 49);
        }
    EXPECT_EQ(progress.back(), 99);
    EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end());
    auto pauses = Clock.Pauses();
    EXPECT_EQ(std::vector<int>(pauses.end() - 5, pauses.end()), (std::vector<int>{500, 2000, 10, 10, 2000}));
}

TEST_F(Update, FormatBlockReadiness)
{
    Sink.Settings.FormatAfterUpdate = true;
    TLoggerConfig c;
    c.SlowBlock = 500;
    c.ReadyAtPoll = 20;
    TPairs slow = Run(c);
    EXPECT_EQ(slow.back(), (TNotifyPair{ntDone, 0}));
    // Ready at the 20th poll is just in time: 1023 blocks need one poll each and block 500 needs
    // 20.
    EXPECT_EQ(Count("mem3"), 1023 + 20);

    c.ReadyAtPoll = 0;
    TPairs never = Run(c);
    EXPECT_EQ(never.back(), (TNotifyPair{ntError, erFormatFailed}));
    // Blocks 1023 to 501 take one poll each, 523 in all, then block 500 uses up its 20 polls and
    // the run fails. No mem2 and no boot2 follow, so the logger is not restarted after a failed
    // format.
    EXPECT_EQ(Count("mem3"), (1023 - 500) + 20);
    EXPECT_EQ(Count("mem2"), 0);
    EXPECT_EQ(Count("boot2"), 0);
    auto pauses = Clock.Pauses();
    EXPECT_EQ(std::count(pauses.end() - 20, pauses.end(), 100), 20) << "a pause after the 20th poll too";
}

TEST_F(Update, SilentLoggerEndsInCommRetry)
{
    TLoggerConfig c;
    c.DropFirst = 1'000'000;
    TPairs pairs = Run(c, 5);
    // The value of ntCommRetry is the command the run was started with, here 5, so whoever
    // restarts it can pass the same one on.
    EXPECT_EQ(pairs, (TPairs{{ntCommRetry, 5}}));
    EXPECT_EQ(Clock.Pauses(), (std::vector<int>{100, 100, 100, 100, 100, 100}));
}

TEST_F(Update, SlowBootloaderStartIsFoundByTheNextRun)
{
    TLoggerConfig c;
    c.BootDelayMs = 5000;
    TPairs first = Run(c);
    EXPECT_EQ(first.back(), (TNotifyPair{ntCommRetry, 0}));
    // Time is the recording clock's own, so the boot delay passes without any real waiting.
    Clock.Advance(5000);  // the restart pause of the window, and more
    TPairs second = RunAgain();
    EXPECT_EQ(second.back(), (TNotifyPair{ntDone, 0}));
    EXPECT_EQ(ValuesOf(second, ntClass).front(), 0xC802) << "no second cmdBoot";
    EXPECT_EQ(Count("boot3"), 1);
}

TEST_F(Update, FlakyLineIsRecoveredByTheRetries)
{
    TLoggerConfig c;
    // A fixed seed keeps the sequence of dropped, corrupted and shortened answers repeatable from
    // one test run to the next.
    c.Seed = 20261216;
    c.DropRate = 0.06;
    c.CorruptRate = 0.06;
    c.ShortRate = 0.06;
    Sink.Settings.FormatAfterUpdate = true;
    // As the front ends do: a run that ran out of tries is started again.
    TPairs pairs = Run(c);
    // Only ntCommRetry leads to another run; any other ending leaves the loop and is judged by the
    // check after it. RunAgain keeps the same logger, so its state carries over.
    for (int restart = 0; restart < 5 && pairs.back().Code == ntCommRetry; ++restart)
        pairs = RunAgain();
    EXPECT_EQ(pairs.back(), (TNotifyPair{ntDone, 0}));
    EXPECT_EQ(Programmed(*Model), ExpectedFlash(5));
    EXPECT_EQ(Model->FormattedBlocks().size(), 1024u);
    auto pauses = Clock.Pauses();
    // Guards the test itself: on a line with few disturbances the checks above would pass without
    // showing anything about the retries.
    EXPECT_GT(std::count(pauses.begin(), pauses.end(), RetryPauseMs), 100) << "the line was not flaky";
}

TEST_F(Update, CancelAtAnyExchange)
{
    // Cancel as the n-th message reaches the logger; the run stops at its next try.
    for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 50, 400, 615, 617, 1200}) {
        // Without formatting, a run has only 625 messages: nine up to bl31, 614 data lines, bl33
        // and the last info. So n from 1 to 9 covers each step before the data, 50 to 617 falls
        // among the data lines, and 1200 is reached only while formatting.
        Sink.Settings.FormatAfterUpdate = true;
        Model = std::make_unique<TLoggerModel>(TLoggerConfig{});
        auto inner = SimPortOpener(*Model, Clock);
        TLoggerModel* model = Model.get();
        std::shared_ptr<TRunShared> run = Sink.Run;
        Opener = [inner, model, n, run](const std::string& sName, int iBaud, const TCancelToken& cancel) -> TPortOpen {
            struct TCancellingPort : TSerialPort {
                std::unique_ptr<TSerialPort> Port;
                TLoggerModel* Model;
                std::shared_ptr<TRunShared> Run;
                int N;
                bool ClearCommError() override { return Port->ClearCommError(); }
                bool PurgeComm() override { return Port->PurgeComm(); }
                bool WriteFile(const uint8_t* p, uint32_t c, uint32_t& w) override
                {
                    bool ok = Port->WriteFile(p, c, w);
                    // The message is passed on first and the cancel set afterwards, inside the
                    // same write. Message n therefore still arrives, and the point of the cancel
                    // depends on the count, not on timing.
                    if (static_cast<int>(Model->Received().size()) >= N)
                        Run->Cancel.Cancel();
                    return ok;
                }
                bool ReadFile(uint8_t* p, uint32_t c, uint32_t& r) override { return Port->ReadFile(p, c, r); }
            };
            auto port = std::make_unique<TCancellingPort>();
            TPortOpen opened = inner(sName, iBaud, cancel);
            // A failed open is handed back unchanged, as there is no port to wrap.
            if (!opened)
                return opened;
            port->Port = opened.Take();
            port->Model = model;
            port->N = n;
            port->Run = run;
            return TPortOpen(std::move(port));
        };
        TPairs pairs = RunAgain();
        EXPECT_EQ(pairs.back(), (TNotifyPair{ntError, erCancelled})) << n;
        EXPECT_EQ(static_cast<int>(Model->Received().size()), n) << "nothing sent after the cancel";
        // The cancel belongs to the run just ended, so the next turn needs a new one; the opener
        // takes Sink.Run anew at the top of the loop for the same reason.
        Sink.NewRun();
    }
}

TEST_F(Update, PortVanishingMidRunIsPortIo)
{
    TLoggerConfig c;
    // A full data line has 1 + 2 * (4 + 64 + 1) = 139 characters, so the port is lost in the
    // middle of the 614 data lines. The run reports erPortIo and does not ask for a restart.
    c.VanishAfterBytes = 139 * 300;
    TPairs pairs = Run(c);
    EXPECT_EQ(pairs.back(), (TNotifyPair{ntError, erPortIo}));
}

}  // namespace
