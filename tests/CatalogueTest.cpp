// Firmware header reader, image store, device tables, memory maps, and the
// framing of the built-in images.
#include "catalogue/uFWVersions.h"
#include "catalogue/uKvtData.h"
#include "link/uHexRecord.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace
{

// Follows the catalogue from text to data: header lines become a TBl3FileHeader, firmware files
// and built-in images become numbered lines, and device codes become names and memory maps. This
// text has the same values as the header of built-in image 4, so a file made from it can be
// compared with GetImageHeader(4). File tests write temporary files through the ImageStore
// fixture, load them with ReadFileImage and may wrap the result in a TImageSource. Line counts,
// addresses and table sizes are written out as numbers, so a changed image or a new device code
// needs its numbers changed here. The FirmwareFileRead hook is global and has to be cleared after
// use.
const char* const Image4Header =
    "bootloader=3\r\nbootloader version=0\r\nclass=26119\r\nversionH=2\r\nversionL=2\r\n"
    "platform=12\r\nprint=18\r\ndate=09.05.2018 10:18:42\r\n";

// ---------------------------------------------------------------- header reader

TEST(HeaderReader, HeaderValue)
{
    // The key must fill everything before the first "=", in the same case and without a blank, and
    // the value is all that follows it, so "date=a=b" gives "a=b". A key that does not match and a
    // key with an empty value both give "", and a caller cannot tell them apart.
    EXPECT_EQ(HeaderValue("class=26119", "class"), "26119");
    EXPECT_EQ(HeaderValue("bootloader version=0", "bootloader"), "");
    EXPECT_EQ(HeaderValue("date=a=b", "date"), "a=b");
    EXPECT_EQ(HeaderValue("date=", "date"), "");
    EXPECT_EQ(HeaderValue("date 09.05.2018", "date"), "");
    EXPECT_EQ(HeaderValue("Class=1", "class"), "");
    EXPECT_EQ(HeaderValue("class =1", "class"), "");
}

// Value counts only where Ok is true; a refused text is checked by its exception instead.
struct TIntCase {
    const char* Text;
    bool Ok;
    int32_t Value;
};

TEST(HeaderReader, IntegerConversion)
{
    // Hex covers the full 32 bits and wraps, so $FFFFFFFF is -1, while decimal 2147483648 is out
    // of range and refused. A sign comes before the hex prefix: -$10 is -16. Blanks may lead but
    // not trail or follow the sign, and a tab is no blank.
    const TIntCase cases[] = {
        {"26119", true, 26119},
        {" 26119", true, 26119},
        {"$6607", true, 26119},
        {"x6607", true, 26119},
        {"0x6607", true, 26119},
        {"0X6607", true, 26119},
        {"X6607", true, 26119},
        {"$ff", true, 255},
        {"-1", true, -1},
        {"+7", true, 7},
        {"-$10", true, -16},
        {"0", true, 0},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"$FFFFFFFF", true, -1},
        {"", false, 0},
        {" ", false, 0},
        {"26119 ", false, 0},
        {"2a", false, 0},
        {"$", false, 0},
        {"0x", false, 0},
        {"-", false, 0},
        {"2147483648", false, 0},
        {"$100000000", false, 0},
        {"\t5", false, 0},
        {"1e3", false, 0},
        {"- 5", false, 0},
    };
    for (const auto& c : cases) {
        if (c.Ok) {
            EXPECT_EQ(StrToInt(c.Text), c.Value) << '"' << c.Text << '"';
        } else {
            // Written out instead of EXPECT_THROW because the message is checked too: it quotes
            // the text exactly as given, and the header and file errors further down contain it.
            try {
                StrToInt(c.Text);
                ADD_FAILURE() << '"' << c.Text << "\" converted";
            } catch (const EConvertError& e) {
                EXPECT_EQ(std::string(e.what()), std::string("'") + c.Text + "' is not a valid integer value");
            }
        }
    }
}

// Expected holds for a case that raises as well. Lines are read in order and each value is stored
// at once, so a failure leaves the fields before it written and those after it as they were.
struct THeaderCase {
    const char* Name;
    std::string Text;
    bool Raises;
    TBl3FileHeader Expected;  // fields from a record that started as all 7s and date "old"
};

TBl3FileHeader Sevens()
{
    // No case writes a 7, so a 7 found afterwards is a field the reader did not touch.
    return {7, 7, 7, 7, 7, "old", 7, 7};
}

TEST(HeaderReader, Cases)
{
    const THeaderCase cases[] = {
        {"image 4", Image4Header, false, {26119, 2, 2, 12, 18, "09.05.2018 10:18:42", 3, 0}},
        {"LF only, hex class, blanks",
         "bootloader=2\nbootloader version=$0101\nclass= 26119\nversionH=x1\nversionL=-1\nplatform=65548\n"
         "print=6\ndate=a=b\n",
         false,
         {26119, 1, 0xFFFF, 12, 6, "a=b", 2, 0x0101}},
        {"lone CR dropped, no final line end",
         "bootloader=3\rx\nbootloader version=0\nclass=26119\nversionH=2\nversionL=2\nplatform=12\nprint=30\ndate",
         false,
         {26119, 2, 2, 12, 30, "", 0xFFFF, 0}},
        {"bootloader values that are not 2 or 3",
         "bootloader=03\nbootloader version=0\nclass=1\nversionH=0\nversionL=0\nplatform=0\nprint=0\ndate=",
         false,
         {1, 0, 0, 0, 0, "", 0xFFFF, 0}},
        {"capital key on line 1",
         "Bootloader=3\nbootloader version=1\nclass=1\nversionH=1\nversionL=1\nplatform=1\n"
         "print=1\ndate=d\n",
         false,
         {1, 1, 1, 1, 1, "d", 0xFFFF, 1}},
        {"Intel HEX without header", ":00000001FF\n:00000001FF\n", true, {7, 7, 7, 7, 7, "old", 0xFFFF, 7}},
        {"class line first", "class=26119\nbootloader=3\n", true, {7, 7, 7, 7, 7, "old", 0xFFFF, 7}},
        {"blank before =", "bootloader=3\nbootloader version =0\n", true, {7, 7, 7, 7, 7, "old", 3, 7}},
        {"empty print fails after platform",
         "bootloader=3\nbootloader version=0\nclass=26119\nversionH=2\nversionL=2\nplatform=12\nprint=\ndate=x\n",
         true,
         {26119, 2, 2, 12, 7, "old", 3, 0}},
        {"three lines only", "bootloader=2\nbootloader version=1\nclass=5\n", true, {5, 7, 7, 7, 7, "old", 2, 1}},
        {"byte-order mark",
         "\xEF\xBB\xBF" + std::string(Image4Header),
         false,
         {26119, 2, 2, 12, 18, "09.05.2018 10:18:42", 0xFFFF, 0}},
    };
    for (const auto& c : cases) {
        std::istringstream source(c.Text);
        TBl3FileHeader header = Sevens();
        bool raised = false;
        try {
            // The result is looked at when nothing was raised. An exception of another type is not
            // caught here and fails the test.
            EXPECT_TRUE(ReadBl3FileHeader(source, header));
        } catch (const EConvertError&) {
            raised = true;
        }
        EXPECT_EQ(raised, c.Raises) << c.Name;
        EXPECT_EQ(header, c.Expected) << c.Name;
    }
}

// ---------------------------------------------------------------- image store

class ImageStore : public ::testing::Test
{
protected:
    // Runs even when a test ends early. The hook is global and a test's lambda holds references to
    // its locals, so a hook left set would be called with dead references by a later test.
    void TearDown() override { FirmwareFileRead = nullptr; }
    std::string File(const std::string& sText) { return FFiles.Add(sText); }
    TTempFiles FFiles;
};

TEST_F(ImageStore, BuiltInQueries)
{
    // Entry 0 is a filler so that the image number is the index.
    const int lastLines[] = {0, 591, 592, 602, 605, 614};
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(GetImageLastLine(n), lastLines[n]) << n;
    EXPECT_EQ(GetImageLastLine(6), 0);
    EXPECT_EQ(GetImageLastLine(-1), 0);
    // The record for an unknown image: 0xFFFF for class, platform and print, where 0 can be a real
    // code, and 0 for the versions.
    EXPECT_EQ(GetImageHeader(-1), (TBl3FileHeader{0xFFFF, 0, 0, 0xFFFF, 0xFFFF, "", 0, 0}));
    EXPECT_EQ(GetImageHeader(4).kvt_print, 18);
    EXPECT_EQ(GetImageHeader(4).kvt_bl, 3);
    EXPECT_EQ(GetImageLine(4, 52).substr(0, 9), ":4003DF00");
    EXPECT_EQ(GetImageLine(4, 605), ":00000001FF");
    EXPECT_EQ(GetImageLastLine(4), 605);
    // The last line's number is itself valid, so 605 reads and 606 throws. An unknown image does
    // not throw but gives an empty line.
    EXPECT_THROW(GetImageLine(4, 606), std::out_of_range);
    EXPECT_EQ(GetImageLine(-1, 0), "");
    TBl3FileHeader h;
    // Starts at 5 so that the 0 below proves the call writes its outputs even when it returns
    // false.
    int last = 5;
    std::string_view text;
    EXPECT_FALSE(ImageAccess(1, 3, 0, h, last, text));
    EXPECT_EQ(last, 0);
    EXPECT_EQ(h.kvt_class, 0xFFFF);
    // A file image is a run's own: the store has none.
    EXPECT_FALSE(ImageAccess(0, iqLastLine, 0, h, last, text));
    EXPECT_EQ(GetImageHeader(0).kvt_class, 0xFFFF);
}

TEST_F(ImageStore, BuiltInHeaders)
{
    // Images 4 and 5 agree in class, version and platform and differ in print and date, so those
    // fields do not pick one image; the print is needed as well.
    const TBl3FileHeader expected[] = {
        {26119, 1, 6, 1, 2, "08.12.2009 07:40:08", 2, 0},   {26119, 1, 12, 4, 6, "06.05.2010 17:36:40", 2, 0},
        {26119, 1, 44, 4, 10, "18.08.2015 10:42:20", 2, 1}, {26119, 2, 2, 12, 18, "09.05.2018 10:18:42", 3, 0},
        {26119, 2, 2, 12, 30, "09.05.2018 10:18:48", 3, 0},
    };
    EXPECT_EQ(BuiltInImageCount(), 5);
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(GetImageHeader(n), expected[n - 1]) << n;
}

// The address field of every data line of the built-in images, by line index.
std::vector<uint16_t> ExpectedAddresses(int iImage)
{
    std::vector<uint16_t> a;
    // Both ends are included. Counting in int keeps the step past the end from wrapping; the cast
    // to 16 bits comes when the address is stored.
    auto run = [&a](int from, int to, int step) {
        for (int v = from; v <= to; v += step)
            a.push_back(static_cast<uint16_t>(v));
    };
    switch (iImage) {
    case 1:
        // 0x2800 to 0xBB00 in steps of 0x40 are 589 lines, and the two after them make the 591
        // that GetImageLastLine(1) reports. The end-of-file record then sits at index 591.
        run(0x2800, 0xBB00, 0x40);
        a.insert(a.end(), {0xF780, 0xF7C0});
        break;
    case 2:
        run(0x4400, 0xD740, 0x40);
        a.insert(a.end(), {0xF780, 0xF7C0});
        break;
    case 3:
        run(0x4400, 0xD9C0, 0x40);
        a.insert(a.end(), {0xF600, 0xF7C0});
        break;
    case 4:
        // From here the address goes up by 1 although each line still carries 64 bytes, so it
        // counts blocks of 64. 0x0128 * 64 is 0x4A00 and 0x0400 * 64 is 0x10000, the starts of
        // segments 6 and 7 in the memory map of platform 12. This way 16 bits reach beyond 64 KB.
        run(0x0128, 0x015A, 1);
        a.insert(a.end(), {0x03D8, 0x03DF});
        run(0x0400, 0x0627, 1);
        break;
    case 5:
        run(0x0128, 0x015A, 1);
        a.insert(a.end(), {0x03D8, 0x03DF});
        run(0x0400, 0x0630, 1);
        break;
    }
    return a;
}

// Holds for real firmware files dropped into catalogue/images/ as well.
TEST_F(ImageStore, BuiltInImagesFollowTheirFraming)
{
    for (int n = 1; n <= 5; ++n) {
        const std::vector<uint16_t> addresses = ExpectedAddresses(n);
        const int last = GetImageLastLine(n);
        // Must be an ASSERT: the loop indexes addresses up to last, and a longer image would read
        // past its end.
        ASSERT_EQ(last, static_cast<int>(addresses.size())) << n;
        for (int i = 0; i < last; ++i) {
            std::string_view line = GetImageLine(n, i);
            THexRecord record{};
            // A colon and two digits for each of 69 bytes: count, two address bytes, type, 64 data
            // bytes and checksum. 1 + 2 * 69 is 139.
            ASSERT_EQ(line.size(), 139u) << n << ":" << i;
            ASSERT_TRUE(ParseHexLine(line, record)) << n << ":" << i;  // upper case, valid checksum
            EXPECT_EQ(record[0], 64) << n << ":" << i;
            EXPECT_EQ(record[3], 0) << n << ":" << i;
            EXPECT_EQ(HexRecordAddress(record), addresses[i]) << n << ":" << i;
            EXPECT_EQ(HexRecordAddress(record) == 0x03DF, (n >= 4 && i == 52)) << n << ":" << i;
        }
        EXPECT_EQ(GetImageLine(n, last), ":00000001FF") << n;
    }
}

// A firmware file read whole as a value, and a run's source made of it:
// image 0 the file's, 1 to 5 the built-in ones. A file that fails gives no
// image, with the file's name and the reason.
TEST_F(ImageStore, AFileIsReadWholeIntoARunsSource)
{
    const std::string hexA(GetImageLine(4, 0));
    const std::string hexB(GetImageLine(4, 1));
    // The "; note=comment" line sits between two data lines because every line with "=" is left
    // out of Lines, not just the header's. The CRs must be gone too, as the lines are compared
    // with the built-in ones.
    std::string good = File(std::string(Image4Header) + hexA + "\r\n; note=comment\r\n" + hexB + "\r\n:00000001FF\r\n");
    std::string headerOnly = File(Image4Header);
    std::string badClass = File("bootloader=3\nbootloader version=1\nclass=abc\n" + hexA + "\n");
    // The end-of-file record follows the header directly, so this file has no data; it serves to
    // read a header by itself.
    std::string otherHeader = File(
        "bootloader=2\nbootloader version=1\nclass=26000\nversionH=9\nversionL=9\n"
        "platform=4\nprint=10\ndate=B\n:00000001FF\n");

    // The file's header, its lines without "=", the hash of its bytes.
    std::shared_ptr<const TFileImage> image;
    // An ASSERT, because a throw would leave the pointer empty and the next lines dereference it.
    ASSERT_NO_THROW(image = ReadFileImage(good));
    EXPECT_EQ(image->Header, GetImageHeader(4));
    EXPECT_EQ(image->Lines, (std::vector<std::string>{hexA, hexB, ":00000001FF"}));
    // SHA-256 is 32 bytes, written as 64 hex digits.
    EXPECT_EQ(image->Sha256.size(), 64u);

    const TImageSource file(image);
    EXPECT_TRUE(file.FileRun());
    EXPECT_EQ(file.Header(0), GetImageHeader(4));
    EXPECT_EQ(file.LastLine(0), 2);
    EXPECT_EQ(file.Line(0, 1), hexB);
    EXPECT_EQ(file.Line(5, 0), GetImageLine(5, 0));
    EXPECT_THROW(file.Line(0, 3), std::out_of_range);
    const TImageSource builtIn;
    EXPECT_FALSE(builtIn.FileRun());
    // Without a file, image 0 ends at -1, so a loop from 0 up to and including LastLine does
    // nothing. GetImageLastLine gives 0 for a number it does not know, which must not be mistaken
    // for this.
    EXPECT_EQ(builtIn.LastLine(0), -1);
    EXPECT_THROW(builtIn.Line(0, 0), std::out_of_range);
    EXPECT_EQ(builtIn.LastLine(4), 605);

    // The header alone.
    EXPECT_EQ(ReadFileImageHeader(otherHeader).kvt_class, 26000);

    // Header not readable: raised with the file's name.
    try {
        ReadFileImage(badClass);
        ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
        // The message gains the file's name while the type stays EConvertError, so a caller that
        // catches the conversion error also learns which file it was.
        EXPECT_NE(std::string(e.what()).find(badClass), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("'abc' is not a valid integer value"), std::string::npos) << e.what();
    }
    // A header and no image: refused as well; the header alone reads.
    EXPECT_THROW(ReadFileImage(headerOnly), EFirmwareFileError);
    // Reading just the header does not look for image lines, so it accepts a file that
    // ReadFileImage refuses. A header that cannot be converted is refused by both.
    EXPECT_NO_THROW(ReadFileImageHeader(headerOnly));
    EXPECT_THROW(ReadFileImageHeader(badClass), EConvertError);
    EXPECT_THROW(ReadFileImageHeader(::testing::TempDir() + "kvt500-missing.txt"), EInOutError);
}

// A firmware file replaced by another while it is loaded: the image is the
// one file that was read and checked, header and lines, never a mix.
TEST_F(ImageStore, AFileReplacedWhileItIsLoadedGivesTheFileThatWasRead)
{
    std::vector<std::string> lines;
    for (int i = 0; i <= GetImageLastLine(4); ++i)
        lines.emplace_back(GetImageLine(4, i));
    auto fileOf = [&](const std::string& sVersionL, size_t nDataLines) {
        std::string text = std::string(Image4Header);
        // 10 is the length of "versionL=2". The two files must differ in header and in length, or
        // a mix of them could not be seen: 10 data lines with version 2 give 11 lines, 20 with
        // version 3 give 21.
        text.replace(text.find("versionL=2"), 10, "versionL=" + sVersionL);
        for (size_t i = 0; i < nDataLines; ++i)
            text += lines[i] + "\r\n";
        return text + ":00000001FF\r\n";
    };
    const std::string first = File(fileOf("2", 10));
    const std::string second = File(fileOf("3", 20));
    int reads = 0;
    FirmwareFileRead = [&](const std::string& sName) {
        ++reads;
        // The rename puts the second file under the first one's name, so reading again by name
        // would yield version 3 and 21 lines. It can work once, since the second file is gone
        // afterwards.
        if (sName == first)
            std::filesystem::rename(second, first);  // what an update of the file on a share does
    };
    const std::shared_ptr<const TFileImage> image = ReadFileImage(first);
    // Cleared before the checks, because the lambda refers to locals of this test; TearDown does
    // the same if ReadFileImage throws.
    FirmwareFileRead = nullptr;
    EXPECT_EQ(reads, 1) << "the file is read once";
    EXPECT_EQ(image->Header.kvt_verL, 2) << "the header of the file that was read";
    EXPECT_EQ(image->Lines.size(), 11u) << "and its lines";
}

TEST_F(ImageStore, BadFilesAreRefusedWholeWithTheirReason)
{
    std::vector<std::string> data;
    for (int i = 0; i < 9; ++i)
        data.emplace_back(GetImageLine(5, i));
    auto image = [&](std::vector<std::string> lines) {
        std::string text = Image4Header;
        for (const auto& l : lines)
            text += l + "\n";
        return File(text);
    };
    std::vector<std::string> badDigit = data;
    // G is no hex digit. These lines also lack an end-of-file record, but the first bad line is
    // the one reported.
    badDigit[7][20] = 'G';
    std::string binary;
    for (int i = 0; i < 5000; ++i)
        binary.push_back(static_cast<char>(i * 37));
    // The process number keeps test programs running side by side from using, or removing, each
    // other's folder.
    const std::string dir = ::testing::TempDir() + "kvt500-folder-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    struct TRow {
        std::string Path;
        std::string Reason;
    };
    // Each row breaks one rule and keeps those checked before it. The header cut at 40 characters
    // has lines of 14 and 22 and then "clas", which has no value, hence the empty text in the
    // message. The 16-byte record has a correct checksum (0x10 + 0x78 + 0x78 is 0x100), so its
    // length is what refuses it. The same goes for the record without data. An empty line between
    // records is refused, not skipped.
    const TRow rows[] = {
        {::testing::TempDir() + "kvt500-missing.txt", "no such file"},
        {dir, "is a folder, not a firmware file"},
        {File(""), "is empty"},
        {File(binary), "has no valid header: line 2 should read bootloader version= and a number"},
        {File(std::string(Image4Header).substr(0, 40)),
         "has no valid header: line 3 should read class= and a number: '' is not a valid integer value"},
        {image({}), "has no image lines after its header"},
        {image(badDigit), "line 7 (file line 16) is not an Intel HEX record"},
        {image({":10000000000102030405060708090A0B0C0D0E0F78", ":00000001FF"}),
         "line 0 (file line 9) is a data record of 16 bytes"},
        {image({data[0], ":00000001ff"}), "line 1 (file line 10) is not an Intel HEX record"},
        {image({data[0], data[1]}), "line 1 (file line 10) is not the end-of-file record"},
        {image({data[0], ":00000001FE"}), "line 1 (file line 10) has a wrong checksum"},
        {image({data[0], ":0000000001FF"}), "line 1 (file line 10) is longer or shorter than its byte count says"},
        {image({":020000040001F9", ":00000001FF"}), "holds no data record"},
        {image({data[0], std::string(2000, '7'), ":00000001FF"}), "line 10 is longer than any line"},
        {image({data[0], "", ":00000001FF"}), "line 1 (file line 10) is not an Intel HEX record"},
    };
    for (const auto& r : rows) {
        try {
            ReadFileImage(r.Path);
            ADD_FAILURE() << r.Path << " was loaded";
        } catch (const std::runtime_error& e) {
            // The rows raise different exception types; runtime_error is the base that catches
            // them here, and each message must carry the path along with the reason.
            const std::string what = e.what();
            EXPECT_NE(what.find(r.Reason), std::string::npos) << what;
            EXPECT_NE(what.find(r.Path), std::string::npos) << what;
        }
    }
    std::filesystem::remove_all(dir);

    // The good file of the same lines loads; a byte-order mark is part of
    // line 1, so its bootloader generation is unknown.
    data.push_back(":00000001FF");
    // Nine data lines and the end-of-file record make ten, which shows that the rows above failed
    // for their changes and not for the lines they share.
    EXPECT_EQ(ReadFileImage(image(data))->Lines.size(), 10u);
    EXPECT_EQ(
        ReadFileImage(File("\xEF\xBB\xBF" + std::string(Image4Header) + data[0] + "\n:00000001FF\n"))->Header.kvt_bl,
        0xFFFF);
}

// ---------------------------------------------------------------- device tables

TEST(DeviceTables, NamesAndChecksAtTheirEdges)
{
    // An unknown code is "?" by name and 0xFFFF by check, while a known one is returned unchanged.
    // Platform 0 and print 0 are real codes although class 0 is not, so test against 0xFFFF, not
    // against zero. Platform 0xFFFE is real too, right beside the mark for unknown.
    EXPECT_EQ(ClassName(26125), "?");
    EXPECT_EQ(CheckClass(26125), 0xFFFF);
    EXPECT_EQ(CheckClass(0xC802), 0xC802);
    EXPECT_EQ(ClassName(0xC801), "BL2");
    EXPECT_EQ(ClassName(26119), "KVT500");
    EXPECT_EQ(ClassName(26000), "Prototype");
    EXPECT_EQ(ClassName(26122), "SD CARD");
    EXPECT_EQ(CheckPlatform(0xFFFE), 0xFFFE);
    EXPECT_EQ(PlatformName(0xFFFE), "F1611 C-SP");
    EXPECT_EQ(CheckPlatform(18), 0xFFFF);
    EXPECT_EQ(CheckPlatform(0xFFFD), 0xFFFF);
    EXPECT_EQ(PlatformName(0), "F1612 A");
    EXPECT_EQ(PrintName(0), "A0");
    EXPECT_EQ(ClassName(0), "?");
    EXPECT_EQ(CheckClass(0), 0xFFFF);
    EXPECT_EQ(CheckPrint(30), 30);
    EXPECT_EQ(CheckPrint(31), 0xFFFF);
    EXPECT_EQ(PrintName(30), "A9d");
    for (auto check : {CheckClass, CheckPlatform, CheckPrint})
        EXPECT_EQ(check(0xFFFF), 0xFFFF);
    for (auto name : {ClassName, PlatformName, PrintName})
        EXPECT_EQ(name(0xFFFF), "?");
}

TEST(DeviceTables, ModelNamesAreShortAndDistinct)
{
    std::set<std::string> classNames;
    int known = 0;
    // The counter is an int because a 16-bit one would wrap from 0xFFFF to 0 and the loop would
    // not end.
    for (int code = 0; code <= 0xFFFF; ++code) {
        std::string name = ClassName(static_cast<uint16_t>(code));
        if (name == "?")
            continue;
        ++known;
        // insert reports false for a name already in the set, so two codes with one name fail
        // here, and the message shows the name.
        EXPECT_TRUE(classNames.insert(name).second) << name;
        if (code >= 26113 && code <= 26152) {
            EXPECT_LE(name.size(), 8u) << code;
        }
        EXPECT_EQ(CheckClass(CheckClass(static_cast<uint16_t>(code))), code);
    }
    // The exact count catches a row lost from or added to the table; adding a class means raising
    // it.
    EXPECT_EQ(known, 43);
    int platforms = 0;
    int prints = 0;
    for (int code = 0; code <= 0xFFFF; ++code) {
        platforms += CheckPlatform(static_cast<uint16_t>(code)) != 0xFFFF;
        prints += CheckPrint(static_cast<uint16_t>(code)) != 0xFFFF;
    }
    EXPECT_EQ(platforms, 19);
    EXPECT_EQ(prints, 31);
    // Prints of one family share the start of their names, so the part in brackets has to tell
    // them apart; a set smaller than three means two look the same to the user.
    std::set<std::string> a9{PrintName(24), PrintName(25), PrintName(29)};
    std::set<std::string> a10{PrintName(26), PrintName(27), PrintName(28)};
    EXPECT_EQ(a9.size(), 3u);
    EXPECT_EQ(a10.size(), 3u);
    EXPECT_EQ(PrintName(24).rfind("A9 (", 0), 0u);
    EXPECT_EQ(PrintName(28).rfind("A10 (", 0), 0u);
    EXPECT_EQ(PrintName(12).rfind("A7/A8 (", 0), 0u);
}

// ---------------------------------------------------------------- memory maps

TEST(MemoryMaps, Table)
{
    using S = TMemorySegment;
    const S n{};
    struct TRow {
        uint16_t Platform;
        // The array starts at 0 and the map at 1: Segs[0] is segment 1.
        S Segs[7];
    };
    // First and Last are both part of the segment. Segments may overlap: on platform 14 segment 3
    // (0x5C00 to 0x7FFF) lies inside segment 6, so their sizes cannot simply be added up. Unknown
    // codes such as 18 give a map with no segment used.
    const TRow rows[] = {
        {12,
         {{true, 0x1800, 0x187F},
          {true, 0x4400, 0x45FF},
          {true, 0x4600, 0x47FF},
          n,
          n,
          {true, 0x4A00, 0xF7FF},
          {true, 0x10000, 0x243FF}}},
        {0, {n, {true, 0x1000, 0x107F}, {true, 0x1080, 0x10FF}, n, n, {true, 0x2500, 0xF7FF}, n}},
        {3, {n, {true, 0x1000, 0x107F}, {true, 0x1080, 0x10FF}, n, n, {true, 0x8000, 0xF7FF}, n}},
        {6,
         {{true, 0x1000, 0x107F},
          {true, 0x1080, 0x10FF},
          {true, 0x4200, 0x43FF},
          {true, 0x4000, 0x41FF},
          {true, 0x4400, 0x45FF},
          {true, 0x4600, 0xF7FF},
          n}},
        {0xFFFE,
         {{true, 0x1000, 0x107F},
          {true, 0x1080, 0x10FF},
          {true, 0x4200, 0x43FF},
          {true, 0x4000, 0x41FF},
          {true, 0x4400, 0x45FF},
          {true, 0x4000, 0xF7FF},
          n}},
        {14,
         {{true, 0x1800, 0x187F}, n, {true, 0x5C00, 0x7FFF}, n, n, {true, 0x5C00, 0xF7FF}, {true, 0x10000, 0x45BFF}}},
        {8,
         {{true, 0x1900, 0x197F},
          {true, 0x1880, 0x18FF},
          {true, 0x1800, 0x187F},
          n,
          n,
          {true, 0x4400, 0xF7FF},
          {true, 0x10000, 0x243FF}}},
        {18, {n, n, n, n, n, n, n}},
        {0xFFFF, {n, n, n, n, n, n, n}},
    };
    for (const auto& row : rows) {
        TMemoryMap map;
        // Platform 2 is loaded first to leave segments behind. If GetMemoryMap filled in just the
        // used ones, the empty maps of 18 and 0xFFFF would still show them.
        GetMemoryMap(2, map);  // whatever was there before must go
        GetMemoryMap(row.Platform, map);
        for (int s = 1; s <= 7; ++s)
            EXPECT_EQ(map[s], row.Segs[s - 1]) << row.Platform << " segment " << s;
    }
}

TEST(MemoryMaps, PropertiesOverAllPlatforms)
{
    for (int code = 0; code <= 0xFFFF; ++code) {
        TMemoryMap map;
        GetMemoryMap(static_cast<uint16_t>(code), map);
        const bool known = CheckPlatform(static_cast<uint16_t>(code)) != 0xFFFF;
        // Segment 6 is used exactly for the known platforms, so it tells whether a map was found
        // at all.
        EXPECT_EQ(map[6].Used, known) << code;
        if (!known)
            continue;
        // Segment 6 ends at 0xF7FF and segment 7, where there is one, starts at 0x10000. The
        // addresses from 0xF800 to 0xFFFF belong to neither, so the two must not be treated as one
        // run.
        EXPECT_EQ(map[6].Last, 0xF7FFu) << code;
        if (map[7].Used) {
            EXPECT_EQ(map[7].First, 0x10000u) << code;
        }
        EXPECT_EQ(map[1].Used, code != 0 && code != 3) << code;
        EXPECT_EQ(map[5].Used, code == 6 || code == 9 || code == 0xFFFE) << code;
        if (code >= 12 && code <= 17) {
            // In blocks of 64 bytes, the unit that the line addresses of images 4 and 5 count in:
            // 0x1800 / 64 is 0x60. The division drops the remainder, so this fixes the block and
            // not the exact address.
            EXPECT_EQ(map[1].First / 64, 0x60u);
        }
    }
}

}  // namespace
