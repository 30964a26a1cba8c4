// The serial-port map on Linux, from sysfs.
#include "link/uPortList.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

const char* const ExamplePortName = "/dev/ttyUSB0";
const char* const OtherPortSource = ", or the path that kvt500-sim printed";

namespace fs = std::filesystem;

namespace
{

std::string LinkName(const fs::path& link)
{
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    return ec ? std::string() : target.filename().string();
}

// A tty whose device is a port of a USB serial converter: the usb-serial bus
// (ftdi_sio, cp210x, ch341, pl2303, ...) or a CDC ACM modem.
bool IsUsbSerial(const fs::path& device)
{
    return LinkName(device / "subsystem") == "usb-serial" || LinkName(device / "driver") == "cdc_acm";
}

}  // namespace

std::optional<TSerialMap> SerialMapFromSysfs(const std::string& sSysRoot, const std::string& sDevRoot)
{
    std::error_code ec;
    fs::directory_iterator it(fs::path(sSysRoot) / "class" / "tty", ec);
    if (ec)
        return std::nullopt;
    std::vector<std::string> names;
    for (const auto& entry : it) {
        // Virtual consoles and pseudo-terminals have no device behind them.
        if (fs::exists(entry.path() / "device", ec))
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    TSerialMap map;
    int vcp = 0;
    int other = 0;
    for (const auto& name : names) {
        const fs::path device = fs::path(sSysRoot) / "class" / "tty" / name / "device";
        const bool usb = IsUsbSerial(device);
        map.push_back({(usb ? "\\Device\\VCP" + std::to_string(vcp++) : "\\Device\\Serial" + std::to_string(other++)),
                       sDevRoot + "/" + name});
    }
    return map;
}

namespace
{

std::string FirstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

TPortDetails PortDetailsFromSysfs(const std::string& sPort, const std::string& sSysRoot)
{
    TPortDetails details;
    details.Port = sPort;
    std::error_code ec;
    const fs::path device =
        fs::canonical(fs::path(sSysRoot) / "class" / "tty" / fs::path(sPort).filename() / "device", ec);
    if (ec)
        return details;
    // The USB device is the first directory above the tty with a vendor ID.
    for (fs::path dir = device; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
        if (!fs::exists(dir / "idVendor", ec))
            continue;
        details.VendorId = FirstLine(dir / "idVendor");
        details.ProductId = FirstLine(dir / "idProduct");
        details.Manufacturer = FirstLine(dir / "manufacturer");
        details.Product = FirstLine(dir / "product");
        details.SerialNumber = FirstLine(dir / "serial");
        break;
    }
    return details;
}

TPortDetails PortDetails(const std::string& sPort)
{
    return PortDetailsFromSysfs(sPort, "/sys");
}

// The USB serial ports only: the kernel registers legacy ttyS ports whether
// or not a UART is behind them, and a list of those helps nobody.
std::vector<TPortDetails> SerialPorts()
{
    std::vector<std::string> ports;
    ListComPorts(ports);
    std::vector<TPortDetails> all;
    for (const auto& p : ports) {
        TPortDetails details = PortDetails(p);
        details.Usb = true;
        details.Listed = true;
        all.push_back(details);
    }
    return all;
}

std::optional<TSerialMap> ReadSerialPortMap()
{
    return SerialMapFromSysfs("/sys");
}
