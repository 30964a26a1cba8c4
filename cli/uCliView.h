// What both faces of the command line share: a face of the run object that
// asks its question on the terminal and keeps the run's progress for the
// progress line. The console and the JSON view only write.
#pragma once

#include "cli/uConsolePlatform.h"
#include "run/session/uSession.h"
#include "run/session/uUpdateRun.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class TCliView : public TRunFace
{
public:
    // bYes answers the question with Yes without asking.
    TCliView(const TPortName& port, bool bYes);

    bool Ask(const std::vector<std::string>& question) override;
    // The answer given once for several runs: Ask returns it without asking.
    void PresetAnswer(bool bYes) { FPreset = bYes ? 1 : 0; }
    void RunStarted() override;  // the first one starts the command's clock
    void SetProgress(int iPercent) final;
    void SetTitle(const std::string&) override {}
    // The command's own lines are its report: the hint names the failed call.
    void ShowNotice(const TNotice& notice) final { Notice(notice.Text, notice.Hint); }
    void Restarting(int iReason, int iCount, int iBound) final { Restarted(iReason, iCount, iBound); }
    void UpdateFinished() override { FBusy = false; }
    void RunEnded(const TRunOutcome& outcome) final
    {
        FEndedAt = std::chrono::steady_clock::now();
        Finish(outcome);
    }
    bool Busy() const { return FBusy; }
    // Whole seconds from the first run's start (restarts included) to the
    // end, or to now while it lasts.
    long Seconds() const;

protected:
    virtual void Notice(const std::string& sText, const std::string& sHint) = 0;
    virtual void Progress() {}
    virtual void Restarted(int iReason, int iCount, int iBound) = 0;
    // The end of the command: its exit status, the run's error code (0 for
    // success), the final text and what to do next.
    virtual void Finish(const TRunOutcome& outcome) = 0;

    std::string FPort;
    std::string FName;   // the logger's label; "" none
    std::string FShown;  // the port as people read it: "PORT (NAME)"
    int FProgress = 0;
    std::chrono::steady_clock::time_point FStarted = std::chrono::steady_clock::now();

private:
    bool FYes;
    int FPreset = -1;  // -1 none
    std::optional<std::chrono::steady_clock::time_point> FEndedAt;
    bool FBusy = false;
    bool FEverStarted = false;
};

// The question on the terminal (standard error and input); true for Yes.
// bYes answers Yes without asking; without a terminal to ask, the command
// ends with ExitUsage and the advice to give --yes.
bool AskOnTerminal(const std::vector<std::string>& question, bool bYes);

// "2026-12-16T04:46:07.123Z"
std::string IsoTimeStamp();
