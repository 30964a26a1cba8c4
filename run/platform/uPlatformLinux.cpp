// The serial-port map on Linux, from sysfs.
#include "run/platform/uPlatform.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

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

std::tm LocalTime(std::time_t tNow)
{
    std::tm t{};
    localtime_r(&tNow, &t);
    return t;
}

std::tm UtcTime(std::time_t tNow)
{
    std::tm t{};
    gmtime_r(&tNow, &t);
    return t;
}

size_t RaiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? 1u << 20 : static_cast<size_t>(limit.rlim_cur);
}

namespace
{

// The locale's time format without its seconds: "%T" and "%r" spelled out,
// then ":%S" taken away.
std::string WithoutSeconds(std::string sFormat)
{
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"%T", "%H:%M:%S"}, {"%r", "%I:%M:%S %p"}, {"%X", "%H:%M:%S"}}) {
        for (size_t at = sFormat.find(from); at != std::string::npos; at = sFormat.find(from, at + to.size()))
            sFormat.replace(at, from.size(), to);
    }
    for (const char* seconds : {":%S", ".%S"})
        for (size_t at = sFormat.find(seconds); at != std::string::npos; at = sFormat.find(seconds))
            sFormat.erase(at, 3);
    return sFormat.empty() ? "%H:%M" : sFormat;
}

}  // namespace

std::string ShortDateTime(std::time_t t)
{
    locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    if (!user)
        user = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    const char* date = user ? nl_langinfo_l(D_FMT, user) : "%x";
    const char* time = user ? nl_langinfo_l(T_FMT, user) : "%X";
    const std::string format = std::string(date && *date ? date : "%x") + " " + WithoutSeconds(time ? time : "");
    const std::tm local = LocalTime(t);
    char text[96] = {};
    const size_t n = user ? strftime_l(text, sizeof text, format.c_str(), &local, user)
                          : std::strftime(text, sizeof text, format.c_str(), &local);
    if (user)
        freelocale(user);
    return std::string(text, n);
}

char UserListSeparator()
{
    // The user's locale as the environment names it (LC_ALL, LC_NUMERIC,
    // LANG), without changing the process's own, which stays "C".
    locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (!user)
        return ',';
    const char* point = nl_langinfo_l(RADIXCHAR, user);
    const char separator = point && std::string(point) == "," ? ';' : ',';
    freelocale(user);
    return separator;
}
