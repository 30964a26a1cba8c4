// The History window of both faces: its captions, its controls' boxes at
// a dpi, and its columns' widths within the screen. Pure arithmetic, so
// that both windows follow one rule and it is tested on every build.
#pragma once

#include "run/layout/uPairLayout.h"

#include <string>
#include <vector>

enum class THistoryControl { List, Hint, Checks, Location, Copy, Save, OpenFolder, Ok };
// A control's caption with its mnemonic after "&" ("" for none).
const char* HistoryControlCaption(THistoryControl control);
// "History file: PATH": where the records are, for a user who looks for them.
std::string HistoryLocationText(const std::string& sPath);

// The smallest client area at 96 dpi in which every button shows whole.
constexpr int HistoryMinClientWidth = 470;
constexpr int HistoryMinClientHeight = 320;

// A control's box in a client area of nWidth x nHeight at iDpi: the list
// on top, the selected run's whole hint below it, the box that adds the
// inventory's checks, the file's location, and a row of buttons at the
// bottom (OK on the right).
TBox HistoryControlBox(THistoryControl control, int nWidth, int nHeight, int iDpi);

// The columns' widths: each as wide as it wants while all fit into
// nAvailable; otherwise the last one (the hint, which the pane below the
// list shows whole) takes what is left, down to nMinLast. Columns before
// it are never cut: their texts are short, and a cut time or port reads
// as another one.
std::vector<int> FitColumns(const std::vector<int>& wanted, int nAvailable, int nMinLast);
