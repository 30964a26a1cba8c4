// The rows of the firmware overview, as every face shows them: the file
// image's header first when a file is loaded, then the built-in images,
// newest first.
#pragma once

#include "catalogue/uKvtData.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

using TOverviewRow = std::array<std::string, 6>;

// "Firmware", "Version", "Platform", "Print", "Date", "BL"
const TOverviewRow& OverviewColumns();
// The rows with the header of a file first, when one is given.
std::vector<TOverviewRow> OverviewRows(const std::optional<TBl3FileHeader>& file = std::nullopt);
// "KVT500" of a class number; "other (4660)" for one no table knows.
std::string ClassText(int32_t iClass);
// "KVT500 V2.02" of an image header.
std::string ImageVersionText(const TBl3FileHeader& header);
// "V2.02" of a logger's version word (major high, minor low): versions
// read one way, the logger's as the image's.
std::string VersionText(int32_t iVersionWord);
