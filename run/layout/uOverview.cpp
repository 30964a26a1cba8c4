/*
 * Turns image headers and raw version or class numbers into the text that the overview shows.
 * RowOf makes one row of a header, and OverviewRows strings such rows together; the row's six
 * cells must stay in the order of OverviewColumns, as nothing but position ties them.
 */
#include "run/layout/uOverview.h"

#include "catalogue/uFWVersions.h"
#include "catalogue/uKvtData.h"
#include "link/uFormat.h"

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

std::vector<TOverviewRow> OverviewRows(const std::optional<TBl3FileHeader>& file)
{
    std::vector<TOverviewRow> rows;
    if (file)
        rows.push_back(RowOf(*file));
    // Image numbers run from 1 to the count, so the loop goes down to 1 and adds nothing when the
    // count is 0.
    for (int n = BuiltInImageCount(); n >= 1; --n)
        rows.push_back(RowOf(GetImageHeader(n)));
    return rows;
}

std::string ClassText(int32_t iClass)
{
    // A class no table names keeps its number: it tells which device answered.
    const std::string name = ClassName(static_cast<uint16_t>(iClass));
    return name == "?" ? "other (" + std::to_string(iClass) + ")" : name;
}

std::string ImageVersionText(const TBl3FileHeader& h)
{
    return Format("%s V%d.%.2d", ClassName(h.kvt_class).c_str(), h.kvt_verH, h.kvt_verL);
}

// The low two bytes count: 0x020A gives major 2 and minor 10, "V2.10".
std::string VersionText(int32_t iVersionWord)
{
    return Format("V%d.%.2d", (iVersionWord >> 8) & 0xFF, iVersionWord & 0xFF);
}
