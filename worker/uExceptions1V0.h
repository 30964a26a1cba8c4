// The one error type of a run. Only the code travels on to the window; the
// message names the failing port call for whoever debugs the link.
#pragma once

#include <stdexcept>
#include <string>

class EKvt : public std::runtime_error
{
public:
    explicit EKvt(int iCode, const std::string& sMsg = std::string()) : std::runtime_error(sMsg), iException(iCode) {}
    int iException;
};
