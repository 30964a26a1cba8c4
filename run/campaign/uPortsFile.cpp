/*
 * Reads a list of ports, one to a line with an optional label, from a file or standard input.
 * ReadPortsFile fetches the text and ParsePortsFile checks it, stopping at the first bad or
 * repeated port with the source and line in Error.
 */
#include "run/campaign/uPortsFile.h"

#include "link/uFormat.h"
#include "link/uTextPath.h"

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace
{

bool Blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

TPortsFile ParsePortsFile(const std::string& sText, const std::string& sSource)
{
    TPortsFile file;
    std::string text = sText;
    // A UTF-8 byte order mark would otherwise become part of the first port's name, or hide the #
    // of a comment.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    std::map<std::string, size_t> lineOfKey;
    std::istringstream in(text);
    size_t number = 0;
    for (std::string raw; std::getline(in, raw);) {
        // Blank lines and comments are counted too, so the number matches what an editor shows.
        ++number;
        const std::string line = Trimmed(raw);
        if (line.empty() || line[0] == '#')
            continue;
        size_t end = 0;
        // The first blank ends the name and the rest is the label: "COM3  North roof" gives COM3
        // and "North roof".
        while (end < line.size() && !Blank(line[end]))
            ++end;
        TPortName port(line.substr(0, end));
        port.WithLabel(Trimmed(line.substr(end)));
        const std::string at = sSource + ":" + std::to_string(number) + ": ";
        if (!port.Fault().empty()) {
            // The ports read before the fault stay in the result, so a caller must look at Error
            // before using them.
            file.Error = at + port.Text() + ": " + port.Fault();
            return file;
        }
        // Compared by Key() and not by the text, so two spellings with the same key are one port.
        if (const auto seen = lineOfKey.find(port.Key()); seen != lineOfKey.end()) {
            file.Error = at + port.Text() + " is the port of line " + std::to_string(seen->second) + " again (" +
                         port.Key() + ")";
            return file;
        }
        lineOfKey[port.Key()] = number;
        file.Ports.push_back(std::move(port));
        // Where grows in step with Ports: the same index gives a port and its place in the source.
        file.Where.push_back(sSource + ":" + std::to_string(number));
    }
    return file;
}

TPortsFile ReadPortsFile(const std::string& sPath)
{
    std::ostringstream text;
    if (sPath == "-") {
        text << std::cin.rdbuf();
    } else {
        std::ifstream in(PathFromUtf8(sPath), std::ios::binary);
        if (!in) {
            TPortsFile file;
            file.Error = sPath + ": the ports file cannot be read";
            return file;
        }
        text << in.rdbuf();
    }
    return ParsePortsFile(text.str(), sPath == "-" ? "standard input" : sPath);
}
