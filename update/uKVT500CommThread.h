// The update of a KVT500 logger: identify, choose the image, program it with
// echo verification and confirm it, and format the measurement memory when
// asked to.
#pragma once

#include "catalogue/uKvtData.h"
#include "link/uHexRecord.h"
#include "worker/uCommThread.h"

#include <cstdint>
#include <string>

struct TDeviceIdentity {
    uint16_t DeviceClass = 0;
    uint16_t VersionWord = 0;
    uint16_t PlatformCode = 0;
    uint16_t PrintCode = 0;
    uint16_t InfoWord = 0;
    uint16_t UpdateClass = 0xFFFF;
};

constexpr int BootSwitchPauseMs = 1;
constexpr int ProgramEndPauseMs = 500;
constexpr int ApplicationStartPauseMs = 2000;
constexpr int FormatCommandPauseMs = 10;
constexpr int FormatPollPauseMs = 100;
constexpr int FormatPollCount = 20;

class TKVT500CommThread : public TCommThread
{
public:
    // The CommThreadClass of this tool: creates and starts one worker.
    static TCommThread* Create(const TLinkContext& hWindow, int32_t iCmd, const std::string& sPort);

protected:
    using TCommThread::TCommThread;
    void Work() override;

private:
    TDeviceIdentity Identify();
    void AskWhoItIs();
    bool IsCurrent(const TDeviceIdentity& id) const;
    void IdentifyBootloader(TDeviceIdentity& id);
    void HexQuery(uint8_t bCode, uint16_t wAddress, uint8_t nAnswerBytes);
    int SelectImage(const TDeviceIdentity& id, TBl3FileHeader& header);
    void SendBootloaderCommand(uint8_t bCode, uint8_t nAnswerBytes);
    void Program(const TDeviceIdentity& id, const TBl3FileHeader& header, int iLast);
    void SendDataLine(const std::string& sLine, int iIndex);
    void FormatMeasurementMemory();
    void WaitForBlockReady();
    bool BuildHexLine() { return ::BuildHexLine(HexRecord, HexLine); }  // HexRecord -> HexLine
    bool ParseHexLine() { return ::ParseHexLine(HexLine, HexRecord); }  // HexLine -> HexRecord

    int FImage = -1;  // the image being written
    // The record and its text that the update puts together, one pair per
    // worker, so that runs side by side never share them. Members, not
    // thread-locals: mingw frees a thread-local's storage before its
    // destructor runs at the thread's end, and that corrupted the heap.
    THexRecord HexRecord{};
    std::string HexLine;
};
