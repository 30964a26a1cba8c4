// What both faces of the command line share: a view of the notification
// handler that starts the runs, counts the automatic restarts and gives up
// after the allowed number. The console and the JSON view only write.
#pragma once

#include "uNotify.h"
#include "uNotifyHandler.h"

#include <atomic>
#include <chrono>
#include <string>

// Every Ctrl-C so far; a run started after the first one starts cancelled,
// so that no restart can undo it.
inline std::atomic<int> Interrupts{0};

class TCliView : public TWorkerView
{
public:
    TCliView(std::string sPort, bool bInfoOnly, TNotifySink& sink, int iRetries);

    // Why the next StartUpdate would be an automatic restart: ntCommRetry
    // (erNoAnswer) or the programming error (erProgramming); 0 for none.
    void SetRestartReason(int iReason) { FRestartReason = iReason; }
    int GaveUp() const { return FGaveUp; }  // the error the command gave up with; 0 while it has not
    int Restarts() const { return FRestarts; }
    bool Busy() const { return FBusy; }

    // The end of the command: its exit status, the run's error code (0 for
    // success), the final text and what to do next.
    virtual void Finish(int iExit, int iError, const std::string& sText, const std::string& sHint) = 0;
    // The last notice, the final message of a run.
    const std::string& LastNotice() const { return FLastNotice; }
    const std::string& LastHint() const { return FLastHint; }

    void ShowNotice(const std::string& sText, const std::string& sHint) final;
    void UpdateFinished() override { FBusy = false; }
    void StartUpdate(int32_t iCmd) final;
    void SetProgressPosition(int iPercent) final;
    int ProgressPosition() const final { return FProgress; }
    void SetApplicationTitle(const std::string&) override {}
    std::string PortText() const final { return FPort; }

protected:
    virtual void Notice(const std::string& sText, const std::string& sHint) = 0;
    virtual void Progress() {}
    virtual void Restarted(int iReason, int iCount) = 0;

    std::string FPort;
    int FProgress = 0;
    std::chrono::steady_clock::time_point FStarted = std::chrono::steady_clock::now();

private:
    bool FInfoOnly;
    TNotifySink& FSink;
    int FRetries;
    int FRestarts = 0;
    int FRestartReason = 0;
    int FGaveUp = 0;
    bool FBusy = false;
    std::string FLastNotice;
    std::string FLastHint;
};

// "2026-12-16T04:46:07.123Z"
std::string IsoTimeStamp();
// "hh-nn-ss" in local time, as the report window writes it.
std::string ReportTimeStamp();
