/*
 * Turns a serial port map into the port names to offer, keeping only entries whose name begins
 * with \device\vcp, and builds a one-line description of a port.
 */
#include "link/uPortList.h"

#include "link/uFormat.h"

void ListComPorts(std::vector<std::string>& list, const std::optional<TSerialMap>& map)
{
    list.clear();
    if (!map)
        return;
    for (const auto& entry : *map)
        list.push_back(entry.Name);
    // Runs backwards because list and map share indices: erasing an entry shifts only those after
    // it, which are already done.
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
    // FriendlyName stands in only when manufacturer and product are both empty.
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
