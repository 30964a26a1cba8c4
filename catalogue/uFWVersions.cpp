#include "catalogue/uFWVersions.h"

#include "catalogue/uFWImage.h"
#include "catalogue/uSha256.h"

#include "link/uHexRecord.h"
#include "link/uTextPath.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

extern const TEmbeddedImage uFW_KVT500_V1_06;
extern const TEmbeddedImage uFW_KVT500_V1_12_PF4_A5;
extern const TEmbeddedImage uFW_KVT500_V1_44_PF4_PR10_BL2_1;
extern const TEmbeddedImage uFW_KVT500_V2_02_PF12_PR18_BL3_0;
extern const TEmbeddedImage uFW_KVT500_V2_02_PF12_PR30_BL3_0;

// Header lines are "key=value" and hex records contain no "=", so this one character separates
// them. A blank line counts as an image line too, and CheckImageLines then refuses it.
bool IsImageLine(std::string_view sLine)
{
    return sLine.find('=') == std::string_view::npos;
}

// Optional hook, called with the file name after a file was read completely and found not empty,
// before its content is parsed.
std::function<void(const std::string&)> FirmwareFileRead;

namespace
{

// Must equal the number of entries in BuiltIn: ImageAccess checks image numbers against this
// constant and then indexes the table without a further check.
constexpr int ImageCount = 5;

struct TBuiltInImage {
    TBl3FileHeader Header;
    // Views into the embedded arrays, which live as long as the program, so no line is copied.
    std::vector<std::string_view> Lines;
};

// A built-in image goes through the same reader as a firmware file: the
// header from its first eight lines, the image lines being all lines
// without "=".
TBuiltInImage Unpack(const TEmbeddedImage& image)
{
    TBuiltInImage unpacked;
    std::string head;
    // The header reader wants a stream, so the lines are joined again with line ends. An image of
    // fewer than eight lines gives what it has.
    for (int i = 0; i < image.Count && i < 8; ++i)
        head.append(image.Lines[i]).push_back('\n');
    std::istringstream source(head);
    ReadBl3FileHeader(source, unpacked.Header);
    for (int i = 0; i < image.Count; ++i) {
        std::string_view line(image.Lines[i]);
        if (IsImageLine(line))
            unpacked.Lines.push_back(line);
    }
    return unpacked;
}

const std::vector<TBuiltInImage>& BuiltIn()
{
    // Position sets the number: the first entry is image 1, hence the iImage - 1 at the lookups.
    // The table is built on the first call, and threads that arrive meanwhile wait for it, as C++
    // guarantees for local statics.
    static const std::vector<TBuiltInImage> images = {
        Unpack(uFW_KVT500_V1_06),
        Unpack(uFW_KVT500_V1_12_PF4_A5),
        Unpack(uFW_KVT500_V1_44_PF4_PR10_BL2_1),
        Unpack(uFW_KVT500_V2_02_PF12_PR18_BL3_0),
        Unpack(uFW_KVT500_V2_02_PF12_PR30_BL3_0),
    };
    return images;
}

std::string Quoted(const std::string& sFileName)
{
    return "\"" + sFileName + "\"";
}

// Only a regular file can be a firmware file: a device would never end, a
// FIFO would block, a directory has no lines.
void RefuseWhatIsNoFirmwareFile(const std::string& sFileName)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path path = PathFromUtf8(sFileName);
    const fs::file_status status = fs::status(path, ec);
    // Tested before the error code, because a missing file can set that as well and deserves the
    // plainer message. Symbolic links are followed, so a link to a regular file passes.
    if (status.type() == fs::file_type::not_found)
        throw EInOutError("Cannot open file " + Quoted(sFileName) + ": no such file");
    if (ec)
        throw EInOutError("Cannot open file " + Quoted(sFileName) + ": " + ec.message());
    if (status.type() == fs::file_type::directory)
        throw EInOutError(Quoted(sFileName) + " is a folder, not a firmware file");
    if (status.type() != fs::file_type::regular)
        throw EInOutError(Quoted(sFileName) + " is not a regular file (a device, FIFO or socket), not a firmware file");
    const auto size = fs::file_size(path, ec);
    // The size means nothing when the call failed, so the error comes first. A file of exactly the
    // maximum size is accepted.
    if (ec)
        throw EInOutError("Cannot read file " + Quoted(sFileName) + ": " + ec.message());
    if (static_cast<long long>(size) > MaxFirmwareFileBytes)
        throw EInOutError("File " + Quoted(sFileName) + " is too large for a firmware file");
}

std::ifstream OpenFirmwareFile(const std::string& sFileName)
{
    RefuseWhatIsNoFirmwareFile(sFileName);
    // Opening a stream need not set errno. Clearing it first keeps an older, unrelated error out
    // of the message.
    errno = 0;
    std::ifstream file(PathFromUtf8(sFileName), std::ios::binary);
    if (!file.is_open()) {
        const std::string reason = errno != 0 ? std::strerror(errno) : "cannot be opened";
        throw EInOutError("Cannot open file " + Quoted(sFileName) + ": " + reason);
    }
    return file;
}

// The whole file through one open: the header and the lines that are checked
// are the ones that are programmed, even when the file is replaced meanwhile.
std::string ReadFirmwareText(const std::string& sFileName)
{
    std::string text;
    {
        // The inner block closes the file before the hook below runs.
        std::ifstream file = OpenFirmwareFile(sFileName);
        char buffer[65536];
        // The last, partly filled read reports failure but still delivers bytes, so the count is
        // asked too. For 100000 bytes the first read gives 65536, the second fails with 34464, and
        // the third gives none and ends the loop.
        while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
            text.append(buffer, static_cast<size_t>(file.gcount()));
            // It may have grown since its size was looked at.
            if (static_cast<long long>(text.size()) > MaxFirmwareFileBytes)
                throw EInOutError("File " + Quoted(sFileName) + " is too large for a firmware file");
        }
        if (file.bad())
            throw EInOutError("Read error in file " + Quoted(sFileName));
    }
    if (text.empty())
        throw EFirmwareFileError("Firmware file " + Quoted(sFileName) + " is empty");
    if (FirmwareFileRead)
        FirmwareFileRead(sFileName);
    return text;
}

void ReadHeader(const std::string& sText, const std::string& sFileName, TBl3FileHeader& header)
{
    std::istringstream source(sText);
    try {
        // The reader knows no file name, so its error is thrown again with the name in front and
        // the type unchanged.
        ReadBl3FileHeader(source, header);
    } catch (const EConvertError& e) {
        throw EConvertError("Firmware file " + Quoted(sFileName) + " has no valid header: " + e.what());
    }
}

// Two lists in step: entry i of Numbers belongs to entry i of Lines. Header lines are counted but
// not stored, so the numbers match what an editor shows.
struct TFileLines {
    std::vector<std::string> Lines;
    std::vector<int> Numbers;  // the file's own line number of each entry, from 1
};

// The image lines of the file: every line without "=", in file order.
TFileLines ReadImageLines(const std::string& sText, const std::string& sFileName)
{
    std::istringstream source(sText);
    TFileLines result;
    int number = 0;
    // Looking ahead keeps a final line end from producing an extra empty line, which would be
    // refused as a record.
    while (source.peek() != std::char_traits<char>::eof()) {
        std::string line = ReadTextLine(source);
        ++number;
        // Checked before header lines are skipped, so the limit holds for them as well.
        if (line.size() > MaxFirmwareLineChars)
            throw EFirmwareFileError("Firmware file " + Quoted(sFileName) + ": line " + std::to_string(number) +
                                     " is longer than any line of a firmware file");
        if (!IsImageLine(line))
            continue;
        result.Lines.push_back(std::move(line));
        result.Numbers.push_back(number);
    }
    return result;
}

}  // namespace

int BuiltInImageCount()
{
    return ImageCount;
}

bool ImageAccess(int iImage, int iQuery, int iLine, TBl3FileHeader& header, int& iLastLine, std::string_view& sText)
{
    header.kvt_class = UnknownCode;
    header.kvt_platform = UnknownCode;
    header.kvt_print = UnknownCode;
    iLastLine = 0;
    sText = {};
    if (iImage < 1 || iImage > ImageCount)
        return false;
    const TBuiltInImage& image = BuiltIn()[iImage - 1];
    switch (iQuery) {
    case iqHeader:
        header = image.Header;
        return true;
    case iqLastLine:
        iLastLine = static_cast<int>(image.Lines.size()) - 1;
        return true;
    case iqLineText:
        sText = image.Lines.at(static_cast<size_t>(iLine));
        return true;
    default:
        return false;
    }
}

TBl3FileHeader GetImageHeader(int iImage)
{
    TBl3FileHeader header;
    int last = 0;
    std::string_view text;
    ImageAccess(iImage, iqHeader, 0, header, last, text);
    return header;
}

int GetImageLastLine(int iImage)
{
    TBl3FileHeader header;
    int last = 0;
    std::string_view text;
    ImageAccess(iImage, iqLastLine, 0, header, last, text);
    return last;
}

// The view is not a copy. For a built-in image it stays valid; for image 0 it lasts until the
// store changes.
std::string_view GetImageLine(int iImage, int iLine)
{
    TBl3FileHeader header;
    int last = 0;
    std::string_view text;
    ImageAccess(iImage, iqLineText, iLine, header, last, text);
    return text;
}

// Why a line is no record: its form, its length, or only its checksum.
static std::string WhyNoRecord(const std::string& sLine)
{
    uint8_t digit = 0;
    // The shortest record has a colon and five bytes of two digits each (count, two for the
    // address, type, checksum), which makes 11 characters. Whole bytes after the colon always give
    // an odd length.
    bool digits = sLine.size() >= 11 && sLine[0] == ':' && sLine.size() % 2 == 1;
    for (size_t i = 1; digits && i < sLine.size(); ++i)
        digits = HexDigitValue(sLine[i], digit);
    if (!digits)
        return "is not an Intel HEX record in upper-case digits";
    uint8_t high = 0;
    uint8_t low = 0;
    HexDigitValue(sLine[1], high);
    HexDigitValue(sLine[2], low);
    // The count digits "40" mean 64 data bytes; with the five other bytes and the colon an Intel
    // HEX record then has 1 + 2 * 69 = 139 characters.
    if (sLine.size() != static_cast<size_t>(HexLineLength(high * 16 + low)))
        return "is longer or shorter than its byte count says";
    return "has a wrong checksum";
}

void CheckImageLines(const std::vector<std::string>& lines, const std::vector<int>& iFileLines,
                     const std::string& sFileName)
{
    auto fail = [&](size_t i, const std::string& sWhat) {
        std::string where = "line " + std::to_string(i);
        if (i < iFileLines.size())
            where += " (file line " + std::to_string(iFileLines[i]) + ")";
        throw EFirmwareFileError("Firmware file " + Quoted(sFileName) + ": " + where + " " + sWhat);
    };
    if (lines.empty())
        throw EFirmwareFileError("Firmware file " + Quoted(sFileName) + " has no image lines after its header");
    size_t dataLines = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        THexRecord record{};
        if (!ParseHexLine(lines[i], record))
            fail(i, WhyNoRecord(lines[i]));
        // Byte 3 of a record is its type and byte 0 its data count. Records of other types only
        // have to parse.
        if (record[3] == HexTypeData) {
            if (record[0] != HexMaxDataBytes)
                fail(i, "is a data record of " + std::to_string(record[0]) + " bytes; the logger takes " +
                            std::to_string(HexMaxDataBytes) + "-byte records only");
            ++dataLines;
        }
    }
    if (lines.back() != EndOfFileLine)
        fail(lines.size() - 1, "is not the end-of-file record " + std::string(EndOfFileLine));
    // An end-of-file record alone passes the checks above, yet leaves nothing to program.
    if (dataLines == 0)
        throw EFirmwareFileError("Firmware file " + Quoted(sFileName) + " holds no data record");
}

std::shared_ptr<const TFileImage> ReadFileImage(const std::string& sFileName)
{
    const std::string text = ReadFirmwareText(sFileName);
    auto image = std::make_shared<TFileImage>();
    ReadHeader(text, sFileName, image->Header);
    TFileLines lines = ReadImageLines(text, sFileName);
    CheckImageLines(lines.Lines, lines.Numbers, sFileName);
    image->Lines = std::move(lines.Lines);
    // The hash covers the whole text as read, header included, not just the image lines.
    image->Sha256 = Sha256Hex(text);
    return image;
}

TBl3FileHeader ReadFileImageHeader(const std::string& sFileName)
{
    TBl3FileHeader header;
    ReadHeader(ReadFirmwareText(sFileName), sFileName, header);
    return header;
}

TBl3FileHeader TImageSource::Header(int iImage) const
{
    if (iImage == 0)
        return FFile ? FFile->Header : TBl3FileHeader{};
    return GetImageHeader(iImage);
}

std::optional<uint16_t> NewestVersionFor(const TImageSource& images, uint16_t wClass)
{
    std::optional<uint16_t> newest;
    const int first = images.FileRun() ? 0 : 1;
    const int last = images.FileRun() ? 0 : BuiltInImageCount();
    for (int n = first; n <= last; ++n) {
        const TBl3FileHeader h = images.Header(n);
        const auto version = static_cast<uint16_t>((h.kvt_verH & 0xFF) << 8 | (h.kvt_verL & 0xFF));
        if (h.kvt_class == wClass && (!newest || version > *newest))
            newest = version;
    }
    return newest;
}

int TImageSource::LastLine(int iImage) const
{
    // With no file the result is -1, so a loop from 0 up to the last line does nothing.
    if (iImage == 0)
        return FFile ? static_cast<int>(FFile->Lines.size()) - 1 : -1;
    return GetImageLastLine(iImage);
}

std::string_view TImageSource::Line(int iImage, int iLine) const
{
    if (iImage == 0) {
        // Matches what at() throws for a bad index, so callers have one exception type to handle.
        if (!FFile)
            throw std::out_of_range("no file image");
        return FFile->Lines.at(static_cast<size_t>(iLine));
    }
    return GetImageLine(iImage, iLine);
}

std::string ImageAsFlash(int iImage)
{
    // Keyed by address, so the lines come out in ascending order whatever their order in the
    // image, and of two records for one address the later wins.
    std::map<uint16_t, std::string> lines;
    const int last = GetImageLastLine(iImage);
    // Stops before the last line, the end-of-file record, which is appended once at the end.
    // Without any image lines the result is just that record.
    for (int i = 0; i < last; ++i) {
        THexRecord r{};
        const std::string line(GetImageLine(iImage, i));
        if (ParseHexLine(line, r) && r[0] == HexMaxDataBytes && r[3] == HexTypeData)
            lines[HexRecordAddress(r)] = line;
    }
    std::string text;
    for (const auto& [address, line] : lines)
        text += line + "\n";
    return text + EndOfFileLine + "\n";
}
