// Firmware files that are no files: a FIFO would block the reader, a device
// would never end. Both are refused by name before a byte is read.
#include "uFWVersions.h"
#include "uKvtData.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <string>

namespace
{

TEST(FirmwareFiles, SpecialFilesAreRefusedByName)
{
    const std::string fifo = ::testing::TempDir() + "kvt500-fifo-" + std::to_string(getpid());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero")}) {
        SelectedImage = 2;
        try {
            LoadFileImage(path);
            ADD_FAILURE() << path << " was loaded";
        } catch (const EInOutError& e) {
            EXPECT_NE(std::string(e.what()).find("\"" + path + "\" is not a regular file"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(SelectedImage.load(), -1);
    }
    unlink(fifo.c_str());
    ResetImageStore();
}

}  // namespace
