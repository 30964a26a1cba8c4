#include "catalogue/uKvtData.h"

#include <cstdint>
#include <limits>

// ---------------------------------------------------------------- header

std::string HeaderValue(std::string_view sLine, std::string_view sKey)
{
    size_t eq = sLine.find('=');
    // Neither side is trimmed, so "class =5" doesn't match the key "class". A wrong key, a missing
    // "=" and an empty value all look alike to the caller: an empty string.
    if (eq == std::string_view::npos || sLine.substr(0, eq) != sKey)
        return {};
    return std::string(sLine.substr(eq + 1));
}

namespace
{

[[noreturn]] void ConversionFailed(std::string_view sValue)
{
    throw EConvertError("'" + std::string(sValue) + "' is not a valid integer value");
}

// Gives -1 for a character that is no digit in this base. Letters count in base 16 only, so "1A"
// without a prefix is refused.
int DigitValue(char ch, int nBase)
{
    int v = -1;
    if (ch >= '0' && ch <= '9')
        v = ch - '0';
    else if (nBase == 16 && ch >= 'a' && ch <= 'f')
        v = ch - 'a' + 10;
    else if (nBase == 16 && ch >= 'A' && ch <= 'F')
        v = ch - 'A' + 10;
    return v < nBase ? v : -1;
}

}  // namespace

int32_t StrToInt(std::string_view sValue)
{
    size_t i = 0;
    // Skips spaces only; a tab stays and fails later as a non-digit.
    while (i < sValue.size() && sValue[i] == ' ')
        ++i;
    bool negative = false;
    if (i < sValue.size() && (sValue[i] == '+' || sValue[i] == '-'))
        negative = sValue[i++] == '-';
    int base = 10;
    // The prefix is looked for after the sign, so "-$10" is -16. A lone "0" falls through both
    // tests and is read as decimal.
    if (i < sValue.size() && (sValue[i] == '$' || sValue[i] == 'x' || sValue[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < sValue.size() && sValue[i] == '0' && (sValue[i + 1] == 'x' || sValue[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Catches input with no digits at all: empty, only blanks, only a sign, or a bare prefix such
    // as "0x". Without it these would read as 0.
    if (i == sValue.size())
        ConversionFailed(sValue);
    // Decimal must fit a signed 32-bit value; hexadecimal may use all 32 bits.
    const uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    uint64_t value = 0;
    // The limit is tested after every digit, so value is at most 0xFFFFFFFF before the next
    // multiplication and the 64-bit product cannot wrap, however long the input.
    for (; i < sValue.size(); ++i) {
        int digit = DigitValue(sValue[i], base);
        if (digit < 0)
            ConversionFailed(sValue);
        value = value * base + static_cast<uint64_t>(digit);
        if (value > limit)
            ConversionFailed(sValue);
    }
    // The sign is applied in unsigned arithmetic, because negating the lowest int32_t would
    // overflow. "-2147483648" gives 0x80000000, which negates to itself and reads as the minimum;
    // "$FFFFFFFF" becomes -1.
    auto bits = static_cast<uint32_t>(value);
    if (negative)
        bits = 0u - bits;
    return static_cast<int32_t>(bits);
}

std::string ReadTextLine(std::istream& source)
{
    std::string line;
    // Characters come straight from the buffer, which doesn't touch the stream's state; that is
    // why the end of the file has to be recorded by hand below.
    std::streambuf* buf = source.rdbuf();
    if (!source.good() || buf == nullptr)
        return line;
    for (;;) {
        int ch = buf->sbumpc();
        if (ch == std::char_traits<char>::eof()) {
            // A last line without LF is still returned with its text. The next call then finds the
            // stream no longer good and returns an empty line.
            source.setstate(std::ios::eofbit);
            break;
        }
        if (ch == '\n')
            break;
        if (ch == '\r') {
            // CR LF ends the line; a lone CR is dropped.
            if (buf->sgetc() == '\n') {
                // The LF was only peeked at; left in the buffer, it would read as an extra empty
                // line and shift every header field after it.
                buf->sbumpc();
                break;
            }
            continue;
        }
        line += static_cast<char>(ch);
    }
    if (source.bad())
        throw EInOutError("Read error");
    return line;
}

namespace
{

// The conversion's own words, after which line it was and what that line
// should hold: "line 3 should read class= and a number: '' is not ...".
uint16_t HeaderNumber(std::istream& source, int iLine, std::string_view sKey)
{
    try {
        // Only the low 16 bits are kept, so "-2" is stored as 0xFFFE. A header that ends early
        // gives an empty value here, which the conversion refuses.
        return static_cast<uint16_t>(StrToInt(HeaderValue(ReadTextLine(source), sKey)));
    } catch (const EConvertError& e) {
        throw EConvertError("line " + std::to_string(iLine) + " should read " + std::string(sKey) +
                            "= and a number: " + e.what());
    }
}

}  // namespace

// The calls must follow the order of the lines in the file. The numbers passed to HeaderNumber
// serve the message only and don't move the stream, so a new field means renumbering those after
// it. Failure is reported by exception, never by the return value.
bool ReadBl3FileHeader(std::istream& source, TBl3FileHeader& header)
{
    std::string bl = HeaderValue(ReadTextLine(source), "bootloader");
    // Compared as text, not converted: "02" or a missing line gives UnknownCode instead of
    // raising.
    header.kvt_bl = bl == "2" ? 2 : bl == "3" ? 3 : UnknownCode;
    header.kvt_bl_ver = HeaderNumber(source, 2, "bootloader version");
    header.kvt_class = HeaderNumber(source, 3, "class");
    header.kvt_verH = HeaderNumber(source, 4, "versionH");
    header.kvt_verL = HeaderNumber(source, 5, "versionL");
    header.kvt_platform = HeaderNumber(source, 6, "platform");
    header.kvt_print = HeaderNumber(source, 7, "print");
    // Free text, taken as it stands; an empty or absent date is accepted.
    header.kvt_date = HeaderValue(ReadTextLine(source), "date");
    return true;
}

// ---------------------------------------------------------------- tables

namespace
{

// Rows are searched one by one for an equal code, so their order is free, but a code entered twice
// would only ever show its first text.
struct TNameRow {
    uint16_t Code;
    const char* Text;
};

// The logger model designations are this tool's own short names for the
// members of the product family.
constexpr TNameRow ClassTable[] = {
    {26000, "Prototype"}, {26113, "KVT100"}, {26114, "KVT110"}, {26115, "KVT120"}, {26116, "KVT130"},
    {26117, "KVT140"},    {26118, "KVT150"}, {26119, "KVT500"}, {26120, "KVT510"}, {26121, "KVT520"},
    {26122, "SD CARD"},   {26123, "KVT200"}, {26124, "KVT210"}, {26126, "KVT220"}, {26127, "KVT230"},
    {26128, "KVT240"},    {26129, "KVT250"}, {26130, "KVT300"}, {26131, "KVT310"}, {26132, "KVT320"},
    {26133, "KVT330"},    {26134, "KVT340"}, {26135, "KVT350"}, {26136, "KVT400"}, {26137, "KVT410"},
    {26138, "KVT420"},    {26139, "KVT430"}, {26140, "KVT530"}, {26141, "KVT540"}, {26142, "KVT550"},
    {26143, "KVT600"},    {26144, "KVT610"}, {26145, "KVT620"}, {26146, "KVT630"}, {26147, "KVT700"},
    {26148, "KVT710"},    {26149, "KVT720"}, {26150, "KVT730"}, {26151, "KVT800"}, {26152, "KVT810"},
    {0xC800, "BL"},       {0xC801, "BL2"},   {0xC802, "BL3"},
};

constexpr TNameRow PlatformTable[] = {
    {0, "F1612 A"},   {1, "F1612 B"},   {2, "F2617 B"},  {3, "F1611 SD"},        {4, "F1611 B"},
    {5, "F1610 B"},   {6, "F1611 C"},   {7, "F2617 C"},  {8, "F5528 A"},         {9, "F1611 D"},
    {10, "F2274 A"},  {11, "F5340 SD"}, {12, "F5328 A"}, {13, "F5419 A"},        {14, "F5438 A"},
    {15, "F5438 WD"}, {16, "F5328 B"},  {17, "F5328 C"}, {0xFFFE, "F1611 C-SP"},
};

constexpr TNameRow PrintTable[] = {
    {0, "A0"},
    {1, "A1"},
    {2, "A2"},
    {3, "B3"},
    {4, "C1"},
    {5, "A3"},
    {6, "A5"},
    {7, "C2"},
    {8, "D1"},
    {9, "C3"},
    {10, "A6/A7/A8"},
    {11, "N1/2 Display"},
    {12, "A7/A8 (KVT310)"},
    {13, "PM0"},
    {14, "N1/2 DAC"},
    {15, "PB0"},
    {16, "E3"},
    {17, "B5"},
    {18, "A9b"},
    {19, "A10"},
    {20, "C5"},
    {21, "C6"},
    {22, "AR9"},
    {23, "PM3"},
    {24, "A9 (KVT600)"},
    {25, "A9 (KVT610)"},
    {26, "A10 (KVT700)"},
    {27, "A10 (KVT710)"},
    {28, "A10 (KVT700 V2)"},
    {29, "A9 (KVT600 V2)"},
    {30, "A9d"},
};

// Takes the table by reference to keep its length N, so a table can grow without a count to
// update.
template <size_t N>
std::string NameOf(const TNameRow (&aTable)[N], uint16_t wCode)
{
    for (const auto& row : aTable)
        if (row.Code == wCode)
            return row.Text;
    return "?";
}

// Relies on "?" never being the text of a row. Platform 18 has no row and becomes 0xFFFF, while
// 0xFFFE has one and comes back unchanged.
uint16_t Checked(const std::string& sName, uint16_t wCode)
{
    return sName == "?" ? UnknownCode : wCode;
}

}  // namespace

std::string ClassName(uint16_t wCode)
{
    return NameOf(ClassTable, wCode);
}
std::string PlatformName(uint16_t wCode)
{
    return NameOf(PlatformTable, wCode);
}
std::string PrintName(uint16_t wCode)
{
    return NameOf(PrintTable, wCode);
}
uint16_t CheckClass(uint16_t wCode)
{
    return Checked(ClassName(wCode), wCode);
}
uint16_t CheckPlatform(uint16_t wCode)
{
    return Checked(PlatformName(wCode), wCode);
}
uint16_t CheckPrint(uint16_t wCode)
{
    return Checked(PrintName(wCode), wCode);
}

// ---------------------------------------------------------------- memory maps

namespace
{

// Both ends are inclusive: 0x1000 to 0x107F is 128 bytes.
struct TRange {
    uint32_t First;
    uint32_t Last;
};

constexpr TRange None{0, 0};  // segment not present (First > Last never occurs in a used one)

// The position in Segments carries the meaning: index 0 is segment 1 of TMemoryMap, so an absent
// segment needs None as a placeholder to keep the later ones in place.
struct TMapRow {
    uint16_t Platform;
    TRange Segments[7];
};

constexpr bool IsNone(const TRange& r)
{
    return r.First == 0 && r.Last == 0;
}

// Covers the same codes as PlatformTable; a platform added there alone would have a name but an
// empty map. Segments need not ascend by address (platform 8 starts at 0x1900, then 0x1880) and
// may overlap (segments 3 and 6 of platform 13 both start at 0x5C00).
constexpr TMapRow MapTable[] = {
    {0, {None, {0x1000, 0x107F}, {0x1080, 0x10FF}, None, None, {0x2500, 0xF7FF}, None}},
    {1, {{0x1000, 0x107F}, {0x1080, 0x10FF}, {0x2600, 0x27FF}, None, None, {0x2800, 0xF7FF}, None}},
    {2, {{0x1000, 0x103F}, {0x1040, 0x10BF}, {0x3200, 0x33FF}, {0x3100, 0x31FF}, None, {0x3400, 0xF7FF}, None}},
    {3, {None, {0x1000, 0x107F}, {0x1080, 0x10FF}, None, None, {0x8000, 0xF7FF}, None}},
    {4, {{0x1000, 0x107F}, {0x1080, 0x10FF}, {0x4200, 0x43FF}, None, None, {0x4400, 0xF7FF}, None}},
    {5, {{0x1000, 0x107F}, {0x1080, 0x10FF}, {0x8200, 0x83FF}, None, None, {0x8400, 0xF7FF}, None}},
    {6,
     {{0x1000, 0x107F},
      {0x1080, 0x10FF},
      {0x4200, 0x43FF},
      {0x4000, 0x41FF},
      {0x4400, 0x45FF},
      {0x4600, 0xF7FF},
      None}},
    {7,
     {{0x1000, 0x103F},
      {0x1040, 0x10BF},
      {0x3200, 0x33FF},
      {0x3100, 0x31FF},
      None,
      {0x3A00, 0xF7FF},
      {0x10000, 0x19FFF}}},
    {8, {{0x1900, 0x197F}, {0x1880, 0x18FF}, {0x1800, 0x187F}, None, None, {0x4400, 0xF7FF}, {0x10000, 0x243FF}}},
    {9,
     {{0x1000, 0x10FF},
      {0x4000, 0x41FF},
      {0x4200, 0x43FF},
      {0x4400, 0x45FF},
      {0x4600, 0x49FF},
      {0x4A00, 0xF7FF},
      None}},
    {10, {{0x1000, 0x103F}, None, {0x1040, 0x107F}, {0x1080, 0x10BF}, None, {0x8000, 0xF7FF}, None}},
    {11, {{0x1900, 0x197F}, {0x1880, 0x18FF}, {0x1800, 0x187F}, None, None, {0x4400, 0xF7FF}, {0x10000, 0x143FF}}},
    {12, {{0x1800, 0x187F}, {0x4400, 0x45FF}, {0x4600, 0x47FF}, None, None, {0x4A00, 0xF7FF}, {0x10000, 0x243FF}}},
    {13, {{0x1800, 0x187F}, None, {0x5C00, 0x83FF}, None, None, {0x5C00, 0xF7FF}, {0x10000, 0x25BFF}}},
    {14, {{0x1800, 0x187F}, None, {0x5C00, 0x7FFF}, None, None, {0x5C00, 0xF7FF}, {0x10000, 0x45BFF}}},
    {15, {{0x1800, 0x187F}, {0x5C00, 0x63FF}, None, None, None, {0x8000, 0xF7FF}, {0x10000, 0x42BFF}}},
    {16, {{0x1800, 0x187F}, {0x4400, 0x49FF}, {0x4A00, 0x51FF}, None, None, {0x5200, 0xF7FF}, {0x10000, 0x243FF}}},
    {17, {{0x1800, 0x187F}, {0x4400, 0x45FF}, {0x4600, 0x49FF}, None, None, {0x6000, 0xF7FF}, {0x10000, 0x243FF}}},
    {0xFFFE,
     {{0x1000, 0x107F},
      {0x1080, 0x10FF},
      {0x4200, 0x43FF},
      {0x4000, 0x41FF},
      {0x4400, 0x45FF},
      {0x4000, 0xF7FF},
      None}},
};

}  // namespace

void GetMemoryMap(uint16_t wPlatform, TMemoryMap& map)
{
    // Clears what the caller's map held before, so an unknown platform ends with every segment
    // unused and no stale ranges remain.
    map = TMemoryMap{};
    for (const auto& row : MapTable) {
        if (row.Platform != wPlatform)
            continue;
        // Absent segments keep the cleared state. Platform 0 thus ends with segments 2, 3 and 6 in
        // use.
        for (int s = 0; s < 7; ++s)
            if (!IsNone(row.Segments[s]))
                map.Segments[s] = {true, row.Segments[s].First, row.Segments[s].Last};
        return;
    }
}
