// The Windows sources of the platform helpers, against registry keys that the
// test writes itself, and the decoding of WM_DEVICECHANGE.
#include "uPlatformWin.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <dbt.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

const char* const TestKey = "Software\\Veloran\\KvtTest";

class WinRegistry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegDeleteTreeA(HKEY_CURRENT_USER, TestKey);
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, TestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &FKey, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override
    {
        RegCloseKey(FKey);
        RegDeleteTreeA(HKEY_CURRENT_USER, TestKey);
    }
    void SetText(const char* sName, const std::string& sValue)
    {
        RegSetValueExA(FKey, sName, 0, REG_SZ, reinterpret_cast<const BYTE*>(sValue.c_str()),
                       static_cast<DWORD>(sValue.size() + 1));
    }
    void SetNumber(const char* sName, DWORD nValue)
    {
        RegSetValueExA(FKey, sName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&nValue), sizeof nValue);
    }
    HKEY FKey = nullptr;
};

TEST_F(WinRegistry, SerialMapGivesTheVirtualComPorts)
{
    SetText("\\Device\\Serial0", "COM1");
    SetText("\\Device\\VCP0", "COM5");
    SetText("\\Device\\VCP1", "COM12");
    SetNumber("\\Device\\Odd", 7);
    auto map = ReadSerialPortMapFromKey(false, TestKey);
    ASSERT_TRUE(map);
    ASSERT_EQ(map->size(), 4u);
    std::vector<std::string> ports;
    ListComPorts(ports, map);
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, (std::vector<std::string>{"COM12", "COM5"}));
    EXPECT_FALSE(ReadSerialPortMapFromKey(false, "Software\\Veloran\\KvtNoSuchKey"));
}

TEST_F(WinRegistry, InternalModeAsNumberOrText)
{
    struct TRow {
        bool Text;
        DWORD Number;
        std::string Value;
        bool Internal;
    };
    const TRow rows[] = {
        {false, 8209, "", true},   {false, 8208, "", false}, {true, 0, "8209", true},
        {true, 0, "8209 ", false}, {true, 0, "", false},
    };
    EXPECT_FALSE(InternalModeFromKey(TestKey)) << "no value";
    for (const auto& r : rows) {
        RegDeleteValueA(FKey, "intern");
        if (r.Text)
            SetText("intern", r.Value);
        else
            SetNumber("intern", r.Number);
        EXPECT_EQ(InternalModeFromKey(TestKey), r.Internal) << r.Number << " '" << r.Value << "'";
    }
}

TEST(WinDeviceChange, OnlyPortArrivalAndRemovalCount)
{
    DEV_BROADCAST_HDR port{};
    port.dbch_size = sizeof port;
    port.dbch_devicetype = DBT_DEVTYP_PORT;
    DEV_BROADCAST_HDR volume{};
    volume.dbch_size = sizeof volume;
    volume.dbch_devicetype = DBT_DEVTYP_VOLUME;
    struct TRow {
        WPARAM Code;
        const void* Header;
        bool Counts;
    };
    const TRow rows[] = {
        {DBT_DEVICEARRIVAL, &port, true},     {DBT_DEVICEREMOVECOMPLETE, &port, true},
        {DBT_DEVICEARRIVAL, &volume, false},  {DBT_DEVICEREMOVECOMPLETE, &volume, false},
        {DBT_DEVICEARRIVAL, nullptr, false},  {DBT_DEVNODES_CHANGED, nullptr, false},
        {DBT_DEVNODES_CHANGED, &port, false}, {DBT_DEVICEQUERYREMOVE, &port, false},
    };
    for (const auto& r : rows) {
        TDevBroadcastHdr storage;
        const TDeviceEvent event = DecodeDeviceChange(r.Code, r.Header, storage);
        EXPECT_EQ(event.Code, r.Code);
        EXPECT_EQ(IsPortArrivalOrRemoval(event), r.Counts) << r.Code;
    }
}

}  // namespace
