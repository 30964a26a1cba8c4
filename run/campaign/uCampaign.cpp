/*
 * Schedules the runs of a campaign and judges their outcomes. TWaves hands out port indices: the
 * caller starts what Next returns, reports each end through Ended and asks Next again, until the
 * ports run out or the failures reach the threshold. CountsAsFailure decides from an outcome
 * whether it should weigh against that threshold. InventoryRow turns an outcome into a table row,
 * using UnansweredState where no logger class is known and the update history for a likely image.
 * TWaves has no lock of its own, so its calls must not overlap.
 */
#include "run/campaign/uCampaign.h"

#include "catalogue/uFWVersions.h"
#include "catalogue/uKvtData.h"
#include "link/uFormat.h"
#include "run/layout/uOverview.h"
#include "worker/uNotify.h"

#include <algorithm>

// No limit on jobs is stored as one job per port, so Next needs no special case for 0.
TWaves::TWaves(size_t nPorts, size_t nJobs, size_t nMaxFailures)
    : FPorts(nPorts), FJobs(nJobs == 0 ? nPorts : nJobs), FMaxFailures(nMaxFailures)
{
}

std::vector<size_t> TWaves::Next()
{
    std::vector<size_t> start;
    // With 5 ports and 2 jobs the first call returns 0 and 1; after one Ended the next returns 2.
    // FNext only moves forward, which is why no port is started twice.
    while (!Stopped() && FNext < FPorts && FAtWork < FJobs) {
        start.push_back(FNext++);
        ++FAtWork;
    }
    return start;
}

void TWaves::Ended(size_t, bool bFailed)
{
    // FAtWork is unsigned: without the test, an Ended too many would wrap it to a huge value and
    // Next would start nothing more.
    if (FAtWork > 0)
        --FAtWork;
    if (bFailed)
        ++FFailures;
}

std::vector<size_t> TWaves::TakeNeverStarted()
{
    std::vector<size_t> never;
    // Until the campaign has stopped, the waiting ports still have their turn to come, so none is
    // given out.
    if (!Stopped())
        return never;
    // Moving FNext to the end marks these ports as dealt with. If 2 of 5 had started, this returns
    // 2, 3 and 4, and a second call returns nothing.
    while (FNext < FPorts)
        never.push_back(FNext++);
    return never;
}

namespace
{

bool IsBootloaderClass(int32_t iClass)
{
    return iClass == ClassBl1 || iClass == ClassBl2 || iClass == ClassBl3;
}

}  // namespace

bool IsOtherDevice(const TRunOutcome& outcome)
{
    // A negative class means that none was read, so such an outcome says nothing about the device.
    // A bootloader class is left out because a logger waiting there can still be updated.
    return outcome.Error == erNoUpdate && outcome.LoggerClass >= 0 && outcome.LoggerClass != ClassKvt500 &&
           !IsBootloaderClass(outcome.LoggerClass);
}

bool CountsAsFailure(const TRunOutcome& outcome)
{
    // Besides success and a cancel, a declined run, one that was not started and a device of
    // another kind do not count either.
    return outcome.Exit != 0 && outcome.Error != erCancelled && !outcome.Declined && !outcome.NotStarted &&
           !IsOtherDevice(outcome);
}

size_t RunsThatFit(size_t nFiles)
{
    // A limit of 256 files gives (256 - 16) / 3 = 80 runs. The comparison guards the unsigned
    // subtraction: 16 files or fewer give 0 rather than a huge number.
    return nFiles > FilesOfTheProcess ? (nFiles - FilesOfTheProcess) / FilesPerRun : 0;
}

const char* InventoryStateName(TInventoryState state)
{
    switch (state) {
    case TInventoryState::Current:
        return "current";
    case TInventoryState::Older:
        return "older";
    case TInventoryState::Bootloader:
        return "bootloader";
    case TInventoryState::Silent:
        return "silent";
    case TInventoryState::Other:
        return "other";
    case TInventoryState::NoPort:
        return "no port";
    case TInventoryState::NoAccess:
        return "no access";
    case TInventoryState::Busy:
        return "busy";
    case TInventoryState::Refused:
        return "refused";
    case TInventoryState::Unreachable:
        return "unreachable";
    case TInventoryState::TlsFailed:
        return "tls failed";
    case TInventoryState::PortFailed:
        return "port failed";
    case TInventoryState::Cancelled:
        return "cancelled";
    }
    return "?";
}

TInventoryState UnansweredState(const TRunOutcome& outcome)
{
    using K = TPortFailureKind;
    // The run's own error is looked at before the port's failure, so a cancel or a missing answer
    // decides the state whatever kind the port recorded.
    if (outcome.Error == erCancelled)
        return TInventoryState::Cancelled;
    if (outcome.Error == erNoAnswer)
        return TInventoryState::Silent;
    switch (outcome.PortFailure.Kind) {
    case K::Missing:
    case K::NotSerial:
    case K::BadName:
    case K::HostUnknown:
        return TInventoryState::NoPort;
    case K::Permission:
        return TInventoryState::NoAccess;
    case K::InUse:
    case K::InUseByUpdate:
        return TInventoryState::Busy;
    case K::Refused:
    case K::ServerClosed:
    case K::NoComPortControl:
    case K::NoBinary:
    case K::SpeaksTelnet:
        return TInventoryState::Refused;
    case K::Unreachable:
    case K::ConnectionSilent:
        return TInventoryState::Unreachable;
    case K::TlsUntrusted:
    case K::TlsExpired:
    case K::TlsWrongHost:
    case K::TlsClientCertificate:
    case K::TlsNotSpoken:
    case K::SpeaksTls:
    case K::TlsFailed:
        return TInventoryState::TlsFailed;
    case K::Cancelled:
        return TInventoryState::Cancelled;
    default:
        // A port that opened and failed no call: its logger said nothing useful.
        return outcome.Error == erPortNotReady || outcome.Error == erPortIo ? TInventoryState::PortFailed
                                                                            : TInventoryState::Silent;
    }
}

namespace
{

// The image an update would write, from what an earlier run on this port
// learnt of its platform and print in the bootloader; "" when none knows.
std::string LikelyImage(const std::string& sPort, uint16_t wClass, const TImageSource& images,
                        const THistoryTable& history)
{
    // Goes backwards from the last entry and uses the first one for this port that holds both
    // platform and print; entries without them are passed over.
    for (auto at = history.Runs.rbegin(); at != history.Runs.rend(); ++at) {
        if (at->Port != sPort || !at->Platform || !at->Print)
            continue;
        std::optional<TBl3FileHeader> best;
        // A file run has its single image at number 0, while the built-in images are numbered from
        // 1 to their count.
        const int first = images.FileRun() ? 0 : 1;
        const int last = images.FileRun() ? 0 : BuiltInImageCount();
        for (int n = first; n <= last; ++n) {
            const TBl3FileHeader h = images.Header(n);
            const bool fits = h.kvt_class == wClass && h.kvt_platform == *at->Platform && h.kvt_print == *at->Print;
            // The pair compares the high part first and the low part only on a tie, so 2.10 ranks
            // above 2.9 and 3.0 above both.
            if (fits && (!best || std::pair(h.kvt_verH, h.kvt_verL) > std::pair(best->kvt_verH, best->kvt_verL)))
                best = h;
        }
        // The search ends with this entry even when no image fits: older entries are not asked for
        // another platform or print.
        if (!best)
            return "";
        return "an update would write " + ImageVersionText(*best) + " (platform " + std::to_string(*at->Platform) +
               ", print " + std::to_string(*at->Print) + ", as the run of " + at->Time.substr(0, 10) + " found)";
    }
    return "";
}

}  // namespace

TInventoryRow InventoryRow(const TPortName& port, const TRunOutcome& outcome, const TImageSource& images,
                           const THistoryTable* history)
{
    TInventoryRow row;
    row.Port = port;
    // Without a class there is no version to compare either, so the row keeps those fields empty
    // and explains itself through the hint or, failing that, the run's text.
    if (outcome.LoggerClass < 0) {
        row.State = UnansweredState(outcome);
        row.Note = outcome.Hint.empty() ? outcome.Text : outcome.Hint;
        return row;
    }
    row.Class = ClassText(outcome.LoggerClass);
    if (outcome.LoggerVersion >= 0)
        row.Version = VersionText(outcome.LoggerVersion);
    // Tested before the comparison with ClassKvt500, which would otherwise report a logger in its
    // bootloader as some other device.
    if (IsBootloaderClass(outcome.LoggerClass)) {
        row.State = TInventoryState::Bootloader;
        row.Note = "it waits in its bootloader and does not log: run the update";
        return row;
    }
    if (outcome.LoggerClass != ClassKvt500) {
        row.State = TInventoryState::Other;
        row.Note = "not a KVT500";
        return row;
    }
    const std::optional<uint16_t> newest = NewestVersionFor(images, static_cast<uint16_t>(outcome.LoggerClass));
    if (newest)
        row.Newest = VersionText(*newest);
    // A version equal to the newest counts as current.
    row.State = newest && outcome.LoggerVersion >= *newest ? TInventoryState::Current : TInventoryState::Older;
    if (row.State == TInventoryState::Older) {
        // The history is searched by the port's text exactly as given here, and history may be
        // null, in which case the general note is used.
        const std::string likely =
            history ? LikelyImage(port.Text(), static_cast<uint16_t>(outcome.LoggerClass), images, *history) : "";
        row.Note = !likely.empty() ? likely : "whether an image fits its platform is known only in its bootloader";
    }
    return row;
}
