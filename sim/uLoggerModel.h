// A model of the KVT500 logger as the update tool meets it on the serial
// line: a running application or a bootloader of one of three generations, a
// flash that records what was programmed and in which order, and a
// measurement memory of 1024 blocks. Bytes go in, answer bytes come out; the
// transports (in-process port, pseudo-terminal) deliver them.
#pragma once

#include "link/uFrames.h"

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

// Where every generation keeps the application's vector table: the last
// 64-byte block below the bootloader.
constexpr uint32_t VectorTableByteAddress = 0xF7C0;

struct TLoggerConfig {
    // What the logger is at power-up.
    bool StartInBootloader = false;
    uint16_t AppClass = 26119;
    uint16_t AppVersion = 0x0201;
    int Generation = 3;  // bootloader generation 1, 2 or 3
    uint16_t BlVersion = 0;
    uint16_t Platform = 12;
    uint16_t Print = 30;
    uint16_t Info = 0;
    uint16_t StoredClass = 26119;  // class of the stored application, at the start of segment 1
    uint16_t ClassAfterUpdate = 26119;
    uint16_t VersionAfterUpdate = 0x0202;  // the new application's version word (the built-in images' newest)

    // Timing, in milliseconds of the clock the transport passes in.
    int BootDelayMs = 150;      // cmdBoot 3 until the bootloader answers
    int RestartDelayMs = 1500;  // end of programming or cmdBoot 2 until the application answers

    // Faults. Rates are per answer, drawn from a generator seeded with Seed.
    uint32_t Seed = 1;
    double DropRate = 0;
    double CorruptRate = 0;
    double ShortRate = 0;
    int DropFirst = 0;             // the first N answers are never sent
    int WrongEchoLine = -1;        // data line k (0-based, in the order received) is echoed wrongly
    bool WrongEchoAlways = false;  // ... in every programming pass, not only the first
    bool StayInApp = false;        // cmdBoot 3 is acknowledged but ignored
    int ReadyAtPoll = 1;           // a block reports ready at this poll; 0 never
    int SlowBlock = -1;            // the block ReadyAtPoll applies to; -1 every block
    long VanishAfterBytes = -1;    // the port goes away once this many bytes were received
};

enum class TLoggerMode { Application, SwitchingToBootloader, Bootloader, Restarting };

// One message that reached the logger intact.
struct TReceived {
    bool IsFrame = false;
    TFrame Frame{};
    std::string Line;
    int64_t AtMs = 0;
};

class TLoggerModel
{
public:
    explicit TLoggerModel(const TLoggerConfig& config);

    // Takes bytes that arrived at time iNowMs and appends the answer bytes to sOut.
    void Receive(const uint8_t* pData, size_t nCount, int64_t iNowMs, std::string& sOut);

    TLoggerMode Mode(int64_t iNowMs);
    bool Vanished() const { return FVanished; }
    uint16_t CurrentClass() const { return FClass; }

    // What the logger received and did, for tests and the verbose log.
    const std::vector<TReceived>& Received() const { return FReceived; }
    const std::vector<std::string>& ProgramLog() const { return FProgramLog; }  // data lines of the last pass
    const std::vector<int>& FormattedBlocks() const { return FFormatted; }
    int ProgramPasses() const { return FPasses; }
    bool Restarted() const { return FRestarts > 0; }
    int OpenPorts = 0;  // kept by the transports: how many ports are open on it
    // Bytes that belonged to no message: a real bootloader may take them for
    // the start of one.
    long NoiseBytes() const { return FNoiseBytes; }

    // The flash as Intel HEX: the programmed lines by address field, then the end record.
    std::string FlashAsHex() const;

    // One line of text per message for the verbose log.
    static std::string Describe(const TReceived& msg);

private:
    void HandleFrame(const TFrame& frame, int64_t iNowMs, std::string& sOut);
    void HandleLine(const std::string& sLine, int64_t iNowMs, std::string& sOut);
    void HandleBootloaderRecord(uint8_t bCode, uint16_t wAddress, int64_t iNowMs, std::string& sOut);
    void HandleDataLine(const std::string& sLine, std::string& sOut);
    void HandleMemory(const TFrame& frame, std::string& sOut);
    void Answer(std::string sAnswer, std::string& sOut);
    void AnswerFrame(uint8_t b0, uint8_t b1, uint16_t w23, uint16_t w45, std::string& sOut);
    void AnswerRecord(uint8_t nCount, uint16_t wAddress, uint8_t bType, const uint8_t* pData, std::string& sOut);
    uint32_t ByteAddress(uint16_t wField) const;
    bool FlashHoldsAnImage() const;
    void Restart(int64_t iNowMs, uint16_t wClass, uint16_t wVersion);

    TLoggerConfig FConfig;
    std::mt19937 FRandom;
    TLoggerMode FMode;
    int64_t FModeUntil = 0;
    uint16_t FClass = 0;
    uint16_t FClassAfterRestart = 0;
    uint16_t FVersion = 0;  // the application's version word
    uint16_t FVersionAfterRestart = 0;
    bool FProgramming = false;
    int FPasses = 0;
    int FLineInPass = 0;
    int FAnswers = 0;
    int FRestarts = 0;
    long FBytesIn = 0;
    bool FVanished = false;
    long FNoiseBytes = 0;
    std::map<uint32_t, uint8_t> FMemory;
    std::map<uint16_t, std::string> FFlashLines;
    std::vector<std::string> FProgramLog;
    std::vector<TReceived> FReceived;
    int FPendingBlock = -1;
    int FPolls = 0;
    std::vector<int> FFormatted;

    // Receive state: a frame (first byte 0x00 or >= 0x80) or a hex line (':').
    std::string FInput;
    int64_t FLastByteMs = 0;
};
