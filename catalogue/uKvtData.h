// Firmware header and file format, the naming tables of the device codes and
// the memory maps of the platforms.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>

struct TBl3FileHeader {
    uint16_t kvt_class = 0;
    uint16_t kvt_verH = 0;
    uint16_t kvt_verL = 0;
    uint16_t kvt_platform = 0;
    uint16_t kvt_print = 0;
    std::string kvt_date;
    uint16_t kvt_bl = 0;
    uint16_t kvt_bl_ver = 0;
    bool operator==(const TBl3FileHeader&) const = default;
};

// A number in a header that the integer conversion refuses; the message quotes it.
class EConvertError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The file could not be opened or read.
class EInOutError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A firmware file that is readable but no image the logger can take; the
// message names the file, the line and what is wrong with it.
class EFirmwareFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The value after the first "=" when the text before it is exactly sKey; else empty.
std::string HeaderValue(std::string_view sLine, std::string_view sKey);

// The integer conversion of the header: leading blanks, an optional sign, then
// decimal digits or hexadecimal digits after "$", "x" or "0x" (any case);
// nothing after the digits; within 32 bits. Raises EConvertError otherwise.
int32_t StrToInt(std::string_view sValue);

// One line of a firmware file: up to LF, without a CR before it; a lone CR is
// dropped. At the end of the file a line reads as empty. Raises EInOutError
// when the stream fails for another reason than its end.
std::string ReadTextLine(std::istream& source);

// Reads the eight header lines into header, field by field; a failing line
// raises and leaves the fields before it written.
bool ReadBl3FileHeader(std::istream& source, TBl3FileHeader& header);

// Device tables: a code without a row is named "?" and checked to 0xFFFF.
std::string ClassName(uint16_t wCode);
std::string PlatformName(uint16_t wCode);
std::string PrintName(uint16_t wCode);
uint16_t CheckClass(uint16_t wCode);
uint16_t CheckPlatform(uint16_t wCode);
uint16_t CheckPrint(uint16_t wCode);

constexpr uint16_t ClassKvt500 = 26119;
constexpr uint16_t ClassBl1 = 0xC800;
constexpr uint16_t ClassBl2 = 0xC801;
constexpr uint16_t ClassBl3 = 0xC802;
constexpr uint16_t UnknownCode = 0xFFFF;

struct TMemorySegment {
    bool Used = false;
    uint32_t First = 0;
    uint32_t Last = 0;
    bool operator==(const TMemorySegment&) const = default;
};

// Seven segments, numbered 1 to 7.
struct TMemoryMap {
    std::array<TMemorySegment, 7> Segments{};
    TMemorySegment& operator[](int nSegment) { return Segments.at(nSegment - 1); }
    const TMemorySegment& operator[](int nSegment) const { return Segments.at(nSegment - 1); }
};

void GetMemoryMap(uint16_t wPlatform, TMemoryMap& map);
