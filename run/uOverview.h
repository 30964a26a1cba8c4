// The rows of the firmware overview, as every face shows them: the file
// image's header first when a file is loaded, then the built-in images,
// newest first.
#pragma once

#include <array>
#include <string>
#include <vector>

using TOverviewRow = std::array<std::string, 6>;

// "Firmware", "Version", "Platform", "Print", "Date", "BL"
const TOverviewRow& OverviewColumns();
std::vector<TOverviewRow> OverviewRows();
