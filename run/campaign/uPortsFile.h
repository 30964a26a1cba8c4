// A ports file: the loggers of a site or a fleet, one a line, each its port
// and, for the rest of the line, a label of the user's (a site, a logger's
// name). Read whole and checked line by line before anything is sent.
//
//     # pump stations, north
//     rfc2217://10.1.4.20:4001   Station 3, basement
//     socket://[fd00::14]:4002   Station 4
//     /dev/ttyUSB0
#pragma once

#include "link/uPortName.h"

#include <string>
#include <vector>

struct TPortsFile {
    std::vector<TPortName> Ports;    // in the file's order, each with its label
    std::vector<std::string> Where;  // beside each port: "FILE:LINE", where it stands
    std::string Error;               // "FILE:LINE: what is wrong", or why the file cannot be read; "" when good
};

// The ports of sText, the text of the file sSource ("-" for standard input):
// "#" starts a comment line; blank lines, blanks around a line, CRLF line
// ends and a UTF-8 byte-order mark are fine. A bad name, or a port that
// stands in the file twice (under any of its names), is an error naming
// the line.
TPortsFile ParsePortsFile(const std::string& sText, const std::string& sSource);
// The same from a file; "-" reads standard input.
TPortsFile ReadPortsFile(const std::string& sPath);
