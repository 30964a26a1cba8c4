// The serial-port map on Windows: HKLM\hardware\devicemap\serialcomm.
#include "uPlatform.h"

#include <windows.h>

std::optional<TSerialMap> ReadSerialPortMap()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "hardware\\devicemap\\serialcomm", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    TSerialMap map;
    for (DWORD i = 0;; ++i) {
        char name[512];
        BYTE data[512];
        DWORD nameLen = sizeof name;
        DWORD dataLen = sizeof data - 1;
        DWORD type = 0;
        if (RegEnumValueA(key, i, name, &nameLen, nullptr, &type, data, &dataLen) != ERROR_SUCCESS)
            break;
        data[dataLen] = 0;
        map.push_back({std::string(name, nameLen), type == REG_SZ ? std::string(reinterpret_cast<char*>(data)) : ""});
    }
    RegCloseKey(key);
    return map;
}

std::optional<TSerialMap> SerialMapFromSysfs(const std::string&, const std::string&)
{
    return std::nullopt;
}

// The registry's serial map names only the port; what the adapter is would
// need the SetupAPI, which this list does without.
TPortDetails PortDetails(const std::string& sPort)
{
    TPortDetails details;
    details.Port = sPort;
    return details;
}

TPortDetails PortDetailsFromSysfs(const std::string& sPort, const std::string&)
{
    return PortDetails(sPort);
}
