/*
 * Builds the overview's text cells from the image headers. RowOf fills the cells in the order in
 * which OverviewColumns names them, so the two must change together.
 */
#include "uOverview.h"

#include "uFWVersions.h"
#include "uKvtData.h"
#include "uNotifyHandler.h"

namespace
{

TOverviewRow RowOf(const TBl3FileHeader& h)
{
    return {ClassName(h.kvt_class),
            Format("%d.%.2d", h.kvt_verH, h.kvt_verL),
            PlatformName(h.kvt_platform),
            PrintName(h.kvt_print),
            h.kvt_date,
            Format("%d.%d", h.kvt_bl, h.kvt_bl_ver)};
}

}  // namespace

const TOverviewRow& OverviewColumns()
{
    static const TOverviewRow columns = {"Firmware", "Version", "Platform", "Print", "Date", "BL"};
    return columns;
}

std::vector<TOverviewRow> OverviewRows()
{
    std::vector<TOverviewRow> rows;
    if (SelectedImage.load() == 0)
        rows.push_back(RowOf(GetImageHeader(0)));
    // Counts down and stops at 1, because index 0 is the file's image.
    for (int n = BuiltInImageCount(); n >= 1; --n)
        rows.push_back(RowOf(GetImageHeader(n)));
    return rows;
}
