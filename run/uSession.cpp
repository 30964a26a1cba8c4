/*
 * Keeps the settings, the chosen images and the runs of one face, and hands each new run its own
 * copy of the first two, so a later choice of images does not touch a run already made. The images
 * must therefore be chosen before Add. A run reports its end through a callback that writes the
 * history record and then calls the listener's hook. Update and UpdateFromFile replace the former
 * run and refuse while one is active; Add only appends, so several runs can stand side by side and
 * be notified by index.
 */
#include "uSession.h"

#include "uFWVersions.h"
#include "uKVT500CommThread.h"
#include "uNetPort.h"

#include <algorithm>
#include <chrono>

// The settings are read from FEnv, as env has been moved from by then; this relies on FEnv being
// declared before FSettings.
TSession::TSession(TSessionEnv env)
    : FEnv(std::move(env)), FSettings(SettingsFromSwitches(FEnv.Switches, FEnv.InternalMode))
{
    if (!FEnv.Worker)
        FEnv.Worker = &TKVT500CommThread::Create;
    if (FEnv.HistoryFolder)
        FHistory.emplace(*FEnv.HistoryFolder);
}

TSession::TSession(const std::vector<std::string>& switches, bool bInternalMode)
    : TSession([&] {
          TSessionEnv env;
          env.Switches = switches;
          env.InternalMode = bInternalMode;
          env.HistoryFolder = DefaultHistoryFolder();
          return env;
      }())
{
}

std::vector<std::string> TSession::Question() const
{
    return TUpdateRun::Question(FImages.FileRun(), FSettings);
}

std::vector<std::string> TSession::CloseQuestion() const
{
    if (!Busy())
        return {};
    return {"The update is not finished!", "Do you really close the program ?"};
}

void TSession::UseBuiltInImages()
{
    // The image, its path, its hash and the overview header change together, or a history record
    // would name a file that the run did not write.
    FImages = TImageSource();
    FFile.clear();
    FFileSha256.clear();
    FOverviewFile.reset();
}

void TSession::UseFile(const std::string& sPath)
{
    // Reading comes first: if it raises, none of the four fields has changed.
    std::shared_ptr<const TFileImage> image = ReadFileImage(sPath);
    FImages = TImageSource(image);
    FFile = sPath;
    FFileSha256 = image->Sha256;
    FOverviewFile = image->Header;
}

void TSession::ShowFileHeader(const std::string& sPath)
{
    // Changes the overview only; the next run still writes the images chosen before.
    FOverviewFile = ReadFileImageHeader(sPath);
}

TPortOpener TSession::OpenerFor(const std::string& sPort)
{
    if (IsNetPortName(sPort))
        return [](const std::string& sName, int iBaud, TPortFailure* pFailure) {
            return OpenNetPort(sName, iBaud, pFailure);
        };
    return
        [](const std::string& sName, int iBaud, TPortFailure* pFailure) { return OpenComPort(sName, iBaud, pFailure); };
}

std::string TSession::PortKey(const std::string& sPort)
{
    TNetPortName name;
    // A network name that does not parse falls through to PortIdentity; PortNameFault gives the
    // reason.
    if (IsNetPortName(sPort) && ParseNetPortName(sPort, name).empty())
        return NetPortKey(name);
    return PortIdentity(sPort);
}

std::string TSession::PortNameFault(const std::string& sPort)
{
    TNetPortName name;
    return IsNetPortName(sPort) ? ParseNetPortName(sPort, name) : "";
}

size_t TSession::Add(TRunFace& face, const TRunOrder& order)
{
    TRunRequest request;
    request.Port = order.Port;
    request.InfoOnly = order.InfoOnly;
    request.MaxRestarts = order.MaxRestarts;
    request.Sink = order.Sink;
    request.Worker = FEnv.Worker;
    request.Clock = FEnv.Clock;
    // An opener given in the environment wins over the one the port's name asks for.
    request.OpenPort = FEnv.OpenPort ? FEnv.OpenPort : OpenerFor(order.Port);
    request.Settings = FSettings;
    request.Images = FImages;
    TRunRecord record{order.Port, order.InfoOnly, FFile, FFileSha256, FSettings, {}};
    // The callback holds the session and the face by reference, so both must outlive the run. The
    // record was copied when the run was added and gains only its outcome here.
    request.Ended = [this, record, &face](const TRunOutcome& outcome) mutable {
        record.Outcome = outcome;
        RunEnded(record, face);
    };
    FRuns.push_back(std::make_unique<TUpdateRun>(face, std::move(request)));
    return FRuns.size() - 1;
}

// Every run leaves its record, whatever its end; a record that cannot be
// kept is said, and the run ends as it would have.
void TSession::RunEnded(TRunRecord record, TRunFace& face) const
{
    if (FHistory) {
        // A network port has no USB device to look up, so its record gets empty details.
        const TPortDetails usb = IsNetPortName(record.Port) ? TPortDetails{} : PortDetails(record.Port);
        const std::string why =
            FHistory->Add(HistoryRecord(record, HistoryContext(FEnv.Switches), usb, std::time(nullptr)));
        if (!why.empty())
            face.Warn("The update history could not be kept: " + why);
    }
    // The hook is called even when the history could not be kept.
    if (FRunEnded)
        FRunEnded(record);
}

bool TSession::Update(TRunFace& face, const TRunOrder& order)
{
    // Tested before the clear below, which destroys the old runs and would take an active one with
    // them.
    if (Busy())
        return false;
    UseBuiltInImages();
    FRuns.clear();  // a window shows one run at a time
    TUpdateRun& run = Run(Add(face, order));
    if (!run.Ask())
        return false;
    run.Start();
    return true;
}

bool TSession::UpdateFromFile(TRunFace& face, const TRunOrder& order, const std::string& sPath)
{
    if (Busy())
        return false;
    // A file that cannot be read raises here, before the former run is dropped.
    UseFile(sPath);
    FRuns.clear();
    TUpdateRun& run = Run(Add(face, order));
    if (!run.Ask())
        return false;
    run.Start();
    return true;
}

void TSession::Notify(size_t nRun, uint32_t nCode, int32_t iValue)
{
    if (nRun < FRuns.size())
        FRuns[nRun]->Notify(nCode, iValue);
}

void TSession::Notify(uint32_t nCode, int32_t iValue)
{
    if (!FRuns.empty())
        FRuns.back()->Notify(nCode, iValue);
}

void TSession::Cancel()
{
    for (const auto& run : FRuns)
        run->Cancel();
}

bool TSession::Busy() const
{
    // A run stays active through the pause before an automatic restart, so the session is busy
    // then too.
    return std::any_of(FRuns.begin(), FRuns.end(), [](const auto& run) { return run->Active(); });
}

bool TSession::AllEnded() const
{
    // True without runs. A run added but not started is neither active nor ended, so this is not
    // the opposite of Busy.
    return std::all_of(FRuns.begin(), FRuns.end(), [](const auto& run) { return run->Ended(); });
}

bool TSession::Stop(int iTimeoutMs)
{
    Cancel();
    // One deadline serves all runs: with 2000 ms, if the first takes 1500, the second has 500
    // left. Once it has passed, the remaining runs are still asked, with a wait of 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    for (const auto& run : FRuns) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!run->WaitForWorkers(static_cast<int>(std::max<long long>(0, left.count()))))
            return false;
    }
    return true;
}
