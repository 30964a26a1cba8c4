// The firmware file reader with its whole-file check: any bytes either load
// as an image the run can take, or fail with one of the reader's own errors.
#include "catalogue/uFWVersions.h"
#include "catalogue/uKvtData.h"
#include "link/uHexRecord.h"

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{

std::string TempFile()
{
    static const std::string path = "/tmp/kvt500-fuzz-" + std::to_string(getpid()) + ".hex";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string path = TempFile();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(pData, 1, nSize, f);
    std::fclose(f);
    std::shared_ptr<const TFileImage> image;
    try {
        image = ReadFileImage(path);
    } catch (const EInOutError&) {
        return 0;
    } catch (const EConvertError&) {
        return 0;
    } catch (const EFirmwareFileError&) {
        return 0;
    }
    // Loaded: what the run will read holds.
    if (!image || image->Lines.empty() || image->Lines.back() != EndOfFileLine || image->Sha256.size() != 64)
        std::abort();
    bool data = false;
    for (const auto& line : image->Lines) {
        THexRecord r{};
        if (!ParseHexLine(line, r))
            std::abort();
        if (r[3] == 0) {
            if (r[0] != HexMaxDataBytes)
                std::abort();
            data = true;
        }
    }
    if (!data)
        std::abort();
    return 0;
}
