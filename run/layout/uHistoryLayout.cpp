#include "run/layout/uHistoryLayout.h"

#include <algorithm>
#include <numeric>

const char* HistoryControlCaption(THistoryControl control)
{
    switch (control) {
    case THistoryControl::Copy:
        return "&Copy";
    case THistoryControl::Save:
        return "&Save as CSV...";
    case THistoryControl::OpenFolder:
        return "Open &folder";
    case THistoryControl::Ok:
        return "OK";
    case THistoryControl::Checks:
        return "Inventory chec&ks too";
    default:
        return "";
    }
}

std::string HistoryLocationText(const std::string& sPath)
{
    return "History file: " + sPath;
}

namespace
{

constexpr int Margin = 8;
constexpr int Gap = 6;
constexpr int ButtonHeight = 24;
constexpr int LocationHeight = 18;
constexpr int HintHeight = 72;
constexpr int CheckBoxHeight = 20;

int Scaled(int iLength, int iDpi)
{
    return ScaleToDpi(iLength, iDpi);
}

}  // namespace

TBox HistoryControlBox(THistoryControl control, int nWidth, int nHeight, int iDpi)
{
    const int margin = Scaled(Margin, iDpi);
    const int gap = Scaled(Gap, iDpi);
    const int buttonTop = nHeight - margin - Scaled(ButtonHeight, iDpi);
    const int locationTop = buttonTop - gap - Scaled(LocationHeight, iDpi);
    const int checksTop = locationTop - gap - Scaled(CheckBoxHeight, iDpi);
    const int hintTop = checksTop - gap - Scaled(HintHeight, iDpi);
    const int button = Scaled(ButtonHeight, iDpi);
    // Buttons from the left, each wide enough for its caption in the
    // system's message font.
    const int copyWidth = Scaled(90, iDpi);
    const int saveWidth = Scaled(120, iDpi);
    const int folderWidth = Scaled(110, iDpi);
    switch (control) {
    case THistoryControl::List:
        return {0, 0, nWidth, std::max(hintTop - gap, 0)};
    case THistoryControl::Hint:
        return {margin, hintTop, nWidth - 2 * margin, Scaled(HintHeight, iDpi)};
    case THistoryControl::Checks:
        return {margin, checksTop, nWidth - 2 * margin, Scaled(CheckBoxHeight, iDpi)};
    case THistoryControl::Location:
        return {margin, locationTop, nWidth - 2 * margin, Scaled(LocationHeight, iDpi)};
    case THistoryControl::Copy:
        return {margin, buttonTop, copyWidth, button};
    case THistoryControl::Save:
        return {margin + copyWidth + gap, buttonTop, saveWidth, button};
    case THistoryControl::OpenFolder:
        return {margin + copyWidth + gap + saveWidth + gap, buttonTop, folderWidth, button};
    case THistoryControl::Ok:
        return {nWidth - margin - Scaled(98, iDpi), buttonTop, Scaled(98, iDpi), button};
    }
    return {};
}

std::vector<int> FitColumns(const std::vector<int>& wanted, int nAvailable, int nMinLast)
{
    std::vector<int> widths = wanted;
    if (widths.empty() || std::accumulate(widths.begin(), widths.end(), 0) <= nAvailable)
        return widths;
    const int before = std::accumulate(widths.begin(), widths.end() - 1, 0);
    widths.back() = std::min(widths.back(), std::max(nAvailable - before, nMinLast));
    return widths;
}
