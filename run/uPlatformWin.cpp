// The platform helpers on Windows: the registry's serial map
// (HKLM\hardware\devicemap\serialcomm), the internal-mode value, and the
// decoding of WM_DEVICECHANGE.
#include "uPlatformWin.h"

#include <windows.h>

#include <dbt.h>

namespace
{

// Returns nullptr when the key cannot be opened; otherwise the caller owns the key and must close
// it.
HKEY OpenKey(bool bLocalMachine, const std::string& sSubKey)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(bLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, sSubKey.c_str(), 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

}  // namespace

std::optional<TSerialMap> ReadSerialPortMapFromKey(bool bLocalMachine, const std::string& sSubKey)
{
    // A key that cannot be opened gives nullopt, while a key without values gives an empty map, so
    // callers can tell the two apart.
    HKEY key = OpenKey(bLocalMachine, sSubKey);
    if (!key)
        return std::nullopt;
    TSerialMap map;
    for (DWORD i = 0;; ++i) {
        char name[512];
        BYTE data[512];
        // Both lengths are set anew in each pass, because RegEnumValueA overwrites them with the
        // lengths it found.
        DWORD nameLen = sizeof name;
        // One byte is held back for the terminator set below: registry strings need not be stored
        // with one.
        DWORD dataLen = sizeof data - 1;
        DWORD type = 0;
        if (RegEnumValueA(key, i, name, &nameLen, nullptr, &type, data, &dataLen) != ERROR_SUCCESS)
            break;
        data[dataLen] = 0;
        // A value that is not a string keeps its place in the map, with an empty text.
        map.push_back({std::string(name, nameLen), type == REG_SZ ? std::string(reinterpret_cast<char*>(data)) : ""});
    }
    RegCloseKey(key);
    return map;
}

std::optional<TSerialMap> ReadSerialPortMap()
{
    return ReadSerialPortMapFromKey(true, "hardware\\devicemap\\serialcomm");
}

std::optional<TSerialMap> SerialMapFromSysfs(const std::string&, const std::string&)
{
    return std::nullopt;
}

bool InternalModeFromKey(const std::string& sSubKey)
{
    HKEY key = OpenKey(false, sSubKey);
    if (!key)
        return false;
    // The zeroed buffer, offered one byte short, leaves any string read into it terminated.
    BYTE data[64] = {};
    DWORD size = sizeof data - 1;
    DWORD type = 0;
    const bool read = RegQueryValueExA(key, "intern", nullptr, &type, data, &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (!read)
        return false;
    // The value counts as a number or as its decimal text; any other type means no internal mode.
    if (type == REG_DWORD && size == sizeof(DWORD))
        return *reinterpret_cast<const DWORD*>(data) == static_cast<DWORD>(InternalModeValue);
    if (type == REG_SZ)
        return std::string(reinterpret_cast<const char*>(data)) == std::to_string(InternalModeValue);
    return false;
}

// The event points into storage, so the caller must keep storage alive as long as it uses the
// event. Only an arrival or a completed removal with a header gets one.
TDeviceEvent DecodeDeviceChange(uintptr_t nWParam, const void* pHeader, TDevBroadcastHdr& storage)
{
    TDeviceEvent event;
    event.Code = static_cast<uint32_t>(nWParam);
    if ((event.Code == DBT_DEVICEARRIVAL || event.Code == DBT_DEVICEREMOVECOMPLETE) && pHeader) {
        const auto* header = static_cast<const DEV_BROADCAST_HDR*>(pHeader);
        storage.Size = header->dbch_size;
        storage.DeviceType = header->dbch_devicetype;
        event.Header = &storage;
    }
    return event;
}

// The registry names only the port; what the adapter is would need the
// SetupAPI, which this list does without.
TPortDetails PortDetails(const std::string& sPort)
{
    TPortDetails details;
    details.Port = sPort;
    return details;
}
