// The serial ports on Windows: the registry's serial map
// (HKLM\hardware\devicemap\serialcomm) and the COM ports that SetupAPI
// knows, with what each says of itself.
#include "link/uPortList.h"

#include "link/uRegistryWin.h"
#include "link/uWideText.h"

#include <windows.h>

#include <initguid.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>

const char* const ExamplePortName = "COM5";
const char* const OtherPortSource = "";

std::optional<TSerialMap> ReadSerialPortMapFromKey(bool bLocalMachine, const std::string& sSubKey)
{
    // A key that opens but has no values gives an empty map; only a key that cannot be opened
    // gives nullopt.
    HKEY key = OpenRegistryKey(bLocalMachine, sSubKey);
    if (!key)
        return std::nullopt;
    TSerialMap map;
    for (DWORD i = 0;; ++i) {
        wchar_t name[512];
        BYTE data[1024];
        // Both lengths are in-out: the call overwrites them with what it found, so they are set
        // afresh for each value. The name's is in characters, the data's in bytes.
        DWORD nameLen = 511;
        DWORD dataLen = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        if (RegEnumValueW(key, i, name, &nameLen, nullptr, &type, data, &dataLen) != ERROR_SUCCESS)
            break;
        // A value that is not a plain string keeps its entry, with empty data.
        map.push_back({Utf8FromWide(std::wstring(name, nameLen)),
                       type == REG_SZ ? Utf8FromWide(RegistryText(data, dataLen)) : ""});
    }
    RegCloseKey(key);
    return map;
}

std::optional<TSerialMap> ReadSerialPortMap()
{
    return ReadSerialPortMapFromKey(true, "hardware\\devicemap\\serialcomm");
}

// Windows has no sysfs, so the answer is nullopt whatever the arguments.
std::optional<TSerialMap> SerialMapFromSysfs(const std::string&, const std::string&)
{
    return std::nullopt;
}

namespace
{

std::string DeviceProperty(HDEVINFO hSet, SP_DEVINFO_DATA& device, DWORD nProperty)
{
    // Zeroed, and offered to the call one character short, so the text ends in a null even if the
    // property was stored without one. A property that does not fit makes the call fail and reads
    // as "".
    wchar_t buffer[512] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(hSet, &device, nProperty, &type, reinterpret_cast<BYTE*>(buffer),
                                           sizeof buffer - sizeof(wchar_t), nullptr))
        return "";
    return Utf8FromWide(buffer);  // a multi-string's first entry
}

// "USB\VID_0403&PID_6001\A50285BI": vendor, product and the serial number
// that the USB device reports (the last part, when it has no "&").
void FromInstanceId(const std::string& sId, TPortDetails& details)
{
    // Only the searches and the two IDs use the upper-case copy; the serial number is cut from sId
    // and keeps its case.
    std::string upper = sId;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const size_t vid = upper.find("VID_");
    const size_t pid = upper.find("PID_");
    // In the example above "VID_" is found at 4 and "PID_" at 13, so the IDs are the four
    // characters from 8 and from 17: "0403" and "6001".
    if (vid != std::string::npos && pid != std::string::npos) {
        details.VendorId = upper.substr(vid + 4, 4);
        details.ProductId = upper.substr(pid + 4, 4);
    }
    const size_t last = sId.find_last_of('\\');
    // Windows makes up a last part with "&" in it for a device that reports no serial number. The
    // search starts at the last backslash, so the "&" between vendor and product does not count.
    if (last != std::string::npos && sId.find('&', last) == std::string::npos && vid != std::string::npos)
        details.SerialNumber = sId.substr(last + 1);
    details.Usb = upper.rfind("USB\\", 0) == 0 || upper.rfind("FTDIBUS\\", 0) == 0 || vid != std::string::npos;
}

std::vector<TPortDetails> PortsOfSetupApi()
{
    std::vector<TPortDetails> ports;
    // DIGCF_PRESENT leaves out devices that were installed once but are not connected now.
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return ports;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        // The port's name is in the device's own hardware key. Failure is INVALID_HANDLE_VALUE
        // here, not null.
        HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        BYTE data[256] = {};
        DWORD size = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const bool named =
            RegQueryValueExW(key, L"PortName", nullptr, &type, data, &size) == ERROR_SUCCESS && type == REG_SZ;
        // Closed before the test of the result, so that no way on through the loop leaks the key.
        RegCloseKey(key);
        if (!named)
            continue;
        const std::string port = Utf8FromWide(RegistryText(data, size));
        if (port.rfind("COM", 0) != 0)
            continue;  // printer ports share the class
        TPortDetails details;
        details.Port = port;
        details.FriendlyName = DeviceProperty(set, device, SPDRP_FRIENDLYNAME);
        details.Manufacturer = DeviceProperty(set, device, SPDRP_MFG);
        wchar_t id[512] = {};
        if (SetupDiGetDeviceInstanceIdW(set, &device, id, 511, nullptr))
            FromInstanceId(Utf8FromWide(id), details);
        ports.push_back(details);
    }
    SetupDiDestroyDeviceInfoList(set);
    return ports;
}

}  // namespace

TPortDetails PortDetails(const std::string& sPort)
{
    // Builds the whole list for one port and compares names exactly. A port that is not in it
    // comes back with its name alone.
    for (const auto& p : SerialPorts())
        if (p.Port == sPort)
            return p;
    TPortDetails details;
    details.Port = sPort;
    return details;
}

// Every COM port; where SetupAPI knows none (some drivers, wine), the
// registry's serial map names them without details.
std::vector<TPortDetails> SerialPorts()
{
    std::vector<std::string> listed;
    ListComPorts(listed);
    std::vector<TPortDetails> ports = PortsOfSetupApi();
    if (ports.empty()) {
        // The map is held by name so that it outlives the loop over its entries.
        if (auto map = ReadSerialPortMap())
            for (const auto& entry : *map) {
                TPortDetails details;
                details.Port = entry.Data;
                // With no instance ID to go by, a port counts as USB when ListComPorts names it.
                details.Usb = std::find(listed.begin(), listed.end(), entry.Data) != listed.end();
                ports.push_back(details);
            }
    }
    for (auto& p : ports)
        p.Listed = std::find(listed.begin(), listed.end(), p.Port) != listed.end();
    // Shorter names come first, since plain text order would put "COM10" before "COM2".
    std::sort(ports.begin(), ports.end(), [](const TPortDetails& a, const TPortDetails& b) {
        // COM2 before COM10
        if (a.Port.size() != b.Port.size())
            return a.Port.size() < b.Port.size();
        return a.Port < b.Port;
    });
    return ports;
}
