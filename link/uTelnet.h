// The client's side of Telnet (RFC 854) with COM-PORT-OPTION (RFC 2217), as
// a network serial server speaks it: what opens the session, the line
// settings, the purge of the server's receive buffer, and the decoding of
// what comes back, so that no byte of a negotiation, a notification or a
// command ever reaches the logger's protocol. Pure bytes in, bytes out: the
// port around it owns the socket and the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace telnet
{
constexpr uint8_t Iac = 255, Dont = 254, Do = 253, Wont = 252, Will = 251, Sb = 250, Se = 240;
constexpr uint8_t OptBinary = 0, OptEcho = 1, OptSga = 3, OptComPort = 44;
// COM-PORT-OPTION commands from the client; the server answers each with
// the command plus ServerOffset.
constexpr uint8_t SetBaudRate = 1, SetDataSize = 2, SetParity = 3, SetStopSize = 4, SetControl = 5, PurgeData = 12,
                  ServerOffset = 100;
constexpr uint8_t ParityNone = 1, StopBits1 = 1;
constexpr uint8_t ControlNoFlowOut = 1, ControlDtrOn = 8, ControlDtrOff = 9, ControlRtsOn = 11, ControlRtsOff = 12,
                  ControlNoFlowIn = 14;
constexpr uint8_t PurgeReceive = 1;
}  // namespace telnet

// The longest subnegotiation taken: COM-PORT-OPTION's longest is a server's
// signature text. A server that sends more is broken, not a source of memory.
constexpr size_t MaxSubnegotiationBytes = 512;

class TTelnetClient
{
public:
    enum class TComPort { Unknown, Accepted, Refused };

    // What the client offers at once: COM-PORT-OPTION, binary both ways,
    // no go-ahead both ways.
    std::string Opening();
    // The line as a local port is set: DTR and RTS low, the baud rate, 8N1
    // and no flow control, then DTR high.
    std::string LineSettings(int iBaud) const;
    // A purge of the server's receive buffer. Every data byte that arrives
    // before the server's answer to it was on its way before the purge and
    // is dropped.
    std::string Purge();
    // Data as it goes on the wire: each 0xFF doubled.
    static std::string Escape(const uint8_t* pData, size_t nCount);

    // Decodes received bytes: the logger's data is appended to sData, the
    // answers to the server's negotiation to sReply.
    void Receive(const uint8_t* pData, size_t nCount, std::string& sData, std::string& sReply);

    // A server that never answers purges: its data is taken as it comes.
    void ForgetPurges() { FPurgesPending = 0; }

    TComPort ComPort() const { return FComPort; }
    // Binary transmission, both ways: the logger's frames carry any byte.
    // Refused when the server said no to either direction.
    bool BinaryRefused() const;
    // Still waiting for the server's answer on binary transmission.
    bool BinaryPending() const;
    // A subnegotiation longer than MaxSubnegotiationBytes came: the
    // connection cannot be trusted any more.
    bool Broken() const { return FBroken; }
    int PurgesAnswered() const { return FPurgesAnswered; }
    int PurgesPending() const { return FPurgesPending; }
    uint32_t ServerBaud() const { return FServerBaud; }  // as the server last confirmed it; 0 before
    // Data bytes dropped because they were on their way before a purge.
    size_t DroppedBytes() const { return FDropped; }

private:
    // RFC 1143's Q method, one state for each side of each option, so that
    // two sides never answer each other for ever and no refusal is answered.
    enum class TQ : uint8_t { No, Yes, WantNo, WantYes };
    void Negotiate(uint8_t nVerb, uint8_t nOption, std::string& sReply);
    void SubNegotiation();
    void AddToSub(uint8_t b);

    enum class TState { Data, Iac, Verb, Sub, SubIac };
    TState FState = TState::Data;
    uint8_t FVerb = 0;
    std::string FSub;
    TQ FUs[256] = {};   // we will
    TQ FHim[256] = {};  // the server will
    bool FBinaryRefused = false;
    bool FBroken = false;
    TComPort FComPort = TComPort::Unknown;
    int FPurgesPending = 0;
    int FPurgesAnswered = 0;
    uint32_t FServerBaud = 0;
    size_t FDropped = 0;
};
