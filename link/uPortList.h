// The serial ports this computer has and what the system tells of each: the
// list that a window offers, the USB adapter behind a port. The rules are
// pure functions over plain data; where the data comes from is the
// platform's affair (sysfs on Linux, the registry and SetupAPI on Windows).
#pragma once

#include <optional>
#include <string>
#include <vector>

// ---- serial-port map: device name -> port name, in enumeration order
struct TSerialMapEntry {
    std::string Name;  // "\Device\VCP0", "\Device\Serial0", ...
    std::string Data;  // the port name the user picks
};
using TSerialMap = std::vector<TSerialMapEntry>;

// The port names of the virtual-COM-port devices of a map (none without a map).
void ListComPorts(std::vector<std::string>& list, const std::optional<TSerialMap>& map);
// The same over the platform's map.
void ListComPorts(std::vector<std::string>& list);

// What the system tells of a port, for a person choosing one; empty fields
// when it does not say. On Linux from sysfs: the USB device above the tty.
struct TPortDetails {
    std::string Port;
    std::string VendorId;  // four hexadecimal digits, e.g. "0403"
    std::string ProductId;
    std::string Manufacturer;
    std::string Product;
    std::string SerialNumber;
    std::string FriendlyName;  // Windows: "USB Serial Port (COM7)"
    bool Usb = false;          // on a USB serial converter
    bool Listed = false;       // in the window's port list (ListComPorts)
};
TPortDetails PortDetails(const std::string& sPort);
// Every serial port the system has, with what it tells of each: on Windows
// every COM port (SetupAPI, or the registry's serial map where that finds
// none); on Linux the USB serial ports.
std::vector<TPortDetails> SerialPorts();
// Linux only: the same from a sysfs tree; the port's name is the last part of sPort.
TPortDetails PortDetailsFromSysfs(const std::string& sPort, const std::string& sSysRoot);
// A port's name as the platform writes it, for texts: "/dev/ttyUSB0", "COM5".
extern const char* const ExamplePortName;
// Where else a port's name may come from, after the example: the simulated
// logger's terminal on Linux; nothing on Windows, where no simulator ships.
extern const char* const OtherPortSource;
// "/dev/ttyUSB0  0403:6001  FTDI FT232R USB UART  serial A50285BI"; on
// Windows "COM7  0403:6001  USB Serial Port (COM7)  serial A50285BI"
std::string DescribePort(const TPortDetails& details);

// The platform's serial-port map; empty when it cannot be read.
std::optional<TSerialMap> ReadSerialPortMap();
// Linux: the map built from a sysfs tree ("/sys" normally). A tty that sits on
// a USB serial converter (usb-serial drivers, cdc_acm) is a "\Device\VCP"
// entry with its /dev path as data; other serial ttys are "\Device\Serial".
std::optional<TSerialMap> SerialMapFromSysfs(const std::string& sSysRoot, const std::string& sDevRoot = "/dev");

#ifdef _WIN32
// The serial map of the registry: every value under HKLM\sSubKey (bLocalMachine)
// or HKCU\sSubKey, in enumeration order; empty when the key cannot be read.
std::optional<TSerialMap> ReadSerialPortMapFromKey(bool bLocalMachine, const std::string& sSubKey);
#endif
