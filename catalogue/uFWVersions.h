// The image store: five built-in images and one file image, addressed by
// number (0 the file image, 1 to 5 the built-in images, oldest first).
#pragma once

#include "uKvtData.h"

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

// -1 none (a search uses the built-in images), 0 the file image, 1 to 5 the
// built-in image that the last search chose.
inline std::atomic<int> SelectedImage{-1};

extern TBl3FileHeader FileImageHeader;
extern std::vector<std::string> FileImageLines;

// Firmware files beyond this size are refused before they are read.
constexpr long long MaxFirmwareFileBytes = 64ll * 1024 * 1024;

int BuiltInImageCount();

enum TImageQuery { iqHeader = 0, iqLastLine = 1, iqLineText = 2 };

// The one access routine behind the queries. Line texts are handed out as
// views into the store; they stay valid until the next file operation.
bool ImageAccess(int iImage, int iQuery, int iLine, TBl3FileHeader& header, int& iLastLine, std::string_view& sText);

TBl3FileHeader GetImageHeader(int iImage);
int GetImageLastLine(int iImage);
int GetSelectedLastLine();
std::string_view GetSelectedLine(int iLine);  // raises std::out_of_range outside 0..last

// Loads a firmware file as the file image and selects it. An empty name
// selects the built-in images. false when the header was not readable.
bool LoadFileImage(const std::string& sFileName);
// Reads only the header of a file into the file image and selects it; raises
// when the file cannot be read or its header is not valid.
void LoadFileImageHeader(const std::string& sFileName);

// Back to the state of a program start; for tests.
void ResetImageStore();
