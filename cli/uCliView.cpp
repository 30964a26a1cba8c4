#include "cli/uCliView.h"

#include "cli/uCliOptions.h"
#include "cli/uConsolePlatform.h"
#include "run/platform/uPlatform.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

TCliView::TCliView(const TPortName& port, bool bYes)
    : FPort(port.Text()), FName(port.Label()), FShown(port.Shown()), FYes(bYes)
{
}

bool TCliView::Ask(const std::vector<std::string>& question)
{
    // A preset No has to win over FYes, so this test comes first.
    if (FPreset >= 0)
        return FPreset == 1;
    return AskOnTerminal(question, FYes);
}

bool AskOnTerminal(const std::vector<std::string>& question, bool bYes)
{
    if (bYes)
        return true;
    if (!IsTerminal(TStream::Input)) {
        Print(TStream::Error,
              "kvt500-update: \"%s\" needs an answer, but there is no terminal to ask; "
              "give --yes to answer Yes\n",
              question[0].c_str());
        std::exit(ExitUsage);
    }
    for (const auto& l : question)
        Print(TStream::Error, "%s\n", l.c_str());
    Print(TStream::Error, "[y/N] ");
    std::string answer;
    // End of input counts as No, like an answer not listed below.
    if (!std::getline(std::cin, answer))
        return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

void TCliView::RunStarted()
{
    // Later runs of the same command keep the first start, so Seconds covers them all.
    if (!FEverStarted) {
        FEverStarted = true;
        FStarted = std::chrono::steady_clock::now();
    }
    FBusy = true;
    SetProgress(0);
}

void TCliView::SetProgress(int iPercent)
{
    FProgress = iPercent;
    Progress();
}

long TCliView::Seconds() const
{
    if (!FEverStarted)
        return 0;
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(FEndedAt.value_or(std::chrono::steady_clock::now()) - FStarted)
            .count());
}

std::string IsoTimeStamp()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // Taken from the same clock reading as the seconds, so both parts describe one moment.
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm t = UtcTime(seconds);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms));
    return buf;
}
