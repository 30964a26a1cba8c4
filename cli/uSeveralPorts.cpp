/*
 * Lets one thread serve several runs and sums up how they ended. Each run posts to its own sink,
 * which adds the run's index and pushes the pair into the one shared queue. The outcomes then
 * become an exit status, a summary table and a line of totals. SeveralPortsExit, ResultText and
 * TotalsLine each sort outcomes with their own order of tests, so a new kind of outcome has to be
 * placed in all three.
 */
#include "cli/uSeveralPorts.h"

#include "cli/uCliOptions.h"
#include "cli/uTextWidth.h"
#include "run/campaign/uCampaign.h"
#include "run/layout/uOverview.h"

#include <algorithm>
#include <array>
#include <cstdio>

TNotifySink& TTaggedQueue::SinkFor(size_t nRun)
{
    // Held by pointer, so that references handed out earlier stay valid when the vector grows. The
    // vector has no lock here, so calls must not overlap.
    FSinks.push_back(std::make_unique<TSink>(*this, nRun));
    return *FSinks.back();
}

int SeveralPortsExit(const std::vector<TRunOutcome>& outcomes, bool bStopped)
{
    // Also true for an empty list, which therefore gives 0.
    if (std::all_of(outcomes.begin(), outcomes.end(), [](const TRunOutcome& o) { return o.Exit == 0; }))
        return 0;
    // One No outranks the failure threshold and any failure beside it.
    if (std::any_of(outcomes.begin(), outcomes.end(), [](const TRunOutcome& o) { return o.Declined; }))
        return ExitDeclined;
    if (bStopped)
        return ExitStopped;
    // Not every port succeeded, so here at least one was cancelled. One success and one cancelled
    // port give erCancelled; a failed port besides gives ExitSomeFailed.
    if (std::all_of(outcomes.begin(), outcomes.end(),
                    [](const TRunOutcome& o) { return o.Exit == 0 || o.Error == erCancelled; }))
        return erCancelled;
    return ExitSomeFailed;
}

namespace
{

std::string ResultText(const TRunOutcome& o)
{
    // Tested before the exit status, as a port left alone may also have status 0 and would read
    // "ok".
    if (o.Skipped == "current")
        return "current, left alone";
    if (o.Exit == 0)
        return "ok";
    if (o.Declined)
        return "declined";
    // Both are required: a run that never started but has another status goes on to the tests
    // below and can read "cancelled".
    if (o.NotStarted && o.Exit == ExitNotStarted)
        return "not started (" + std::to_string(o.Exit) + ")";
    if (IsOtherDevice(o))
        return "not a KVT500 (" + std::to_string(o.Exit) + ")";
    return (o.Error == erCancelled ? "cancelled (" : "failed (") + std::to_string(o.Exit) + ")";
}

std::string ImageWritten(const TRunOutcome& o)
{
    const std::string image = ImageWrittenText(o);
    return image == "none" ? "-" : image;
}

}  // namespace

std::vector<std::string> SummaryLines(const std::vector<TPortSummary>& ports, size_t nWidth)
{
    using TRow = std::array<std::string, 6>;
    // The heading is a row like the others, so it counts for the widths. The hint stands last
    // because AlignedRows wraps the last column.
    std::vector<TRow> rows{{"Port", "Logger", "Image written", "Result", "Time", "Hint"}};
    for (const auto& p : ports) {
        const TRunOutcome& o = p.Outcome;
        char time[32];
        // Minutes are not split into hours: 462 s gives "7:42", 3900 s gives "65:00".
        std::snprintf(time, sizeof time, "%ld:%02ld", p.Seconds / 60, p.Seconds % 60);
        // A failure without a next step still says what happened.
        const std::string hint = IsOtherDevice(o)                               ? std::string(OtherDeviceHint)
                                 : !o.Hint.empty() || o.Exit == 0 || o.Declined ? o.Hint
                                                                                : o.Text;
        rows.push_back(
            {p.Port, o.LoggerClass < 0 ? "-" : ClassText(o.LoggerClass), ImageWritten(o), ResultText(o), time, hint});
    }
    std::vector<std::vector<std::string>> cells;
    for (const auto& r : rows)
        cells.emplace_back(r.begin(), r.end());
    const std::vector<std::string> lines = AlignedRows(cells, nWidth);
    return lines;
}

std::string TotalsLine(const std::vector<TPortSummary>& ports, long nSeconds)
{
    // Each port adds to exactly one of these, so together they make up the number of ports. A
    // declined port counts as cancelled here, though the table calls it declined.
    size_t updated = 0, current = 0, failed = 0, cancelled = 0, notStarted = 0, other = 0;
    for (const auto& p : ports) {
        const TRunOutcome& o = p.Outcome;
        if (o.Skipped == "current")
            ++current;
        else if (IsOtherDevice(o))
            ++other;
        else if (o.NotStarted && o.Exit == ExitNotStarted)
            ++notStarted;
        else if (o.Error == erCancelled || o.Declined)
            ++cancelled;
        else if (o.Exit == 0)
            ++updated;
        else
            ++failed;
    }
    char time[32];
    std::snprintf(time, sizeof time, "%ld:%02ld", nSeconds / 60, nSeconds % 60);
    // The part about other devices appears only when there are some; the other counts are printed
    // even at 0.
    return "Totals: " + std::to_string(updated) + " updated, " + std::to_string(current) + " current, " +
           std::to_string(failed) + " failed, " + std::to_string(cancelled) + " cancelled, " +
           std::to_string(notStarted) + " not started" +
           (other ? ", " + std::to_string(other) + " not a KVT500 (take it off the ports file)" : std::string()) +
           "; " + time;
}
