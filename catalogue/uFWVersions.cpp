#include "uFWVersions.h"

#include "uFWImage.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

extern const TEmbeddedImage uFW_KVT500_V1_06;
extern const TEmbeddedImage uFW_KVT500_V1_12_PF4_A5;
extern const TEmbeddedImage uFW_KVT500_V1_44_PF4_PR10_BL2_1;
extern const TEmbeddedImage uFW_KVT500_V2_02_PF12_PR18_BL3_0;
extern const TEmbeddedImage uFW_KVT500_V2_02_PF12_PR30_BL3_0;

TBl3FileHeader FileImageHeader;
std::vector<std::string> FileImageLines;

namespace
{

constexpr int ImageCount = 5;

struct TBuiltInImage {
    TBl3FileHeader Header;
    std::vector<std::string_view> Lines;
};

// A built-in image goes through the same reader as a firmware file: the
// header from its first eight lines, the image lines being all lines
// without "=".
TBuiltInImage Unpack(const TEmbeddedImage& image)
{
    TBuiltInImage unpacked;
    std::string head;
    for (int i = 0; i < image.Count && i < 8; ++i)
        head.append(image.Lines[i]).push_back('\n');
    std::istringstream source(head);
    ReadBl3FileHeader(source, unpacked.Header);
    for (int i = 0; i < image.Count; ++i) {
        std::string_view line(image.Lines[i]);
        if (line.find('=') == std::string_view::npos)
            unpacked.Lines.push_back(line);
    }
    return unpacked;
}

const std::vector<TBuiltInImage>& BuiltIn()
{
    static const std::vector<TBuiltInImage> images = {
        Unpack(uFW_KVT500_V1_06),
        Unpack(uFW_KVT500_V1_12_PF4_A5),
        Unpack(uFW_KVT500_V1_44_PF4_PR10_BL2_1),
        Unpack(uFW_KVT500_V2_02_PF12_PR18_BL3_0),
        Unpack(uFW_KVT500_V2_02_PF12_PR30_BL3_0),
    };
    return images;
}

std::ifstream OpenFirmwareFile(const std::string& sFileName)
{
    std::ifstream file(sFileName, std::ios::binary);
    if (!file.is_open())
        throw EInOutError("Cannot open file \"" + sFileName + "\"");
    return file;
}

// A firmware file is some 90 KB; anything near this limit is not one, and
// reading it whole would only cost memory.
void RefuseOversizedFile(const std::string& sFileName)
{
    std::ifstream file(sFileName, std::ios::binary | std::ios::ate);
    if (file.is_open() && static_cast<long long>(file.tellg()) > MaxFirmwareFileBytes)
        throw EInOutError("File \"" + sFileName + "\" is too large for a firmware file");
}

std::vector<std::string> ReadAllLines(const std::string& sFileName)
{
    std::ifstream file = OpenFirmwareFile(sFileName);
    std::vector<std::string> lines;
    lines.reserve(1024);
    while (file.peek() != std::char_traits<char>::eof())
        lines.push_back(ReadTextLine(file));
    if (file.bad())
        throw EInOutError("Read error in \"" + sFileName + "\"");
    return lines;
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
    if (iImage < 0 || iImage > ImageCount)
        return false;
    switch (iQuery) {
    case iqHeader:
        header = iImage == 0 ? FileImageHeader : BuiltIn()[iImage - 1].Header;
        return true;
    case iqLastLine:
        iLastLine = iImage == 0 ? static_cast<int>(FileImageLines.size()) - 1
                                : static_cast<int>(BuiltIn()[iImage - 1].Lines.size()) - 1;
        return true;
    case iqLineText:
        if (iImage == 0)
            sText = FileImageLines.at(static_cast<size_t>(iLine));
        else
            sText = BuiltIn()[iImage - 1].Lines.at(static_cast<size_t>(iLine));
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

int GetSelectedLastLine()
{
    return GetImageLastLine(SelectedImage.load());
}

std::string_view GetSelectedLine(int iLine)
{
    TBl3FileHeader header;
    int last = 0;
    std::string_view text;
    ImageAccess(SelectedImage.load(), iqLineText, iLine, header, last, text);
    return text;
}

bool LoadFileImage(const std::string& sFileName)
{
    SelectedImage = -1;
    if (sFileName.empty())
        return true;
    FileImageLines.clear();
    RefuseOversizedFile(sFileName);
    try {
        std::ifstream file = OpenFirmwareFile(sFileName);
        ReadBl3FileHeader(file, FileImageHeader);
    } catch (const EConvertError&) {
        return false;
    } catch (const EInOutError&) {
        return false;
    }
    std::vector<std::string> lines = ReadAllLines(sFileName);
    std::erase_if(lines, [](const std::string& sLine) { return sLine.find('=') != std::string::npos; });
    FileImageLines = std::move(lines);
    SelectedImage = 0;
    return true;
}

void LoadFileImageHeader(const std::string& sFileName)
{
    RefuseOversizedFile(sFileName);
    std::ifstream file = OpenFirmwareFile(sFileName);
    ReadBl3FileHeader(file, FileImageHeader);
    SelectedImage = 0;
}

void ResetImageStore()
{
    SelectedImage = -1;
    FileImageHeader = TBl3FileHeader{};
    FileImageLines.clear();
}
