// The columns a text takes on a terminal, for tables and rows that line up
// whatever a port's or a file's name holds: UTF-8 is decoded, East Asian wide
// characters take two columns, combining marks none.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Columns of sText; a byte that is no UTF-8 counts as one column (the
// terminal shows a replacement character there).
size_t DisplayWidth(std::string_view sText);
// The longest start of sText that fits into nColumns, never cutting a
// character in two.
std::string CutToWidth(std::string_view sText, size_t nColumns);
// sText followed by blanks up to nColumns (nothing when it is as wide already).
std::string PadToWidth(std::string_view sText, size_t nColumns);

// Rows of cells in aligned columns, two blanks apart; the last column runs
// on, and no line ends in blanks. With nWidth (a terminal's columns; 0 for
// no limit) the last column, the free text of a table, wraps between words
// onto lines of its own under its start, so that no line is wider than
// nWidth and no word is broken; a word wider than the column is cut with an
// ellipsis. Where the columns before it leave it less than 20 columns, the
// free text goes under its row instead, indented by four, across the whole
// width; the columns before it are then narrowed only if they are wider
// than the terminal, the widest first, the first column last, their cells
// cut with an ellipsis.
std::vector<std::string> AlignedRows(const std::vector<std::vector<std::string>>& rows, size_t nWidth = 0);
