// The platform helpers on Windows: the internal-mode value, the decoding of
// WM_DEVICECHANGE, the time and the region. Every call is a
// wide one; texts leave as UTF-8.
#include "run/platform/uPlatformWin.h"

#include "link/uRegistryWin.h"
#include "link/uWideText.h"

#include <windows.h>

#include <dbt.h>

// Any failure to open or read gives Missing, including a value too large for the buffer. The
// number types are accepted only with their exact size, so the casts below read bytes that the
// query filled.
TInternalValue InternalModeValueFromKey(const std::string& sSubKey)
{
    HKEY key = OpenRegistryKey(false, sSubKey);
    if (!key)
        return TInternalValue::Missing;
    BYTE data[128] = {};
    // The query may fill 126 of the 128 bytes. The last two stay zero and end a string that was
    // stored without its terminator.
    DWORD size = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const bool read = RegQueryValueExW(key, L"intern", nullptr, &type, data, &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (!read)
        return TInternalValue::Missing;
    if (type == REG_DWORD && size == sizeof(DWORD))
        return *reinterpret_cast<const DWORD*>(data) == static_cast<DWORD>(InternalModeValue) ? TInternalValue::On
                                                                                              : TInternalValue::Off;
    if (type == REG_QWORD && size == sizeof(ULONGLONG))
        return *reinterpret_cast<const ULONGLONG*>(data) == static_cast<ULONGLONG>(InternalModeValue)
                   ? TInternalValue::On
                   : TInternalValue::Off;
    if (type == REG_SZ) {
        // Text is compared as text and not parsed as a number.
        return RegistryText(data, size) == std::to_wstring(InternalModeValue) ? TInternalValue::On
                                                                              : TInternalValue::Off;
    }
    return TInternalValue::WrongType;
}

bool InternalModeFromKey(const std::string& sSubKey)
{
    return InternalModeValueFromKey(sSubKey) == TInternalValue::On;
}

// The event points into storage, so storage must live as long as the event is used. A null pHeader
// leaves Header null, and IsPortArrivalOrRemoval then answers false.
TDeviceEvent DecodeDeviceChange(uintptr_t nWParam, const void* pHeader, TDevBroadcastHdr& storage)
{
    TDeviceEvent event;
    event.Code = static_cast<uint32_t>(nWParam);
    // lParam points to a broadcast header only for certain codes, so it is not read for any but
    // these two.
    if ((event.Code == DBT_DEVICEARRIVAL || event.Code == DBT_DEVICEREMOVECOMPLETE) && pHeader) {
        const auto* header = static_cast<const DEV_BROADCAST_HDR*>(pHeader);
        storage.Size = header->dbch_size;
        storage.DeviceType = header->dbch_devicetype;
        event.Header = &storage;
    }
    return event;
}

std::tm LocalTime(std::time_t tNow)
{
    std::tm t{};
    // Microsoft's version takes the result first and the time second, the reverse of localtime_r.
    localtime_s(&t, &tNow);
    return t;
}

std::tm UtcTime(std::time_t tNow)
{
    std::tm t{};
    gmtime_s(&t, &tNow);
    return t;
}

// Windows has no limit of open handles to raise: sockets and COM ports are
// bounded by memory, and thousands are no burden.
size_t RaiseOpenFileLimit()
{
    return 16384;
}

std::string ShortDateTime(std::time_t t)
{
    // time_t to FILETIME (100 ns since 1601), then the user's local time.
    const ULONGLONG ticks = (static_cast<ULONGLONG>(t) + 11644473600ULL) * 10000000ULL;
    // FILETIME holds the count in two 32-bit halves, low half first. For t = 0 the count is
    // 116444736000000000, the start of 1970.
    FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME universal{}, local{};
    // The null zone means the system's current time zone. A time that cannot be converted gives an
    // empty text.
    if (!FileTimeToSystemTime(&utc, &universal) || !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
        return "";
    wchar_t date[80] = {}, time[80] = {};
    // Both functions return 0 on failure, and then the whole text is empty rather than a date
    // without its time.
    if (GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &local, nullptr, date, 80, nullptr) == 0 ||
        GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, TIME_NOSECONDS, &local, nullptr, time, 80) == 0)
        return "";
    return Utf8FromWide(std::wstring(date) + L" " + time);
}

char UserListSeparator()
{
    wchar_t list[8] = {};
    // Only a single ASCII character other than the quote is taken, since the result is one char
    // and a quote already delimits CSV fields. A region with a longer separator, such as "; ",
    // gets the comma. The zeroed buffer makes list[1] readable even after an empty answer.
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SLIST, list, 8) > 0 && list[1] == L'\0' && list[0] > 0 &&
        list[0] < 0x80 && list[0] != L'"')
        return static_cast<char>(list[0]);
    return ',';
}
