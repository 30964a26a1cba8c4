// The image store: five built-in images, addressed by number (1 to 5, oldest
// first), and the firmware-file reader that makes a run's file image (0).
// A run's images are a value of its own (TImageSource); nothing of a file
// is kept process-wide.
#pragma once

#include "catalogue/uKvtData.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A firmware file's image as one value: its header and its image lines, read
// and checked whole. Never changed once made, so a run may hold it while the
// store loads the next file.
struct TFileImage {
    TBl3FileHeader Header;
    std::vector<std::string> Lines;
    std::string Sha256;  // of the file's bytes as they were read
};

// What one run may write: the built-in images (1 to 5) and, for a file run,
// its file image (0). A value each run gets at its start; the worker reads
// nothing else, so no later file operation of the store reaches a run.
class TImageSource
{
public:
    TImageSource() = default;  // the built-in images
    explicit TImageSource(std::shared_ptr<const TFileImage> pFile) : FFile(std::move(pFile)) {}
    bool FileRun() const { return FFile != nullptr; }
    // As ImageAccess answers them, with image 0 this source's file image.
    TBl3FileHeader Header(int iImage) const;
    int LastLine(int iImage) const;
    std::string_view Line(int iImage, int iLine) const;  // raises std::out_of_range outside 0..last

private:
    std::shared_ptr<const TFileImage> FFile;
};

// The version word (major high, minor low) of the newest image the source
// could write to a logger whose application has class wClass: the file's
// when the source is a file, else the newest built-in one of that class;
// empty when none has it.
std::optional<uint16_t> NewestVersionFor(const TImageSource& images, uint16_t wClass);

// Firmware files beyond this size are refused before they are read: the
// largest image of the logger's flash is some 200 KB as text.
constexpr long long MaxFirmwareFileBytes = 4ll * 1024 * 1024;
// No line of a firmware file is longer: a data line has 139 characters, and
// the date of the header is a short free text.
constexpr size_t MaxFirmwareLineChars = 1024;

int BuiltInImageCount();

// A line of a firmware file is an image line when it is no header line
// ("key=value"): the reader takes every such line, in order.
bool IsImageLine(std::string_view sLine);

enum TImageQuery { iqHeader = 0, iqLastLine = 1, iqLineText = 2 };

// The one access routine behind the queries of the built-in images (1 to
// 5); false for any other number. Line texts are views into the program's
// own data, valid for as long as it runs.
bool ImageAccess(int iImage, int iQuery, int iLine, TBl3FileHeader& header, int& iLastLine, std::string_view& sText);

TBl3FileHeader GetImageHeader(int iImage);
int GetImageLastLine(int iImage);
std::string_view GetImageLine(int iImage, int iLine);  // raises std::out_of_range outside 0..last

// A firmware file's image, read once and checked whole, as a value: only a
// regular file within the size limit, a readable header, and image lines
// that are all Intel HEX records, with 64-byte data records, at least one of
// them, and the end-of-file record last. Raises EInOutError, EConvertError
// or EFirmwareFileError, each naming the file; a file that failed gives no
// image, so that no run can use it or fall back to the built-in images
// unnoticed.
std::shared_ptr<const TFileImage> ReadFileImage(const std::string& sFileName);
// Only the header of a firmware file; raises when the file cannot be read or
// its header is not valid.
TBl3FileHeader ReadFileImageHeader(const std::string& sFileName);

// The checks of ReadFileImage on the image lines of a file (the lines
// without "="); iFileLines[i] is the file's own line number of line i.
// Raises EFirmwareFileError.
void CheckImageLines(const std::vector<std::string>& lines, const std::vector<int>& iFileLines,
                     const std::string& sFileName);

// What a logger's flash holds after image iImage was written: its data lines
// ordered by address field, one a line, then the end-of-file record; in the
// form of the simulator's FlashAsHex, so that the two compare as text.
std::string ImageAsFlash(int iImage);

// Called once a firmware file's text has been read, before any of it is
// looked at; for tests, which change the file there.
extern std::function<void(const std::string&)> FirmwareFileRead;
