/*
 * Carries one update through as a fixed sequence of exchanges: ask the device who it is, move it
 * to its bootloader if its application answers, choose a matching image, write it, then ask for
 * the class again. The steps share buffers. SendCommand leaves its answer in FRxBuffer, and
 * HexRecord and HexLine are two forms of one record that building, parsing and echo checking
 * overwrite, so values must be taken out before the next exchange. A step that cannot go on throws
 * EKvt, which skips everything after it, the format included.
 */
#include "update/uKVT500CommThread.h"

#include "catalogue/uFWVersions.h"
#include "link/uHexRecord.h"
#include "link/uKvtProtocol.h"
#include "worker/uExceptions1V0.h"
#include "worker/uSettings.h"

#include <cstring>

namespace
{

bool IsBootloader(uint16_t wClass)
{
    return wClass == ClassBl1 || wClass == ClassBl2 || wClass == ClassBl3;
}

}  // namespace

TCommThread* TKVT500CommThread::Create(const TLinkContext& hWindow, int32_t iCmd, const std::string& sPort)
{
    return Start(new TKVT500CommThread(hWindow, iCmd, sPort));
}

void TKVT500CommThread::Work()
{
    if (FhWindow.Run->Inventory) {
        AskWhoItIs();
        return;
    }
    TDeviceIdentity id = Identify();
    TBl3FileHeader header;
    int last = SelectImage(id, header);
    Program(id, header, last);
    if (FhWindow.Run->Settings.FormatAfterUpdate)
        FormatMeasurementMemory();
}

// ---------------------------------------------------------------- identification

TDeviceIdentity TKVT500CommThread::Identify()
{
    TDeviceIdentity id;
    // At most two passes: an application is told to start its bootloader and is then asked again.
    // A device already in its bootloader leaves on pass 1, so RequireKvt500 and SkipCurrent do not
    // apply to it.
    for (int pass = 1;; ++pass) {
        SendCommand(true, cmdInfo);
        id.DeviceClass = MakeWord16(FRxBuffer[2], FRxBuffer[3]);
        // The application's version while the application answers, the bootloader's on the pass
        // that leaves the loop. IsCurrent needs the first, SelectImage compares the second with
        // kvt_bl_ver.
        id.VersionWord = MakeWord16(FRxBuffer[4], FRxBuffer[5]);
        Post(ntClass, id.DeviceClass);
        Post(ntBlVersion, id.VersionWord);
        if (IsBootloader(id.DeviceClass))
            break;
        if (FhWindow.Run->Settings.RequireKvt500 && id.DeviceClass != ClassKvt500)
            throw EKvt(erNoUpdate);
        if (pass == 2)
            throw EKvt(erNoUpdate);  // the application did not hand over to its bootloader
        if (FhWindow.Run->SkipCurrent && IsCurrent(id))
            throw EKvt(erCurrent);
        SendCommand(false, cmdBoot, BootEnterBootloader, GuardByte1, GuardByte2);
        // The bootloader's start is covered by the retries of the next cmdInfo.
        Pause(BootSwitchPauseMs);
    }
    IdentifyBootloader(id);
    Post(ntPlatform, id.PlatformCode);
    Post(ntPrint, id.PrintCode);
    Post(ntInfo, id.InfoWord);
    Post(ntUpdateClass, id.UpdateClass);
    return id;
}

// Only what the application answers, never the switch to the bootloader:
// the logger goes on logging.
void TKVT500CommThread::AskWhoItIs()
{
    SendCommand(true, cmdInfo);
    Post(ntClass, MakeWord16(FRxBuffer[2], FRxBuffer[3]));
    Post(ntBlVersion, MakeWord16(FRxBuffer[4], FRxBuffer[5]));
    // The good outcome is thrown as well, so an inventory run ends with a code before anything is
    // written.
    throw EKvt(erIdentified);
}

// A running application at or above the newest image this run could write
// for its class has nothing to gain. Anything unknown is not current: when
// in doubt, update.
bool TKVT500CommThread::IsCurrent(const TDeviceIdentity& id) const
{
    const std::optional<uint16_t> newest = NewestVersionFor(FhWindow.Run->Images, id.DeviceClass);
    return newest && id.VersionWord >= *newest;
}

void TKVT500CommThread::IdentifyBootloader(TDeviceIdentity& id)
{
    // Set first, because the return for an unknown platform leaves it standing; with MatchClass
    // on, hardly any image can then fit.
    id.UpdateClass = UnknownCode;
    id.InfoWord = 0;
    if (id.DeviceClass == ClassBl1) {
        // The first generation answers no queries; its stored class is taken as 26113.
        id.PlatformCode = 0;
        id.PrintCode = 0;
        id.UpdateClass = 26113;
        return;
    }
    HexQuery(blIdentify, 0x0000, blIdentifyAnswerBytes);
    // Count, two address bytes and type come before the data. The pointer looks into HexRecord
    // itself, so these words must be read before the next HexQuery overwrites them.
    const uint8_t* data = &HexRecord[4];
    id.PlatformCode = CheckPlatform(MakeWord16(data[0], data[1]));
    id.PrintCode = CheckPrint(MakeWord16(data[2], data[3]));
    id.InfoWord = MakeWord16(data[4], data[5]);
    if (id.PlatformCode == UnknownCode)
        return;
    // The logger keeps the class of its stored application at the start of
    // segment 1, whether or not the map marks that segment as used.
    TMemoryMap map;
    GetMemoryMap(id.PlatformCode, map);
    uint32_t address = map[1].First;
    // This generation is addressed in blocks, not bytes. Dividing before the cast means the block
    // number, not the byte address, has to fit 16 bits.
    if (id.DeviceClass == ClassBl3)
        address /= Bl3BlockBytes;
    HexQuery(blReadBlock, static_cast<uint16_t>(address), blReadBlockAnswerBytes);
    // The bytes 01 66 give 0x6601, which is 26113.
    id.UpdateClass = CheckClass(MakeWord16(HexRecord[5], HexRecord[4]));  // stored low byte first
}

// Sends a record whose only data byte is bCode and leaves the parsed answer in HexRecord,
// replacing the query. A refused send and an answer that does not parse both end as
// erInvalidAnswer.
void TKVT500CommThread::HexQuery(uint8_t bCode, uint16_t wAddress, uint8_t nAnswerBytes)
{
    SetHexRecord(HexRecord, 1, wAddress, HexTypeBootloader, &bCode);
    BuildHexLine();
    if (!SendLine(HexLine, nAnswerBytes, false))
        throw EKvt(erInvalidAnswer);
    HexLine = AnswerText();
    if (!ParseHexLine())
        throw EKvt(erInvalidAnswer);
}

// ---------------------------------------------------------------- image selection

int TKVT500CommThread::SelectImage(const TDeviceIdentity& id, TBl3FileHeader& header)
{
    // Both input and output: 0 on entry tries image 0 alone, any other value tries the built-in
    // images from 1 up. It holds -1 during the search, so fileRun must be read before that, and
    // the number of the first fit afterwards.
    std::atomic<int>& selected = FhWindow.Run->SelectedImage;
    const TSettings& settings = FhWindow.Run->Settings;
    const TImageSource& images = FhWindow.Run->Images;
    const bool fileRun = selected.load() == 0;
    const int first = fileRun ? 0 : 1;
    const int lastCandidate = fileRun ? 0 : BuiltInImageCount();
    selected = -1;
    for (int n = first; n <= lastCandidate; ++n) {
        Post(ntCheck, n);
        // This is the caller's header, overwritten by each candidate; the break leaves the
        // matching one in it for Program.
        header = images.Header(n);
        // The settings can waive class and platform, but print code and bootloader version must
        // match in each case.
        bool fits = (!settings.MatchClass || id.UpdateClass == header.kvt_class) &&
                    (!settings.MatchPlatform || id.PlatformCode == header.kvt_platform) &&
                    id.PrintCode == header.kvt_print && id.VersionWord == header.kvt_bl_ver &&
                    (header.kvt_bl == 2 || header.kvt_bl == 3);
        if (fits) {
            selected = n;
            break;
        }
    }
    if (selected.load() == -1)
        throw EKvt(erNoMatchingImage);
    // Placed after the search, so that an information run still leaves its match in SelectedImage,
    // and before anything is written.
    if (FhWindow.Run->InfoOnly.load())
        throw EKvt(erInfoOnly);
    FImage = selected.load();
    int last = images.LastLine(FImage);
    if (last < 1 || images.Line(FImage, last) != EndOfFileLine)
        throw EKvt(erLastLine);
    return last;
}

// ---------------------------------------------------------------- programming

void TKVT500CommThread::SendBootloaderCommand(uint8_t bCode, uint8_t nAnswerBytes)
{
    SetHexRecord(HexRecord, 1, 0x0000, HexTypeBootloader, &bCode);
    BuildHexLine();
    SendLine(HexLine, nAnswerBytes, true);
}

// Sends one 64-byte data line and checks the logger's echo of it.
void TKVT500CommThread::SendDataLine(const std::string& sLine, int iIndex)
{
    // The attempts are reported on both ways out, so a line that failed for good is counted too.
    try {
        SendLine(sLine, HexMaxDataBytes, true);
    } catch (const EKvt&) {
        FhWindow.Run->LineSent(iIndex, FLastAttempts);
        throw;
    }
    FhWindow.Run->LineSent(iIndex, FLastAttempts);
    // HexLine now takes the echo, so sLine must never refer to HexLine: the comparison would then
    // always succeed. Program passes its own copies, saved and vectorLine.
    HexLine.assign(reinterpret_cast<const char*>(FRxBuffer), static_cast<size_t>(FRxCnt));
    if (HexLine != sLine) {
        Post(ntProgramErrorLine, iIndex);
        throw EKvt(erProgramming);
    }
}

void TKVT500CommThread::Program(const TDeviceIdentity& id, const TBl3FileHeader& header, int iLast)
{
    const bool gen1 = id.DeviceClass == ClassBl1;
    Post(ntUpdate, FCmd);
    SendBootloaderCommand(gen1 ? blProgramStartGen1 : blProgramStart, blProgramStartAnswerBytes);

    // The vector-table record is written last, so that an interrupted pass
    // never leaves the logger with vectors into half-written code.
    std::string vectorLine;
    // Kept so that attempts and errors of the held-back line are reported under its place in the
    // image, not its place in the sending order.
    int vectorIndex = -1;
    // With a format to follow, writing fills only the first half of the progress: of 1000 lines,
    // the last sets 999 of 2000.
    const int total = FhWindow.Run->Settings.FormatAfterUpdate ? 2 * iLast : iLast;
    std::string saved;
    saved.reserve(HexLineLength(HexMaxDataBytes));
    for (int i = 0; i < iLast; ++i) {
        HexLine.assign(FhWindow.Run->Images.Line(FImage, i));
        saved.assign(HexLine);
        if (!ParseHexLine()) {
            Post(ntConversionErrorLine, i);
            throw EKvt(erConversion);
        }
        // Only data records of exactly HexMaxDataBytes are sent; shorter ones and other types just
        // move the progress.
        if (HexRecord[0] == HexMaxDataBytes && HexRecord[3] == HexTypeData) {
            if (HexRecordAddress(HexRecord) == VectorTableAddressField) {
                vectorLine = saved;
                vectorIndex = i;
                Post(ntVectorTable, 0);
                continue;
            }
            SendDataLine(saved, i);
        }
        SetProgress(i, total);
    }
    if (vectorIndex >= 0) {
        Post(ntVectorTable, 1);
        SendDataLine(vectorLine, vectorIndex);
    }

    Pause(ProgramEndPauseMs);
    SendBootloaderCommand(gen1 ? blProgramEndGen1 : blProgramEnd, 0);
    Pause(ApplicationStartPauseMs);
    SendCommand(true, cmdInfo);
    uint16_t newClass = MakeWord16(FRxBuffer[2], FRxBuffer[3]);
    Post(ntClass, newClass);
    // Compared with the image's class, not the one found at the start, so with MatchClass off a
    // change of class still counts as success.
    if (newClass != header.kvt_class)
        throw EKvt(erUpdateFailed);
}

// ---------------------------------------------------------------- format

void TKVT500CommThread::FormatMeasurementMemory()
{
    Post(ntFormat, 0);
    SendCommand(true, cmdMemory, MemoryFormatStart);
    Pause(FormatCommandPauseMs);
    for (int i = 0; i < MeasurementBlocks; ++i) {
        const int block = MeasurementBlocks - 1 - i;
        // The block number goes low byte first: block 300, 0x012C, is sent as 2C 01. The guard
        // bytes stand in the opposite order to that of cmdBoot.
        SendCommand(true, cmdMemory, MemoryFormatBlock, 0, static_cast<uint8_t>(block & 0xFF),
                    static_cast<uint8_t>(block >> 8), GuardByte2, GuardByte1);
        // Continues from the half where Program stopped: with 101 blocks, i = 0 sets 100 of 200
        // and i = 100 sets 200 of 200.
        SetProgress(i + MeasurementBlocks - 1, 2 * (MeasurementBlocks - 1));
        WaitForBlockReady();
    }
    SendCommand(true, cmdMemory, MemoryFormatEnd);
    Pause(FormatCommandPauseMs);
    SendCommand(false, cmdBoot, BootRestart, 0, GuardByte1, GuardByte2);
    Pause(ApplicationStartPauseMs);
}

void TKVT500CommThread::WaitForBlockReady()
{
    // Gives a block about two seconds: 20 polls with 100 ms after each one that finds it busy,
    // plus the exchanges themselves.
    for (int poll = 1; poll <= FormatPollCount; ++poll) {
        SendCommand(true, cmdMemory, MemoryPoll);
        if (FRxBuffer[1] & MemoryReadyBit)
            return;
        Pause(FormatPollPauseMs);
    }
    throw EKvt(erFormatFailed);
}
