#include "run/platform/uPlatform.h"

#include "worker/uSettings.h"

#include <ctime>

namespace
{

char UpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool StartsWithIgnoringCase(const std::string& sText, const std::string& sPrefix)
{
    if (sText.size() < sPrefix.size())
        return false;
    for (size_t i = 0; i < sPrefix.size(); ++i)
        if (UpperAscii(sText[i]) != UpperAscii(sPrefix[i]))
            return false;
    return true;
}

constexpr size_t MaxParamValueChars = 1000;

}  // namespace

std::string ParamValue(const std::vector<std::string>& args, const std::string& sPrefix, const std::string& sDefault)
{
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() > sPrefix.size() && StartsWithIgnoringCase(arg, sPrefix))
            return arg.substr(sPrefix.size(), MaxParamValueChars);
    }
    return sDefault;
}

void ListComPorts(std::vector<std::string>& list, const std::optional<TSerialMap>& map)
{
    list.clear();
    if (!map)
        return;
    for (const auto& entry : *map)
        list.push_back(entry.Name);
    for (size_t i = list.size(); i-- > 0;) {
        if (StartsWithIgnoringCase(list[i], "\\device\\vcp"))
            list[i] = (*map)[i].Data;
        else
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

std::string DescribePort(const TPortDetails& details)
{
    std::string text = details.Port;
    if (!details.VendorId.empty())
        text += "  " + details.VendorId + ":" + details.ProductId;
    std::string name = details.Manufacturer;
    if (!details.Product.empty())
        name += (name.empty() ? "" : " ") + details.Product;
    if (name.empty())
        name = details.FriendlyName;
    if (!name.empty())
        text += "  " + name;
    if (!details.SerialNumber.empty())
        text += "  serial " + details.SerialNumber;
    return text;
}

void ListComPorts(std::vector<std::string>& list)
{
    ListComPorts(list, ReadSerialPortMap());
}

bool IsPortArrivalOrRemoval(const TDeviceEvent& message)
{
    if (message.Code != DBT_DEVICEARRIVAL_ && message.Code != DBT_DEVICEREMOVECOMPLETE_)
        return false;
    return message.Header != nullptr && message.Header->DeviceType == DBT_DEVTYP_PORT_;
}

TPortListAction PortListAfter(const TDeviceEvent& message, bool bActive, bool bPortBoxEnabled)
{
    const bool refill = IsPortArrivalOrRemoval(message);
    return {refill, refill && bActive && bPortBoxEnabled};
}

std::string ReportTimeStamp()
{
    const std::tm t = LocalTime(std::time(nullptr));
    char buf[16];
    std::strftime(buf, sizeof buf, "%H-%M-%S", &t);
    return buf;
}

TSettings SettingsFromSwitches(const std::vector<std::string>& args, bool bInternalMode)
{
    TSettings settings;
    if (bInternalMode) {
        settings.MatchClass = ParamValue(args, "cc:") != "-";
        settings.RequireKvt500 = ParamValue(args, "cf:") != "-";
        settings.MatchPlatform = ParamValue(args, "cp:") != "-";
        settings.AccessLevel = ParamValue(args, "f:") == "+" ? 2 : 1;
    }
    settings.FormatAfterUpdate = ParamValue(args, "mf:") == "+";
    return settings;
}
