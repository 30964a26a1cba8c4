// A whole update against the in-process logger whose answers the fuzzer
// rewrites (drops, changes a byte, cuts short). Whatever it does, the run ends
// with exactly one final notification, and success only when the logger's
// flash holds the chosen image.
#include "uCommThread.h"
#include "uFWVersions.h"
#include "uHexRecord.h"
#include "uKVT500CommThread.h"
#include "uLoggerModel.h"
#include "uNotify.h"
#include "uSettings.h"
#include "uSimPort.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace
{

// The answers of the logger, rewritten as the fuzzer's bytes say: one byte
// per read picks what happens to it.
class TRewritingPort : public TSerialPort
{
public:
    TRewritingPort(std::unique_ptr<TSerialPort> port, const uint8_t* pData, size_t nSize)
        : FPort(std::move(port)), FData(pData), FSize(nSize)
    {
    }
    bool ClearCommError() override { return FPort->ClearCommError(); }
    bool PurgeComm() override { return FPort->PurgeComm(); }
    bool WriteFile(const uint8_t* p, uint32_t n, uint32_t& w) override { return FPort->WriteFile(p, n, w); }
    bool ReadFile(uint8_t* p, uint32_t n, uint32_t& r) override
    {
        if (!FPort->ReadFile(p, n, r))
            return false;
        const uint8_t op = Next();
        if (r == 0)
            return true;
        switch (op % 8) {
        case 1:
            r = 0;  // dropped
            break;
        case 2: {
            const uint8_t at = Next();
            const uint8_t x = Next();
            p[at % r] ^= x ? x : 0x01;  // one byte changed
            break;
        }
        case 3:
            r -= 1 + Next() % r;  // cut short
            break;
        default:
            break;  // passed as it is
        }
        return true;
    }

private:
    uint8_t Next() { return FPos < FSize ? FData[FPos++] : 0; }
    std::unique_ptr<TSerialPort> FPort;
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

class TFinalSink : public TNotifySink
{
public:
    void Post(uint32_t nCode, int32_t iValue) override { FQueue.Post(nCode, iValue); }
    TNotifyPair Final()
    {
        for (;;) {
            auto p = FQueue.Take(60000);
            if (!p)
                std::abort();  // a run that never ends
            if (IsFinalNotification(p->Code))
                return *p;
        }
    }
    bool Quiet() { return !FQueue.Take(0); }

private:
    TNotifyQueue FQueue;
};

// The chosen image's data lines by address field, as the flash holds them.
std::string ExpectedFlash(int iImage)
{
    std::map<uint16_t, std::string> lines;
    const int last = GetImageLastLine(iImage);
    SelectedImage = iImage;
    for (int i = 0; i < last; ++i) {
        THexRecord r{};
        const std::string line(GetSelectedLine(i));
        if (ParseHexLine(line, r) && r[0] == HexMaxDataBytes && r[3] == 0)
            lines[HexRecordAddress(r)] = line;
    }
    std::string text;
    for (const auto& [address, line] : lines)
        text += line + "\n";
    return text + ":00000001FF\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    ResetSettings();
    ResetImageStore();
    TLoggerConfig config;
    config.StartInBootloader = nSize > 0 && (pData[0] & 1);
    TLoggerModel model(config);
    TRecordingClock clock;
    TFinalSink sink;
    TPortOpener inner = SimPortOpener(model, clock);
    TPortOpener opener = [&](const std::string& sName, int iBaud, TPortFailure* pFailure) {
        auto port = inner(sName, iBaud, pFailure);
        return port ? std::make_unique<TRewritingPort>(std::move(port), pData, nSize) : nullptr;
    };
    TLinkContext context{&sink, &clock, opener};
    TKVT500CommThread::Create(context, 0, "SIM");
    const TNotifyPair final = sink.Final();
    if (!TCommThread::WaitForWorkers(60000) || !sink.Quiet())
        std::abort();  // a second final notification, or a worker left behind
    if (final.Code == ntDone && model.FlashAsHex() != ExpectedFlash(SelectedImage.load()))
        std::abort();  // success without the image in the flash
    return 0;
}
