// A whole update against the in-process logger whose answers the fuzzer
// rewrites (drops, changes a byte, cuts short). Whatever it does, the run ends
// with exactly one final notification, and success only when the logger's
// flash holds the chosen image.
#include "catalogue/uFWVersions.h"
#include "link/uHexRecord.h"
#include "sim/uLoggerModel.h"
#include "sim/uSimPort.h"
#include "tests/kit/uWaitingSink.h"
#include "update/uKVT500CommThread.h"
#include "worker/uCommThread.h"
#include "worker/uNotify.h"
#include "worker/uSettings.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    TLoggerConfig config;
    config.StartInBootloader = nSize > 0 && (pData[0] & 1);
    TLoggerModel model(config);
    TRecordingClock clock;
    TWaitingSink sink;
    TPortOpener inner = SimPortOpener(model, clock);
    TPortOpener opener = [&](const std::string& sName, int iBaud, const TCancelToken& cancel) -> TPortOpen {
        TPortOpen port = inner(sName, iBaud, cancel);
        if (!port)
            return port;
        return std::make_unique<TRewritingPort>(port.Take(), pData, nSize);
    };
    TLinkContext context = sink.Context(clock, opener);
    TKVT500CommThread::Create(context, 0, "SIM");
    const std::vector<TNotifyPair> pairs = sink.Wait(60000);
    if (pairs.empty() || !IsFinalNotification(pairs.back().Code))
        std::abort();  // a run that never ends
    if (!sink.Run->WaitForWorkers(60000) || !sink.Quiet())
        std::abort();  // a second final notification, or a worker left behind
    const TNotifyPair final = pairs.back();
    if (final.Code == ntDone && model.FlashAsHex() != ImageAsFlash(sink.Run->SelectedImage.load()))
        std::abort();  // success without the image in the flash
    return 0;
}
