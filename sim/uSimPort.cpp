#include "sim/uSimPort.h"

#include <algorithm>
#include <cstring>

TSimPort::TSimPort(TLoggerModel& model, TRecordingClock& clock) : FModel(model), FClock(clock)
{
    ++FModel.OpenPorts;
}

TSimPort::~TSimPort()
{
    --FModel.OpenPorts;
}

bool TSimPort::ClearCommError()
{
    return !FModel.Vanished();
}

bool TSimPort::PurgeComm()
{
    FPending.clear();
    return !FModel.Vanished();
}

bool TSimPort::WriteFile(const uint8_t* pData, uint32_t nCount, uint32_t& nWritten)
{
    nWritten = 0;
    if (FModel.Vanished())
        return false;
    FModel.Receive(pData, nCount, FClock.NowMs(), FPending);
    nWritten = nCount;
    return true;
}

bool TSimPort::ReadFile(uint8_t* pData, uint32_t nCount, uint32_t& nRead)
{
    nRead = 0;
    if (FModel.Vanished())
        return false;
    nRead = static_cast<uint32_t>(std::min<size_t>(nCount, FPending.size()));
    std::memcpy(pData, FPending.data(), nRead);
    FPending.erase(0, nRead);
    if (nRead < nCount)
        FClock.Advance(ReadTimeoutMs(nCount));
    return true;
}

TPortOpener SimPortOpener(TLoggerModel& model, TRecordingClock& clock, const std::string& sName)
{
    return [&model, &clock, sName](const std::string& sPort, int, const TCancelToken&) -> TPortOpen {
        if (sPort != sName || model.OpenPorts > 0 || model.Vanished()) {
            TPortFailure failure;
            failure.Kind = model.OpenPorts > 0 ? TPortFailureKind::InUse : TPortFailureKind::Missing;
            return failure;
        }
        return std::make_unique<TSimPort>(model, clock);
    };
}
