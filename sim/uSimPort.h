// The simulator behind the serial-port seam, in the same process: what the
// tool writes reaches the logger model at once, and a read that cannot be
// served waits out the port's time-out on the given clock, as a real port
// would, so that a recording clock runs a whole update at full speed.
#pragma once

#include "link/uClock.h"
#include "link/uSerialPort.h"
#include "sim/uLoggerModel.h"

#include <string>

class TSimPort : public TSerialPort
{
public:
    TSimPort(TLoggerModel& model, TRecordingClock& clock);
    ~TSimPort() override;

    bool ClearCommError() override;
    bool PurgeComm() override;
    bool WriteFile(const uint8_t* pData, uint32_t nCount, uint32_t& nWritten) override;
    bool ReadFile(uint8_t* pData, uint32_t nCount, uint32_t& nRead) override;

private:
    TLoggerModel& FModel;
    TRecordingClock& FClock;
    std::string FPending;  // answer bytes not read yet
};

// An opener that hands out the simulator for the port name sName and the
// invalid handle for any other name, or while a port is still open on it.
TPortOpener SimPortOpener(TLoggerModel& model, TRecordingClock& clock, const std::string& sName = "SIM");
