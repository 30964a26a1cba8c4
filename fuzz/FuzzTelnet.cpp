// What a network serial server sends, split anywhere: the logger's data and
// our replies come out the same however the bytes arrive, every reply is a
// whole Telnet command, and no negotiation byte reaches the data.
#include "link/uTelnet.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

// Whether sReply is a run of whole commands: IAC verb option, or a
// subnegotiation IAC SB ... IAC SE.
bool WholeCommands(const std::string& sReply)
{
    size_t at = 0;
    const auto byte = [&sReply](size_t i) { return static_cast<uint8_t>(sReply[i]); };
    while (at < sReply.size()) {
        if (byte(at) != telnet::Iac || at + 1 >= sReply.size())
            return false;
        const uint8_t verb = byte(at + 1);
        if (verb >= telnet::Will && verb <= telnet::Dont) {
            if (at + 2 >= sReply.size())
                return false;
            at += 3;
            continue;
        }
        if (verb != telnet::Sb)
            return false;
        const size_t end =
            sReply.find(std::string{static_cast<char>(telnet::Iac), static_cast<char>(telnet::Se)}, at + 2);
        if (end == std::string::npos)
            return false;
        at = end + 2;
    }
    return true;
}

struct TDecoded {
    std::string Data, Reply;
};

TDecoded Decode(const uint8_t* pData, size_t nSize, size_t nSplitEvery, bool bPurge)
{
    TTelnetClient client;
    client.Opening();
    if (bPurge)
        client.Purge();
    TDecoded out;
    for (size_t at = 0; at < nSize; at += nSplitEvery)
        client.Receive(pData + at, std::min(nSplitEvery, nSize - at), out.Data, out.Reply);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1)
        return 0;
    // The first byte chooses the split and whether a purge is pending.
    const size_t split = 1 + pData[0] % 7;
    const bool purge = pData[0] & 0x80;
    const TDecoded whole = Decode(pData + 1, nSize - 1, nSize, purge);
    const TDecoded pieces = Decode(pData + 1, nSize - 1, split, purge);
    if (whole.Data != pieces.Data || whole.Reply != pieces.Reply || !WholeCommands(whole.Reply))
        std::abort();
    // The data never holds more than the input's bytes.
    if (whole.Data.size() > nSize - 1)
        std::abort();
    // Data sent back escaped decodes to itself.
    const std::string escaped =
        TTelnetClient::Escape(reinterpret_cast<const uint8_t*>(whole.Data.data()), whole.Data.size());
    TTelnetClient again;
    std::string data, reply;
    again.Receive(reinterpret_cast<const uint8_t*>(escaped.data()), escaped.size(), data, reply);
    if (data != whole.Data || !reply.empty())
        std::abort();
    return 0;
}
