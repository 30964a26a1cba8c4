// A campaign's parts: the ports file line by line, the waves and the
// failure threshold, and what an inventory makes of a logger's answer.
#include "catalogue/uFWVersions.h"
#include "catalogue/uKvtData.h"
#include "run/campaign/uCampaign.h"
#include "run/campaign/uPortsFile.h"
#include "worker/uNotify.h"

#include <gtest/gtest.h>

namespace
{

// Hands text, hand-filled run outcomes and calls to the campaign code and compares what comes
// back, without starting a run. Ports-file text goes in and comes out as a list of ports or as one
// error. A TWaves object is driven call by call, so there the order of Next and Ended is itself
// under test. For the inventory a TRunOutcome is filled in and InventoryRow turns it into state,
// newest version and note, with a default TImageSource supplying the built-in images. Each test
// builds its own objects, so the tests share no state.
TEST(PortsFile, GoodLinesWithTheirLabels)
{
    // One text mixes a byte-order mark, CRLF and LF ends, leading and trailing blanks, and a tab
    // as separator. A \x escape takes every hex digit that follows it: \xBC ends here because "h"
    // is none, but a label going on with a letter from a to f would need the literal split.
    const std::string text =
        "\xEF\xBB\xBF# pump stations, north\r\n"
        "\r\n"
        "  rfc2217://10.1.4.20:4001   Station 3, basement  \r\n"
        "socket://[fd00::14]:4002\tStation 4 \xE2\x80\x93 M\xC3\xBChle\n"
        "   # a comment after blanks\n"
        "COM5\n";
    const TPortsFile file = ParsePortsFile(text, "site.txt");
    ASSERT_EQ(file.Error, "");
    // Six lines give three ports, as the two comments and the empty line add none. This must be an
    // ASSERT, since the lines below index the vector.
    ASSERT_EQ(file.Ports.size(), 3u);
    EXPECT_EQ(file.Ports[0].Text(), "rfc2217://10.1.4.20:4001");
    EXPECT_EQ(file.Ports[0].Label(), "Station 3, basement");
    EXPECT_EQ(file.Ports[0].Shown(), "rfc2217://10.1.4.20:4001 (Station 3, basement)");
    EXPECT_EQ(file.Ports[1].Kind(), TPortKind::Socket);
    EXPECT_EQ(file.Ports[1].Net().Host, "fd00::14");
    EXPECT_EQ(file.Ports[1].Label(), "Station 4 \xE2\x80\x93 M\xC3\xBChle");
    EXPECT_EQ(file.Ports[2].Text(), "COM5");
    EXPECT_EQ(file.Ports[2].Label(), "");
    EXPECT_EQ(ParsePortsFile("", "empty.txt").Ports.size(), 0u);
}

// Each bad line ends the file's reading with the file, the line and what is
// wrong.
TEST(PortsFile, ABadLineIsNamedWithItsFileAndLine)
{
    struct TRow {
        const char* Text;
        const char* Error;
    };
    const TRow rows[] = {
        {"# fine\nftp://logger:21 Station 1\n",
         "site.txt:2: ftp://logger:21: unknown scheme \"ftp://\": use rfc2217://, socket://, rfc2217+tls:// or "
         "socket+tls://"},
        {"rfc2217://10.1.4.20 Station 1\n", "site.txt:1: rfc2217://10.1.4.20: no port number after the host"},
        {"socket://fd00::14:4002\n", "site.txt:1: socket://fd00::14:4002: an IPv6 address goes in brackets"},
        {"rfc2217://site:4001 A\n\nrfc2217://site:4001 B\n",
         "site.txt:3: rfc2217://site:4001 is the port of line 1 again (site:4001)"},
        {"rfc2217://Site:4001 A\nsocket://site:4001 B\n",
         "site.txt:2: socket://site:4001 is the port of line 1 again (site:4001)"},
    };
    for (const auto& r : rows) {
        const TPortsFile file = ParsePortsFile(r.Text, "site.txt");
        // rfind with position 0 is a prefix test: the message may go on after the expected text,
        // but must begin with it.
        EXPECT_EQ(file.Error.rfind(r.Error, 0), 0u) << file.Error;
    }
    EXPECT_EQ(ReadPortsFile("/no/such/folder/site.txt").Error,
              "/no/such/folder/site.txt: the ports file cannot be read");
}

// At most so many at once, in order; once the threshold is reached nothing
// more starts, and each port left is handed out once as never started.
TEST(Waves, JobsAndTheFailureThreshold)
{
    // Five ports, two at once, stop at two failures. Ports 0 and 1 start; 1 ends well and frees a
    // place for 2; 0 fails, which is one failure and still lets 3 start; 2 fails and reaches the
    // threshold. Port 3 is still running then, so port 4 alone is handed out as never started.
    TWaves waves(5, 2, 2);
    EXPECT_EQ(waves.Next(), (std::vector<size_t>{0, 1}));
    EXPECT_TRUE(waves.Next().empty());
    waves.Ended(1, false);
    EXPECT_EQ(waves.Next(), (std::vector<size_t>{2}));
    waves.Ended(0, true);
    EXPECT_FALSE(waves.Stopped());
    EXPECT_EQ(waves.Next(), (std::vector<size_t>{3}));
    waves.Ended(2, true);
    EXPECT_TRUE(waves.Stopped());
    EXPECT_TRUE(waves.Next().empty());
    EXPECT_EQ(waves.TakeNeverStarted(), (std::vector<size_t>{4}));
    EXPECT_TRUE(waves.TakeNeverStarted().empty());

    // Zero lifts both limits: the three ports start together, and two failures do not stop the
    // waves.
    TWaves all(3, 0, 0);
    EXPECT_EQ(all.Next(), (std::vector<size_t>{0, 1, 2}));
    all.Ended(0, true);
    all.Ended(1, true);
    EXPECT_FALSE(all.Stopped()) << "no threshold";
}

TEST(Waves, WhatCountsAsAFailure)
{
    TRunOutcome o;
    EXPECT_FALSE(CountsAsFailure(o));
    o.Exit = 40;
    EXPECT_TRUE(CountsAsFailure(o));
    // The error outranks the exit code: a nonzero exit counts as a failure, except when the run
    // ended by a cancel.
    o.Exit = 20;
    o.Error = erCancelled;
    EXPECT_FALSE(CountsAsFailure(o)) << "a cancel is the user's, not the logger's";
    TRunOutcome skipped;
    skipped.Skipped = "current";
    EXPECT_FALSE(CountsAsFailure(skipped));
    EXPECT_EQ(RunsThatFit(64), 16u);
    EXPECT_EQ(RunsThatFit(10), 0u);
}

// The inventory's state of a logger from its application's answer alone.
TEST(Inventory, StatesFromTheAnswer)
{
    const std::optional<uint16_t> newest = NewestVersionFor(TImageSource(), ClassKvt500);
    ASSERT_TRUE(newest);
    EXPECT_EQ(VersionText(*newest), "V2.02");
    struct TRow {
        int32_t Class;
        int32_t Version;
        TInventoryState State;
        const char* Newest;
    };
    // A version above the newest image, 0x0300 against 0x0202, is Current too, so nothing is
    // offered that would take the logger back. Newest is filled for the class that has images here
    // and stays empty in the other rows.
    const TRow rows[] = {
        {ClassKvt500, 0x0201, TInventoryState::Older, "V2.02"},
        {ClassKvt500, 0x0202, TInventoryState::Current, "V2.02"},
        {ClassKvt500, 0x0300, TInventoryState::Current, "V2.02"},
        {ClassBl3, 0x0000, TInventoryState::Bootloader, ""},
        {26113, 0x0105, TInventoryState::Other, ""},
        {-1, -1, TInventoryState::Silent, ""},
    };
    for (const auto& r : rows) {
        TRunOutcome o;
        o.LoggerClass = r.Class;
        o.LoggerVersion = r.Version;
        const TInventoryRow row = InventoryRow(TPortName("rfc2217://site:4001"), o, TImageSource(), nullptr);
        EXPECT_EQ(row.State, r.State) << r.Class << " " << r.Version;
        EXPECT_EQ(row.Newest, r.Newest) << r.Class << " " << r.Version;
    }
    TRunOutcome other;
    other.LoggerClass = 4660;
    EXPECT_EQ(InventoryRow(TPortName("/dev/ttyUSB0"), other, TImageSource(), nullptr).Class, "other (4660)")
        << "a class no table names keeps its number";
}

// A logger that never answered: silent only when its port opened; a port
// that did not open says why, one word for each cause.
TEST(Inventory, AFailedOpenIsNeverSilent)
{
    using K = TPortFailureKind;
    struct TRow {
        int32_t Error;
        K Kind;
        const char* State;
    };
    // Several causes share one word, so the word cannot be turned back into a cause. The first row
    // has no port failure, and that is what makes it silent.
    const TRow rows[] = {
        {erNoAnswer, K::Unknown, "silent"},
        {erPortNotReady, K::Missing, "no port"},
        {erPortNotReady, K::HostUnknown, "no port"},
        {erPortNotReady, K::Permission, "no access"},
        {erPortNotReady, K::InUse, "busy"},
        {erPortNotReady, K::InUseByUpdate, "busy"},
        {erPortNotReady, K::Refused, "refused"},
        {erPortNotReady, K::NoComPortControl, "refused"},
        {erPortNotReady, K::Unreachable, "unreachable"},
        {erPortNotReady, K::TlsClientCertificate, "tls failed"},
        {erPortNotReady, K::TlsUntrusted, "tls failed"},
        {erPortIo, K::AdapterFault, "port failed"},
        {erCancelled, K::Cancelled, "cancelled"},
    };
    for (const auto& r : rows) {
        TRunOutcome o;
        o.Error = r.Error;
        o.PortFailure.Kind = r.Kind;
        // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(InventoryStateName(InventoryRow(TPortName("socket://gw:4001"), o, TImageSource(), nullptr).State),
                     r.State)
            << static_cast<int>(r.Kind);
    }
}

// An older logger whose platform and print an earlier run on the same port
// learnt: the row names the image an update would write.
TEST(Inventory, TheHistoryNamesTheImageAnUpdateWouldWrite)
{
    // The history is matched by the port's text. Platform 12 and print 18 are those of built-in
    // image 4, and the note quotes just the day out of the entry's time.
    THistoryTable history;
    THistoryEntry earlier;
    earlier.Port = "rfc2217://site:4001";
    earlier.Time = "2026-12-10T09:00:00+01:00";
    earlier.Platform = 12;
    earlier.Print = 18;
    history.Runs.push_back(earlier);
    TRunOutcome o;
    o.LoggerClass = ClassKvt500;
    o.LoggerVersion = 0x0144;
    const TInventoryRow row = InventoryRow(TPortName("rfc2217://site:4001"), o, TImageSource(), &history);
    EXPECT_EQ(row.State, TInventoryState::Older);
    EXPECT_EQ(row.Note, "an update would write KVT500 V2.02 (platform 12, print 18, as the run of 2026-12-10 found)");
    // Same outcome and same history but another port: what was learnt on one port is not carried
    // over to the next.
    const TInventoryRow unknown = InventoryRow(TPortName("rfc2217://other:4001"), o, TImageSource(), &history);
    EXPECT_EQ(unknown.Note, "whether an image fits its platform is known only in its bootloader");
}

}  // namespace
