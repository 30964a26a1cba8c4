#include "cli/uTextWidth.h"

#include <algorithm>

#include <cstdint>

namespace
{

struct TRange {
    uint32_t First;
    uint32_t Last;
};

// Combining marks and other characters that take no column of their own.
constexpr TRange ZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
};

// East Asian wide and fullwidth characters, and the emoji that terminals draw
// two columns wide.
constexpr TRange DoubleWidth[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <size_t N>
bool InRanges(uint32_t nCode, const TRange (&ranges)[N])
{
    for (const auto& r : ranges)
        if (nCode >= r.First && nCode <= r.Last)
            return true;
    return false;
}

// The character at the start of sText: its length in bytes and its columns.
// A byte that starts no well-formed sequence is one byte of one column.
void NextCharacter(std::string_view sText, size_t& nBytes, size_t& nColumns)
{
    const auto c = static_cast<unsigned char>(sText[0]);
    // 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only start overlong forms of
    // ASCII, so none of them gets a length.
    size_t length = c < 0x80                 ? 1
                    : c >= 0xC2 && c <= 0xDF ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    // Payload bits of the lead byte; each later byte adds six. E4 BD A0 goes 0x4, 0x13D, 0x4F60,
    // which is in a double-width range: three bytes, two columns.
    uint32_t code = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    if (length == 0 || length > sText.size()) {
        nBytes = 1;
        nColumns = 1;
        return;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(sText[i]);
        // Only the lead byte is used up, so the byte that broke the sequence is examined again as
        // a possible start.
        if ((next & 0xC0) != 0x80) {
            nBytes = 1;
            nColumns = 1;
            return;
        }
        code = (code << 6) | (next & 0x3F);
    }
    nBytes = length;
    nColumns = InRanges(code, ZeroWidth) ? 0 : InRanges(code, DoubleWidth) ? 2 : 1;
}

}  // namespace

size_t DisplayWidth(std::string_view sText)
{
    size_t columns = 0;
    while (!sText.empty()) {
        size_t bytes = 0;
        size_t width = 0;
        NextCharacter(sText, bytes, width);
        columns += width;
        sText.remove_prefix(bytes);
    }
    return columns;
}

std::string CutToWidth(std::string_view sText, size_t nColumns)
{
    size_t taken = 0;
    size_t columns = 0;
    while (taken < sText.size()) {
        size_t bytes = 0;
        size_t width = 0;
        NextCharacter(sText.substr(taken), bytes, width);
        // A wide character with one column left ends the cut, so the result can be a column short.
        // Marks of no width still join a text that is already full.
        if (columns + width > nColumns)
            break;
        columns += width;
        taken += bytes;
    }
    return std::string(sText.substr(0, taken));
}

std::string PadToWidth(std::string_view sText, size_t nColumns)
{
    std::string padded(sText);
    const size_t width = DisplayWidth(sText);
    // Without this test the unsigned difference would wrap for a wider text.
    if (width < nColumns)
        padded.append(nColumns - width, ' ');
    return padded;
}

namespace
{

// The last column's text in lines of at most nColumns, broken between
// words; a word wider than that is cut with an ellipsis.
std::vector<std::string> WrappedWords(const std::string& sText, size_t nColumns)
{
    std::vector<std::string> lines(1);
    size_t at = 0;
    while (at < sText.size()) {
        const size_t end = std::min(sText.find(' ', at), sText.size());
        std::string word = sText.substr(at, end - at);
        at = end + 1;
        if (word.empty())
            continue;
        if (DisplayWidth(word) > nColumns)
            word = CutToWidth(word, nColumns - 1) + "\xE2\x80\xA6";  // …
        const size_t used = DisplayWidth(lines.back());
        if (used > 0 && used + 1 + DisplayWidth(word) > nColumns)
            lines.emplace_back();
        if (!lines.back().empty())
            lines.back() += ' ';
        lines.back() += word;
    }
    return lines;
}

}  // namespace

namespace
{

constexpr size_t MinimumRoom = 20;   // the free text's narrowest readable column
constexpr size_t MinimumColumn = 8;  // a narrowed column's least width
constexpr size_t UnderIndent = 4;    // the free text under its row starts here

// Narrows the columns from the second on to one common cap, the largest
// that fits nBudget with their gaps: the widest are cut, the narrow ones
// keep their width, and the first (the row's key: a time, a port) stays
// whole while the others can make room.
void NarrowToFit(std::vector<size_t>& width, size_t nBudget)
{
    const auto total = [&width] {
        size_t sum = 0;
        for (size_t w : width)
            sum += w + 2;
        return sum - 2;
    };
    if (width.size() < 2 || total() <= nBudget)
        return;
    const std::vector<size_t> natural = width;
    size_t cap = *std::max_element(natural.begin() + 1, natural.end());
    while (cap > MinimumColumn && total() > nBudget) {
        --cap;
        for (size_t c = 1; c < width.size(); ++c)
            width[c] = std::min(natural[c], cap);
    }
    if (total() > nBudget)
        width[0] = std::max(MinimumColumn, width[0] - std::min(width[0] - MinimumColumn, total() - nBudget));
}

}  // namespace

std::vector<std::string> AlignedRows(const std::vector<std::vector<std::string>>& rows, size_t nWidth)
{
    std::vector<size_t> width;
    for (const auto& r : rows)
        for (size_t c = 0; c < r.size(); ++c) {
            if (width.size() <= c)
                width.push_back(0);
            width[c] = std::max(width[c], DisplayWidth(r[c]));
        }
    const std::vector<size_t> natural = width;
    const auto startOf = [&width] {
        size_t start = 0;
        for (size_t c = 0; c + 1 < width.size(); ++c)
            start += width[c] + 2;
        return start;
    };
    // The free text (the last column) runs beside its row while the other
    // columns leave it a readable width; otherwise it goes on lines of its
    // own under the row, across the terminal, and the other columns are
    // narrowed only as far as the terminal needs.
    const bool under = nWidth > 0 && width.size() > 1 && startOf() + MinimumRoom > nWidth;
    std::vector<size_t> fixed(width.begin(), width.end() - (width.empty() ? 0 : 1));
    if (under)
        NarrowToFit(fixed, nWidth);
    std::copy(fixed.begin(), fixed.end(), width.begin());
    const size_t start = under ? UnderIndent : startOf();
    const size_t room = nWidth == 0 ? 0 : std::max(MinimumRoom, nWidth > start ? nWidth - start : 0);
    const auto cell = [&width, &natural](const std::string& sText, size_t c) {
        if (width[c] == natural[c] || DisplayWidth(sText) <= width[c])
            return sText;
        return CutToWidth(sText, width[c] - 1) + "\xE2\x80\xA6";  // …
    };
    std::vector<std::string> lines;
    const auto add = [&lines](std::string text) {
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        lines.push_back(std::move(text));
    };
    for (const auto& r : rows) {
        std::string line;
        for (size_t c = 0; c + 1 < r.size(); ++c)
            line += PadToWidth(cell(r[c], c), width[c] + 2);
        std::vector<std::string> last = {r.empty() ? std::string() : r.back()};
        if (room > 0 && r.size() == width.size() && DisplayWidth(r.back()) > room)
            last = WrappedWords(r.back(), room);
        if (under && r.size() == width.size()) {
            add(line);
            if (!r.back().empty())
                for (const auto& part : last)
                    add(std::string(start, ' ') + part);
            continue;
        }
        for (size_t i = 0; i < last.size(); ++i)
            add(i == 0 ? line + last[i] : std::string(start, ' ') + last[i]);
    }
    return lines;
}
