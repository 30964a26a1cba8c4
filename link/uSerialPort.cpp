#include "link/uSerialPort.h"

#include <cctype>

// Strips the device prefix and one trailing colon, then upper-cases: "\\.\com8:" and "COM8" both
// give "COM8". An empty name stays empty.
std::string ComPortKey(const std::string& sName)
{
    std::string key = sName;
    if (key.rfind("\\\\.\\", 0) == 0)
        key.erase(0, 4);
    // "COM8:" is how DOS wrote a device, and how some users still do.
    if (!key.empty() && key.back() == ':')
        key.pop_back();
    // toupper is undefined for negative values, which a plain char may hold for non-ASCII bytes,
    // hence the cast.
    for (char& c : key)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

void DescribeDeviceAccess(TPortFailure& failure, unsigned nMode, const std::string& sUser, const std::string& sGroup)
{
    constexpr unsigned GroupReadWrite = 060;
    // Drops the file type bits: a mode of 020660 is kept as 0660, and its group is then named;
    // 0620 lacks group read, so Group stays empty.
    failure.Mode = static_cast<int>(nMode & 07777);
    failure.Owner = sUser + ":" + sGroup;
    // Joining a group that may not read and write it would not help.
    failure.Group = (nMode & GroupReadWrite) == GroupReadWrite ? sGroup : "";
}

namespace
{

struct TKindText {
    TPortFailureKind Kind;
    const char* Text;
};

const TKindText KindTexts[] = {
    {TPortFailureKind::Missing, "no such device"},
    {TPortFailureKind::Permission, "permission denied"},
    {TPortFailureKind::NotSerial, "not a serial port"},
    {TPortFailureKind::AdapterFault, "the serial adapter failed"},
    {TPortFailureKind::NotSending, "the serial adapter does not send"},
    {TPortFailureKind::Config, "configuration refused by the driver"},
    {TPortFailureKind::Io, "the port failed during the run"},
    {TPortFailureKind::LockFailed, "the port's lock file could not be written"},
    {TPortFailureKind::HostUnknown, "host not found"},
    {TPortFailureKind::Refused, "connection refused"},
    {TPortFailureKind::Unreachable, "host unreachable"},
    {TPortFailureKind::ServerClosed, "the server closed the connection"},
    {TPortFailureKind::ConnectionSilent, "the connection went silent"},
    {TPortFailureKind::NoComPortControl, "the server does not offer RFC 2217 port control"},
    {TPortFailureKind::NoBinary, "the server refuses binary transmission"},
    {TPortFailureKind::SpeaksTelnet, "the server speaks Telnet with RFC 2217 port control"},
    {TPortFailureKind::TlsUntrusted, "the server's certificate is not trusted"},
    {TPortFailureKind::TlsExpired, "the server's certificate is not valid now"},
    {TPortFailureKind::TlsWrongHost, "the server's certificate is for another host"},
    {TPortFailureKind::TlsClientCertificate, "the server wants a client certificate it accepts"},
    {TPortFailureKind::TlsNotSpoken, "the server does not speak TLS"},
    {TPortFailureKind::SpeaksTls, "the server speaks TLS"},
    {TPortFailureKind::TlsFailed, "the TLS handshake failed"},
    {TPortFailureKind::Cancelled, "cancelled"},
    {TPortFailureKind::Unknown, "the port could not be opened"},
};

std::string HolderText(const TPortFailure& failure)
{
    if (failure.Kind == TPortFailureKind::InUseByUpdate) {
        std::string text = "in use by another update";
        if (failure.Pid > 0)
            text +=
                " (PID " + std::to_string(failure.Pid) + (failure.Program.empty() ? "" : ", " + failure.Program) + ")";
        return text;
    }
    // A PID of 0 or less means the holder is not known.
    if (failure.Pid <= 0)
        return "in use by another program";
    return "in use by PID " + std::to_string(failure.Pid) +
           (failure.Program.empty() ? "" : " (" + failure.Program + ")");
}

}  // namespace

std::string DescribePortFailure(const TPortFailure& failure)
{
    if (failure.Kind == TPortFailureKind::BadName)
        return failure.SystemText;
    std::string text;
    if (failure.Kind == TPortFailureKind::InUse || failure.Kind == TPortFailureKind::InUseByUpdate)
        text = HolderText(failure);
    // The empty check keeps a holder's text and stops at the first matching row.
    for (const auto& row : KindTexts)
        if (text.empty() && row.Kind == failure.Kind)
            text = row.Text;
    if (!failure.Call.empty()) {
        text += " (" + failure.Call;
        if (!failure.SystemText.empty())
            text += ": " + failure.SystemText;
        text += ")";
    } else if (!failure.SystemText.empty()) {
        text += " (" + failure.SystemText + ")";
    }
    return text;
}

TPortFailure TSerialPort::LastFailure() const
{
    TPortFailure failure;
    failure.Kind = TPortFailureKind::Io;
    return failure;
}
