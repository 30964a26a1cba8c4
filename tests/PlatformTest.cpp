// Command-line switches, the port list, the device-change filter and the
// settings file's reader.
#include "run/platform/uIniFile.h"
#include "run/platform/uPlatform.h"
#include "tests/IniCases.h"
#include "worker/uSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace
{

namespace fs = std::filesystem;

// One call of ParamValue and the text it must return. Args includes the program name at index 0,
// which is never searched.
struct TParamCase {
    std::vector<std::string> Args;
    const char* Prefix;
    const char* Default;
    std::string Expected;
};

TEST(Platform, ParamValue)
{
    // Longer than the 1000 characters a value may have, so the case below expects 1200 to be cut
    // to 1000.
    const std::string longValue(1200, 'v');
    // The first argument that starts with the prefix wins: "MF:-" before "mf:+" gives "-". The
    // prefix must stand at the start, so "cf:-" is no match for "f:" and the default comes back.
    const TParamCase cases[] = {
        {{"prog", "mf:", "mf:+"}, "mf:", "", "+"},
        {{"prog", "MF:-", "mf:+"}, "mf:", "", "-"},
        {{"prog", "cf:-"}, "f:", "dflt", "dflt"},
        {{"prog", "f:" + longValue}, "f:", "", std::string(1000, 'v')},
        {{"prog"}, "mf:", "x", "x"},
        {{"mf:+"}, "mf:", "", ""},  // argument 0 is the program
        {{"prog", "Port:/dev/ttyUSB0"}, "port:", "", "/dev/ttyUSB0"},
        {{"prog", "\xC4:x"}, "\xE4:", "", ""},  // only A to Z compare without case
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParamValue(c.Args, c.Prefix, c.Default), c.Expected) << c.Prefix;
}

TEST(Platform, ListComPortsFromAMap)
{
    // The old entry shows that the list is replaced, not added to.
    std::vector<std::string> list = {"stale"};
    // COM1 is left out because of its device name, not its port name. "\DEVICE\VCP1" is kept
    // although its case differs from that of VCP0.
    ListComPorts(list,
                 TSerialMap{{"\\Device\\Serial0", "COM1"}, {"\\Device\\VCP0", "COM7"}, {"\\DEVICE\\VCP1", "COM9"}});
    EXPECT_EQ(list, (std::vector<std::string>{"COM7", "COM9"}));
    ListComPorts(list, TSerialMap{{"\\Device\\Serial0", "COM1"}});
    EXPECT_TRUE(list.empty());
    list = {"stale"};
    // With no map at all the list must still be emptied, or ports that are gone would stay on
    // offer.
    ListComPorts(list, std::nullopt);
    EXPECT_TRUE(list.empty());
}

TEST(Platform, DeviceChangeFilter)
{
    TDevBroadcastHdr port;
    port.DeviceType = DBT_DEVTYP_PORT_;
    TDevBroadcastHdr volume;
    volume.DeviceType = 2;
    // Both conditions must hold: the event is an arrival or a removal, and the header describes a
    // port.
    EXPECT_TRUE(IsPortArrivalOrRemoval({DBT_DEVICEARRIVAL_, &port}));
    EXPECT_TRUE(IsPortArrivalOrRemoval({DBT_DEVICEREMOVECOMPLETE_, &port}));
    EXPECT_FALSE(IsPortArrivalOrRemoval({DBT_DEVICEARRIVAL_, &volume}));
    // This event carries no header, so the pointer may be null.
    EXPECT_FALSE(IsPortArrivalOrRemoval({DBT_DEVNODES_CHANGED_, nullptr}));
    // A port header alone is not enough when the event code is another one.
    EXPECT_FALSE(IsPortArrivalOrRemoval({0x8001, &port}));
}

// Both windows: the list is filled anew when a port comes or goes, and drops
// down only where the user can take it.
TEST(Platform, PortListAfterADeviceChange)
{
    const TDevBroadcastHdr port{sizeof(TDevBroadcastHdr), DBT_DEVTYP_PORT_, 0};
    struct TRow {
        TDeviceEvent Event;
        bool Active, Enabled, Refill, DropDown;
    };
    // Refill follows from the event alone. DropDown also needs the window active and the list
    // enabled, so an arrival with either one false refills the list without opening it.
    const TRow rows[] = {
        {{DBT_DEVICEARRIVAL_, &port}, true, true, true, true},
        {{DBT_DEVICEREMOVECOMPLETE_, &port}, true, true, true, true},
        {{DBT_DEVICEARRIVAL_, &port}, false, true, true, false},
        {{DBT_DEVICEARRIVAL_, &port}, true, false, true, false},
        {{DBT_DEVNODES_CHANGED_, nullptr}, true, true, false, false},
    };
    for (const auto& r : rows) {
        const TPortListAction action = PortListAfter(r.Event, r.Active, r.Enabled);
        EXPECT_EQ(action.Refill, r.Refill) << r.Event.Code << r.Active << r.Enabled;
        EXPECT_EQ(action.DropDown, r.DropDown) << r.Event.Code << r.Active << r.Enabled;
    }
}

TEST(Platform, StartupSwitches)
{
    struct TCase {
        std::vector<std::string> Args;
        bool Internal;
        int Access;
        bool Class, Require, Platform, Format;
    };
    // Without the internal mode only "mf:" has an effect: the same four switches leave the
    // defaults in one row and change them in the next. In internal mode the access level is 1, and
    // 2 with "f:+". An unknown value such as "x" leaves the default.
    const TCase cases[] = {
        {{"p"}, false, 0, true, true, true, false},
        {{"p", "mf:+"}, false, 0, true, true, true, true},
        {{"p", "MF:+"}, false, 0, true, true, true, true},
        {{"p", "mf:-", "mf:+"}, false, 0, true, true, true, false},
        {{"p", "cc:-", "cp:-", "cf:-", "f:+"}, false, 0, true, true, true, false},
        {{"p", "cc:-", "cp:-", "cf:-", "f:+"}, true, 2, false, false, false, false},
        {{"p", "f:-"}, true, 1, true, true, true, false},
        {{"p", "f:x", "cc:x"}, true, 1, true, true, true, false},
    };
    for (const auto& c : cases) {
        const TSettings s = SettingsFromSwitches(c.Args, c.Internal);
        EXPECT_EQ(s.AccessLevel, c.Access);
        EXPECT_EQ(s.MatchClass, c.Class);
        EXPECT_EQ(s.RequireKvt500, c.Require);
        EXPECT_EQ(s.MatchPlatform, c.Platform);
        EXPECT_EQ(s.FormatAfterUpdate, c.Format);
    }
}

// Every line the settings file may hold reads as the window's toolkit reads
// it; the internal mode is on only for the number 8209 itself.
TEST(Platform, SettingsFileReadsAsTheToolkitReadsIt)
{
    for (const auto& c : IniCases) {
        const std::optional<std::string> value = IniValue(c.Text, "General", "intern");
        // Fatal on a mismatch, because the value is dereferenced below.
        ASSERT_EQ(value.has_value(), c.Value != nullptr) << c.Text;
        if (c.Value) {
            EXPECT_EQ(*value, c.Value) << c.Text;
        }
        // A missing key and a text that is no integer both end as no number, which must leave the
        // mode off.
        const std::optional<int> number = value ? IniInteger(*value) : std::nullopt;
        EXPECT_EQ(number && *number == InternalModeValue, c.On) << c.Text;
    }
    // A file that cannot be opened gives no value, as a missing key does.
    EXPECT_FALSE(
        IniFileValue((fs::path(::testing::TempDir()) / "no-such-folder" / "Kvt.conf").string(), "General", "intern"));
}

}  // namespace
