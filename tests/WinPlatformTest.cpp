// The Windows sources of the platform helpers, against registry keys that the
// test writes itself, and the decoding of WM_DEVICECHANGE.
#include "link/uPortLockWin.h"
#include "link/uTls.h"
#include "link/uWideText.h"
#include "run/platform/uPlatformWin.h"
#include "run/session/uRunHints.h"
#include "worker/uNotify.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <dbt.h>
#include <wincrypt.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

// SetUp and TearDown delete this key with all its subkeys, so nothing that must outlast a test may
// be kept under it.
const char* const TestKey = "Software\\Veloran\\KvtTest";

// Gives each test an empty key of its own under the current user, open for writing through FKey.
class WinRegistry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears what an interrupted run may have left. The result is ignored because normally
        // there is no such key.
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
        // The size of REG_SZ data includes the terminating null, hence the one added: "COM1" is
        // stored as 5 bytes.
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
    // The map keeps all four values, the number and the Serial0 port included; it is ListComPorts
    // that narrows them down to the two VCP ports.
    ASSERT_EQ(map->size(), 4u);
    std::vector<std::string> ports;
    ListComPorts(ports, map);
    // Sorting makes the comparison independent of the order of the listing. It sorts as text, so
    // "COM12" comes before "COM5".
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, (std::vector<std::string>{"COM12", "COM5"}));
    // A key that does not exist gives no map at all, which a caller can tell from a map without
    // entries.
    EXPECT_FALSE(ReadSerialPortMapFromKey(false, "Software\\Veloran\\KvtNoSuchKey"));
}

// One reader for the window and the command line: every registry type,
// through the test's key and through the real one that IsInternalMode reads.
TEST_F(WinRegistry, InternalModeValueTypes)
{
    // The rows copy raw bytes, so each number needs a variable of its registry type's width: 8
    // bytes for REG_QWORD, 4 for REG_DWORD.
    const ULONGLONG qword = InternalModeValue;
    const ULONGLONG otherQword = 8210;
    const DWORD dword = InternalModeValue;
    const DWORD otherDword = 8208;
    struct TRow {
        const char* Name;
        DWORD Type;
        std::vector<BYTE> Data;
        TInternalValue Verdict;
    };
    auto bytes = [](const void* p, size_t n) {
        const auto* b = static_cast<const BYTE*>(p);
        return std::vector<BYTE>(b, b + n);
    };
    // Takes the terminating null along: L"8209" gives 5 characters, 10 bytes.
    auto wide = [&](const std::wstring& s) { return bytes(s.c_str(), (s.size() + 1) * sizeof(wchar_t)); };
    // The type decides before the content does: the same four bytes are On as REG_DWORD but
    // WrongType as REG_BINARY. Text must match exactly, so one trailing blank turns On into Off.
    const TRow rows[] = {
        {"DWORD 8209", REG_DWORD, bytes(&dword, sizeof dword), TInternalValue::On},
        {"DWORD 8208", REG_DWORD, bytes(&otherDword, sizeof otherDword), TInternalValue::Off},
        {"QWORD 8209", REG_QWORD, bytes(&qword, sizeof qword), TInternalValue::On},
        {"QWORD 8210", REG_QWORD, bytes(&otherQword, sizeof otherQword), TInternalValue::Off},
        {"text 8209", REG_SZ, wide(L"8209"), TInternalValue::On},
        {"text 8209 and a blank", REG_SZ, wide(L"8209 "), TInternalValue::Off},
        {"empty text", REG_SZ, wide(L""), TInternalValue::Off},
        {"expandable text 8209", REG_EXPAND_SZ, wide(L"8209"), TInternalValue::WrongType},
        {"binary 8209", REG_BINARY, bytes(&dword, sizeof dword), TInternalValue::WrongType},
    };
    // Must stand before the loop, whose first row creates the value.
    EXPECT_EQ(InternalModeValueFromKey(TestKey), TInternalValue::Missing);
    const char* const RealKey = "Software\\Veloran\\Kvt";
    HKEY real = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, RealKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &real, nullptr),
              ERROR_SUCCESS);
    // Each row overwrites the value under both keys, so the two readers below judge the same data.
    for (const auto& r : rows) {
        for (HKEY key : {FKey, real})
            RegSetValueExW(key, L"intern", 0, r.Type, r.Data.data(), static_cast<DWORD>(r.Data.size()));
        EXPECT_EQ(InternalModeValueFromKey(TestKey), r.Verdict) << r.Name;
        // The yes-or-no reader folds the verdicts: Off and WrongType both read as not internal.
        EXPECT_EQ(IsInternalMode(), r.Verdict == TInternalValue::On) << r.Name << ": the reader of both faces";
    }
    // The real key lies beside the test's key, not under it, so TearDown does not reach this
    // value. Left in place, it would stay in the user's registry after the test.
    RegDeleteValueW(real, L"intern");
    RegCloseKey(real);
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
    // The event code and the device type must both fit: a volume's arrival does not count, nor
    // does a port header with another code, nor an arrival without a header.
    const TRow rows[] = {
        {DBT_DEVICEARRIVAL, &port, true},     {DBT_DEVICEREMOVECOMPLETE, &port, true},
        {DBT_DEVICEARRIVAL, &volume, false},  {DBT_DEVICEREMOVECOMPLETE, &volume, false},
        {DBT_DEVICEARRIVAL, nullptr, false},  {DBT_DEVNODES_CHANGED, nullptr, false},
        {DBT_DEVNODES_CHANGED, &port, false}, {DBT_DEVICEQUERYREMOVE, &port, false},
    };
    for (const auto& r : rows) {
        // Fresh for each row, so that no header decoded earlier can show through when a row passes
        // none.
        TDevBroadcastHdr storage;
        const TDeviceEvent event = DecodeDeviceChange(r.Code, r.Header, storage);
        // The code comes through unchanged even for events that do not count.
        EXPECT_EQ(event.Code, r.Code);
        EXPECT_EQ(IsPortArrivalOrRemoval(event), r.Counts) << r.Code;
    }
}

}  // namespace

namespace
{

TEST(WinPortLock, OneUpdatePerComPort)
{
    EXPECT_EQ(ComPortLockName("COM7"), L"Local\\kvt500_up_date.port.COM7");
    // Case and the device prefix drop out of the name; otherwise two spellings of one port would
    // give two locks.
    EXPECT_EQ(ComPortLockName("com7"), ComPortLockName("\\\\.\\COM7"));
    auto first = TComPortLock::Acquire("COM77");
    ASSERT_TRUE(first);
    // The first lock is still held, by this same process. The second attempt is refused all the
    // same, and the holder it reports is therefore our own process id.
    auto second = TComPortLock::Acquire("com77");
    EXPECT_FALSE(second);
    const TPortFailure& failure = second.Failure();
    EXPECT_EQ(failure.Kind, TPortFailureKind::InUseByUpdate);
    EXPECT_EQ(failure.Pid, static_cast<int>(GetCurrentProcessId()));
    EXPECT_NE(DescribePortFailure(failure).find("in use by another update (PID "), std::string::npos)
        << DescribePortFailure(failure);
    EXPECT_TRUE(TComPortLock::Acquire("COM78")) << "another port is free";
    // Without this release the next attempt would be refused just as the second one was.
    first.Close();
    EXPECT_TRUE(TComPortLock::Acquire("COM77")) << "free again once released";
}

// A Windows user meets no developer's tool in a hint: kvt500-sim does not
// ship on Windows.
TEST(WinWords, AnEmptyPortBoxNamesNoSimulator)
{
    TPortFailure failure;
    failure.Kind = TPortFailureKind::Missing;
    const std::string hint = RunHint(erPortNotReady, TLoggerState::Untouched, failure, "");
    // The closing bracket is part of the search, so the check also fails if another example
    // follows COM5.
    EXPECT_NE(hint.find("for example COM5)"), std::string::npos) << hint;
    EXPECT_EQ(hint.find("kvt500-sim"), std::string::npos) << hint;
}

TEST(WinText, Utf8AndWideBothWays)
{
    // Written as bytes, so the test does not depend on the encoding the compiler assumes for the
    // source. It mixes sequences of one, two and three bytes: E2 82 AC becomes the single
    // character U+20AC.
    const std::string utf8 = "Preis\xE2\x82\xAC \xD0\x9F\xD1\x80 \xE5\x9B\xBA\xE4\xBB\xB6";
    EXPECT_EQ(WideFromUtf8(utf8), L"Preis\u20AC \u041F\u0440 \u56FA\u4EF6");
    EXPECT_EQ(Utf8FromWide(WideFromUtf8(utf8)), utf8);
}

}  // namespace

// A run killed while it held a client key leaves its key container behind;
// the next sweep takes it away, and keeps a running one's and any other
// program's. The key is made here, never kept.
TEST(WinKeyContainers, AKilledRunsKeyIsSweptAndNoOneElses)
{
    const std::wstring stale = L"kvt500-update-999999999-1-0";  // no process has this id
    // Same pattern as the stale name, but with the id of a process that is running: this one.
    const std::wstring mine = L"kvt500-update-" + std::to_wstring(GetCurrentProcessId()) + L"-1-0";
    const std::wstring other = L"another-program-999999999";
    for (const std::wstring& name : {stale, mine, other}) {
        HCRYPTPROV provider = 0;
        // CRYPT_NEWKEYSET fails if the container already exists, which is why the test has to
        // delete at its end what the sweep leaves.
        ASSERT_TRUE(CryptAcquireContextW(&provider, name.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET))
            << GetLastError();
        HCRYPTKEY key = 0;
        // The upper 16 bits of the flags carry the key length, here 1024 bits.
        ASSERT_TRUE(CryptGenKey(provider, AT_KEYEXCHANGE, 1024 << 16, &key));
        // This and the release below give up handles only; the key pair stays in its named
        // container, as it does after a killed run.
        CryptDestroyKey(key);
        CryptReleaseContext(provider, 0);
    }
    // The count is exact, so the sweep must take the stale container and nothing else.
    EXPECT_EQ(SweepStaleKeyContainers(), 1);
    // Without flags the call only opens an existing container and creates none, so asking does not
    // change the answer.
    const auto exists = [](const std::wstring& name) {
        HCRYPTPROV provider = 0;
        if (!CryptAcquireContextW(&provider, name.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0))
            return false;
        CryptReleaseContext(provider, 0);
        return true;
    };
    EXPECT_FALSE(exists(stale));
    EXPECT_TRUE(exists(mine));
    EXPECT_TRUE(exists(other));
    for (const std::wstring& name : {mine, other}) {
        HCRYPTPROV gone = 0;
        // With CRYPT_DELETEKEYSET the call deletes the container and yields no usable handle, so
        // there is nothing to release.
        CryptAcquireContextW(&gone, name.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
    }
}
