#include "uSerialPort.h"

#include <cctype>

std::string ComPortKey(const std::string& sName)
{
    std::string key = sName;
    if (key.rfind("\\\\.\\", 0) == 0)
        key.erase(0, 4);
    // "COM8:" is how DOS wrote a device, and how some users still do.
    if (!key.empty() && key.back() == ':')
        key.pop_back();
    for (char& c : key)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

void DescribeDeviceAccess(TPortFailure& failure, unsigned nMode, const std::string& sUser, const std::string& sGroup)
{
    constexpr unsigned GroupReadWrite = 060;
    failure.Mode = static_cast<int>(nMode & 07777);
    failure.Owner = sUser + ":" + sGroup;
    // Joining a group that may not read and write it would not help.
    failure.Group = (nMode & GroupReadWrite) == GroupReadWrite ? sGroup : "";
}

std::string DescribePortFailure(const TPortFailure& failure)
{
    std::string text;
    switch (failure.Kind) {
    case TPortFailureKind::Missing:
        text = "no such device";
        break;
    case TPortFailureKind::Permission:
        text = "permission denied";
        break;
    case TPortFailureKind::NotSerial:
        text = "not a serial port";
        break;
    case TPortFailureKind::InUse:
        text = "in use";
        if (failure.Pid > 0) {
            text += " by PID " + std::to_string(failure.Pid);
            if (!failure.Program.empty())
                text += " (" + failure.Program + ")";
        } else {
            text += " by another program";
        }
        break;
    case TPortFailureKind::InUseByUpdate:
        text = "in use by another update";
        if (failure.Pid > 0) {
            text += " (PID " + std::to_string(failure.Pid);
            if (!failure.Program.empty())
                text += ", " + failure.Program;
            text += ")";
        }
        break;
    case TPortFailureKind::AdapterFault:
        text = "the serial adapter failed";
        break;
    case TPortFailureKind::NotSending:
        text = "the serial adapter does not send";
        break;
    case TPortFailureKind::Config:
        text = "configuration refused by the driver";
        break;
    case TPortFailureKind::Io:
        text = "the port failed during the run";
        break;
    case TPortFailureKind::LockFailed:
        text = "the port's lock file could not be written";
        break;
    case TPortFailureKind::Unknown:
        text = "the port could not be opened";
        break;
    }
    if (!failure.Call.empty()) {
        text += " (" + failure.Call;
        if (!failure.SystemText.empty())
            text += ": " + failure.SystemText;
        text += ")";
    }
    return text;
}

TPortFailure TSerialPort::LastFailure() const
{
    TPortFailure failure;
    failure.Kind = TPortFailureKind::Io;
    return failure;
}
