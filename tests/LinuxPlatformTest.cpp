// The Linux sources of the port list: the sysfs scan and the USB details.
#include "run/history/uHistoryRecord.h"
#include "run/platform/uPlatform.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>

namespace
{

namespace fs = std::filesystem;

TEST(LinuxPlatform, SysfsScan)
{
    const fs::path root = fs::path(::testing::TempDir()) / "kvt500-sysfs";
    // Links left from an aborted run would make the creation of the same links below fail.
    fs::remove_all(root);
    // Builds one tty as sysfs shows it: a device folder with links to its subsystem and driver,
    // reached through the "device" link in class/tty. Folders shared by two ttys may already
    // exist, which create_directories accepts.
    auto tty = [&](const std::string& name, const std::string& subsystem, const std::string& driver) {
        fs::path dev = root / "devices" / name;
        fs::create_directories(dev);
        fs::create_directories(root / "bus" / subsystem);
        fs::create_directories(root / "drivers" / driver);
        fs::create_directory_symlink(root / "bus" / subsystem, dev / "subsystem");
        fs::create_directory_symlink(root / "drivers" / driver, dev / "driver");
        fs::create_directories(root / "class" / "tty" / name);
        fs::create_directory_symlink(dev, root / "class" / "tty" / name / "device");
    };
    // Added out of order, so the sorted list below is the work of the code and not of the setup.
    tty("ttyUSB1", "usb-serial", "ftdi_sio");
    tty("ttyS0", "platform", "serial8250");
    tty("ttyACM0", "usb", "cdc_acm");
    tty("ttyUSB0", "usb-serial", "cp210x");
    fs::create_directories(root / "class" / "tty" / "tty1");  // a console: no device

    auto map = SerialMapFromSysfs(root.string());
    ASSERT_TRUE(map);
    std::vector<std::string> list;
    ListComPorts(list, map);
    EXPECT_EQ(list, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1"}));
    // The platform port is in the map but not in the list, while tty1 is in neither, as it has no
    // device link.
    EXPECT_EQ(map->size(), 4u);
    // A missing tree yields no map at all.
    EXPECT_FALSE(SerialMapFromSysfs((root / "missing").string()));
    fs::remove_all(root);
}

TEST(LinuxPlatform, PortDetailsFromTheUsbDeviceAboveTheTty)
{
    const fs::path root = fs::path(::testing::TempDir()) / "kvt500-sysfs-usb";
    fs::remove_all(root);
    // The details belong to the USB device, two levels above the tty, so they are found only by
    // climbing from the target of the device link.
    const fs::path usb = root / "devices" / "usb1" / "1-1";
    const fs::path tty = usb / "1-1:1.0" / "ttyUSB0";
    fs::create_directories(tty);
    // Sysfs values end with a line break, which must not show up in the description.
    auto write = [&](const std::string& name, const std::string& value) { std::ofstream(usb / name) << value << "\n"; };
    write("idVendor", "0403");
    write("idProduct", "6001");
    write("manufacturer", "FTDI");
    write("product", "FT232R USB UART");
    write("serial", "A50285BI");
    fs::create_directories(root / "class" / "tty" / "ttyUSB0");
    fs::create_directory_symlink(tty, root / "class" / "tty" / "ttyUSB0" / "device");

    const TPortDetails d = PortDetailsFromSysfs("/dev/ttyUSB0", root.string());
    EXPECT_EQ(DescribePort(d), "/dev/ttyUSB0  0403:6001  FTDI FT232R USB UART  serial A50285BI");
    // A port without an entry in the tree is described by its name alone, with no empty fields.
    EXPECT_EQ(DescribePort(PortDetailsFromSysfs("/dev/ttyS0", root.string())), "/dev/ttyS0") << "nothing known";
    fs::remove_all(root);
}

}  // namespace

namespace
{

// The CSV's separator follows the region the environment names, and the
// process's own locale stays as it was.
TEST(LinuxPlatform, ListSeparatorFollowsTheUsersRegion)
{
    const char* saved = std::getenv("LC_ALL");
    const std::string before = saved ? saved : "";
    struct TRow {
        const char* All;
        char Separator;
    } rows[] = {
        {"C", ','},
        {"C.UTF-8", ','},
        {"de_DE.UTF-8", ';'},  // made by the test command: numbers with a decimal comma
        {"xx_NOWHERE.UTF-8", ','},
    };
    for (const auto& r : rows) {
        setenv("LC_ALL", r.All, 1);
        EXPECT_EQ(UserListSeparator(), r.Separator) << r.All;
    }
    if (saved)
        setenv("LC_ALL", before.c_str(), 1);
    else
        unsetenv("LC_ALL");
    EXPECT_STREQ(std::localeconv()->decimal_point, ".");
}

// The history's times for people: the user's region writes the date and
// the time (without seconds), in local time; the record keeps its ISO time.
TEST(LinuxPlatform, HistoryTimesFollowTheUsersRegion)
{
    const char* savedAll = std::getenv("LC_ALL");
    const char* savedTz = std::getenv("TZ");
    const std::string all = savedAll ? savedAll : "", tz = savedTz ? savedTz : "";
    setenv("TZ", "CET-1", 1);  // a POSIX zone: no time zone database needed
    tzset();
    THistoryEntry entry;
    entry.Time = "2027-01-04T08:41:07+00:00";  // 09:41 in Central Europe
    struct TRow {
        const char* All;
        std::string Shown;
    } rows[] = {
        {"de_DE.UTF-8", "04.01.2027 09:41"},  // made by the test command
        {"C", "01/04/27 09:41"},
        {"xx_NOWHERE.UTF-8", "01/04/27 09:41"},  // no such locale: the C one
    };
    for (const auto& r : rows) {
        setenv("LC_ALL", r.All, 1);
        EXPECT_EQ(ShortDateTime(*IsoTime(entry.Time)), r.Shown) << r.All;
        EXPECT_EQ(HistoryRow(entry)[0], r.Shown) << r.All;
    }
    EXPECT_EQ(HistoryFieldTexts(entry)[0], entry.Time) << "CSV and JSON keep ISO 8601";
    const std::pair<std::string, std::time_t> iso[] = {
        {"1970-01-01T00:00:00+00:00", 0},
        {"2027-01-04T09:41:07+01:00", 1799052067},
        {"2027-01-04T03:11:07-05:30", 1799052067},
        {"2028-02-29T00:00:00+00:00", 1835395200},
    };
    for (const auto& [text, t] : iso)
        EXPECT_EQ(IsoTime(text), std::optional<std::time_t>(t)) << text;
    for (const char* bad : {"", "2027-01-04", "2027-01-04T09:41:07", "2027-13-04T09:41:07+01:00",
                            "2027-01-04T09:41:07+01:00x", "yesterday"})
        EXPECT_FALSE(IsoTime(bad)) << bad;
    THistoryEntry old;
    old.Time = "2027-01-04 09:41";  // not ISO: shown as written
    EXPECT_EQ(HistoryRow(old)[0], old.Time);
    savedAll ? setenv("LC_ALL", all.c_str(), 1) : unsetenv("LC_ALL");
    savedTz ? setenv("TZ", tz.c_str(), 1) : unsetenv("TZ");
    tzset();
}

}  // namespace
