#include "link/uTelnet.h"

using namespace telnet;

namespace
{

// Three bytes, so Command(Will, OptComPort) is 255 251 44.
std::string Command(uint8_t nVerb, uint8_t nOption)
{
    return {static_cast<char>(Iac), static_cast<char>(nVerb), static_cast<char>(nOption)};
}

// One COM-PORT-OPTION subnegotiation; 0xFF in its value doubled.
std::string ComPortCommand(uint8_t nCommand, const std::string& sValue)
{
    std::string out = {static_cast<char>(Iac), static_cast<char>(Sb), static_cast<char>(OptComPort),
                       static_cast<char>(nCommand)};
    // Only the value is escaped; the framing IAC bytes must stay single to be read as commands. A
    // purge of the receive buffer comes out as 255 250 44 12 1 255 240.
    out += TTelnetClient::Escape(reinterpret_cast<const uint8_t*>(sValue.data()), sValue.size());
    out += static_cast<char>(Iac);
    out += static_cast<char>(Se);
    return out;
}

std::string Byte(uint8_t n)
{
    return std::string(1, static_cast<char>(n));
}

// What this side agrees to do when the server sends DO; anything else gets WONT.
bool WeOffer(uint8_t nOption)
{
    return nOption == OptBinary || nOption == OptSga || nOption == OptComPort;
}

bool TheyMayOffer(uint8_t nOption)
{
    // Never echo: the logger echoes every line itself, and a server's echo
    // would be taken for it.
    return nOption == OptBinary || nOption == OptSga;
}

}  // namespace

std::string TTelnetClient::Opening()
{
    std::string out;
    for (uint8_t option : {OptComPort, OptBinary, OptSga}) {
        FUs[option] = TQ::WantYes;
        out += Command(Will, option);
    }
    for (uint8_t option : {OptBinary, OptSga}) {
        FHim[option] = TQ::WantYes;
        out += Command(Do, option);
    }
    return out;
}

bool TTelnetClient::BinaryRefused() const
{
    return FBinaryRefused;
}

bool TTelnetClient::BinaryPending() const
{
    return FUs[OptBinary] == TQ::WantYes || FHim[OptBinary] == TQ::WantYes;
}

std::string TTelnetClient::LineSettings(int iBaud) const
{
    const uint32_t baud = static_cast<uint32_t>(iBaud);
    // Highest byte first: 115200 is 0x0001C200 and goes out as 00 01 C2 00.
    const std::string rate = {static_cast<char>(baud >> 24), static_cast<char>(baud >> 16),
                              static_cast<char>(baud >> 8), static_cast<char>(baud)};
    return ComPortCommand(SetControl, Byte(ControlDtrOff)) + ComPortCommand(SetControl, Byte(ControlRtsOff)) +
           ComPortCommand(SetBaudRate, rate) + ComPortCommand(SetDataSize, Byte(8)) +
           ComPortCommand(SetParity, Byte(ParityNone)) + ComPortCommand(SetStopSize, Byte(StopBits1)) +
           ComPortCommand(SetControl, Byte(ControlNoFlowOut)) + ComPortCommand(SetControl, Byte(ControlNoFlowIn)) +
           ComPortCommand(SetControl, Byte(ControlDtrOn));
}

std::string TTelnetClient::Purge()
{
    // Counts from this moment, so the command must go out without delay: data received in between
    // is dropped too. With several pending, data passes again only after the last answer.
    ++FPurgesPending;
    return ComPortCommand(PurgeData, Byte(PurgeReceive));
}

std::string TTelnetClient::Escape(const uint8_t* pData, size_t nCount)
{
    std::string out;
    out.reserve(nCount);
    for (size_t i = 0; i < nCount; ++i) {
        out += static_cast<char>(pData[i]);
        // The bytes 01 FF 02 become 01 FF FF 02, so the result can be longer than the reserved
        // size.
        if (pData[i] == Iac)
            out += static_cast<char>(Iac);
    }
    return out;
}

void TTelnetClient::Receive(const uint8_t* pData, size_t nCount, std::string& sData, std::string& sReply)
{
    for (size_t i = 0; i < nCount; ++i) {
        const uint8_t b = pData[i];
        switch (FState) {
        case TState::Data:
            if (b == Iac) {
                FState = TState::Iac;
            } else if (FPurgesPending > 0) {
                ++FDropped;
            } else {
                sData += static_cast<char>(b);
            }
            break;
        case TState::Iac:
            FState = TState::Data;
            if (b == Iac) {
                if (FPurgesPending > 0)
                    ++FDropped;
                else
                    sData += static_cast<char>(Iac);
            } else if (b >= Will && b <= Dont) {
                FVerb = b;
                FState = TState::Verb;
            } else if (b == Sb) {
                FSub.clear();
                FState = TState::Sub;
            }
            // Any other command (NOP, GA, a break, ...) carries no data.
            break;
        case TState::Verb:
            Negotiate(FVerb, b, sReply);
            FState = TState::Data;
            break;
        case TState::Sub:
            if (b == Iac)
                FState = TState::SubIac;
            else
                AddToSub(b);
            break;
        case TState::SubIac:
            if (b == Iac) {
                AddToSub(Iac);
                FState = TState::Sub;
            } else {
                // IAC SE ends it; anything else ends a subnegotiation that
                // was cut short, and is dropped with it.
                SubNegotiation();
                FState = TState::Data;
            }
            break;
        }
    }
}

// RFC 1143's tables for the options we never change our mind on once the
// session is open: a request is answered only where it changes a state,
// and the answer to our own request is never answered again.
void TTelnetClient::Negotiate(uint8_t nVerb, uint8_t nOption, std::string& sReply)
{
    const bool ours = nVerb == Do || nVerb == Dont;  // about what we will do
    TQ& q = ours ? FUs[nOption] : FHim[nOption];
    const bool enable = nVerb == Do || nVerb == Will;
    const bool agreed = ours ? WeOffer(nOption) : TheyMayOffer(nOption);
    const TQ before = q;
    if (enable) {
        if (q == TQ::No) {
            q = agreed ? TQ::Yes : TQ::No;
            sReply += Command(ours ? (agreed ? Will : Wont) : (agreed ? Do : Dont), nOption);
        } else if (q == TQ::WantNo) {
            q = TQ::No;  // they answered our refusal with a yes: an error, and no answer
        } else {
            q = TQ::Yes;  // Yes stays; WantYes is granted
        }
    } else {
        if (q == TQ::Yes)
            sReply += Command(ours ? Wont : Dont, nOption);
        q = TQ::No;  // a refusal of our request, or an option switched off
    }
    if (nOption == OptComPort && ours)
        FComPort = q == TQ::Yes ? TComPort::Accepted : TComPort::Refused;
    if (nOption == OptBinary && before == TQ::WantYes && q == TQ::No)
        FBinaryRefused = true;
}

void TTelnetClient::AddToSub(uint8_t b)
{
    if (FSub.size() >= MaxSubnegotiationBytes)
        FBroken = true;
    else
        FSub += static_cast<char>(b);
}

void TTelnetClient::SubNegotiation()
{
    // The first byte is the option and the second the command; without both there is nothing to
    // read.
    if (FSub.size() < 2 || static_cast<uint8_t>(FSub[0]) != OptComPort)
        return;
    const uint8_t command = static_cast<uint8_t>(FSub[1]);
    // The server answers with the command plus 100, so 112 answers a purge and 101 confirms a baud
    // rate.
    if (command == ServerOffset + PurgeData) {
        // An answer that arrives after ForgetPurges finds nothing pending and is ignored, so the
        // count never falls below 0.
        if (FPurgesPending > 0) {
            --FPurgesPending;
            ++FPurgesAnswered;
        }
    } else if (command == ServerOffset + SetBaudRate && FSub.size() >= 6) {
        // Four bytes after option and command, highest first: 00 00 25 80 gives 9600.
        FServerBaud = 0;
        for (size_t i = 2; i < 6; ++i)
            FServerBaud = (FServerBaud << 8) | static_cast<uint8_t>(FSub[i]);
    }
    // The line and modem state notifications tell nothing the protocol
    // needs: a logger that is gone falls silent.
}
