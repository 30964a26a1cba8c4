// Several ports side by side in one command: one run each, all of them
// served by the main thread through one queue; the exit status and the
// summary table of their outcomes.
#pragma once

#include "run/session/uUpdateRun.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The pairs of several runs in their posting order, each with its run's
// index, so that one thread can hand each to its own run.
class TTaggedQueue
{
public:
    struct TItem {
        size_t Run;
        TNotifyPair Pair;
    };
    // The sink that run nRun's workers post to; it lives as long as the
    // queue. Asked for before the runs start.
    TNotifySink& SinkFor(size_t nRun);
    // Waits at most iTimeoutMs for the next pair; empty on time-out.
    std::optional<TItem> Take(int iTimeoutMs) { return FItems.Take(iTimeoutMs); }

private:
    class TSink : public TNotifySink
    {
    public:
        TSink(TTaggedQueue& queue, size_t nRun) : FQueue(queue), FRun(nRun) {}
        void Post(uint32_t nCode, int32_t iValue) override { FQueue.FItems.Push({FRun, {nCode, iValue}}); }

    private:
        TTaggedQueue& FQueue;
        size_t FRun;
    };
    TBlockingQueue<TItem> FItems;
    std::vector<std::unique_ptr<TSink>> FSinks;
};

// The command's exit status after several runs: 0 when every port
// succeeded (or was left alone as current), ExitDeclined after a No,
// ExitStopped when bStopped (the failure threshold) kept ports from
// starting, erCancelled when every port that did not succeed was cancelled,
// ExitSomeFailed otherwise.
int SeveralPortsExit(const std::vector<TRunOutcome>& outcomes, bool bStopped = false);

struct TPortSummary {
    std::string Port;
    TRunOutcome Outcome;
    long Seconds = 0;
};
// The summary table: a heading and one line per port (port, logger, image
// written, result, time, hint), in aligned columns; the hint runs on, or
// within nWidth columns (a terminal's) wraps under its own start.
std::vector<std::string> SummaryLines(const std::vector<TPortSummary>& ports, size_t nWidth = 0);
// One line of totals: "Totals: 250 updated, 3 current, 2 failed, 0
// cancelled, 1 not started; 7:42" (nSeconds the command's time).
std::string TotalsLine(const std::vector<TPortSummary>& ports, long nSeconds);
