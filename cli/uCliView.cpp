#include "uCliView.h"

#include "uCommThread.h"
#include "uConsolePlatform.h"
#include "uSettings.h"

#include <cstdio>

TCliView::TCliView(std::string sPort, bool bInfoOnly, TNotifySink& sink, int iRetries)
    : FPort(std::move(sPort)), FInfoOnly(bInfoOnly), FSink(sink), FRetries(iRetries)
{
}

void TCliView::ShowNotice(const std::string& sText, const std::string& sHint)
{
    FLastNotice = sText;
    FLastHint = sHint;
    Notice(sText, sHint);
}

void TCliView::StartUpdate(int32_t iCmd)
{
    if (FRestartReason != 0) {
        if (FRetries > 0 && FRestarts >= FRetries) {
            FGaveUp = FRestartReason;
            FBusy = false;
            return;
        }
        Restarted(FRestartReason, ++FRestarts);
    }
    const std::string text = Format("Start at serial port \"%s\"", FPort.c_str());
    AddToReport(text);
    SetStatus(text);
    ReadInfoOnly = FInfoOnly;
    SetProgressPosition(0);
    FBusy = true;
    FStarted = std::chrono::steady_clock::now();
    CancelRequested = Interrupts.load() > 0;
    TLinkContext context{&FSink, &SystemClock(), &OpenComPort};
    CommThreadClass.load()(context, iCmd, FPort);
}

void TCliView::SetProgressPosition(int iPercent)
{
    FProgress = iPercent;
    Progress();
}

std::string IsoTimeStamp()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm t = UtcTime(seconds);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms));
    return buf;
}

std::string ReportTimeStamp()
{
    const std::tm t = LocalTime(std::time(nullptr));
    char buf[16];
    std::strftime(buf, sizeof buf, "%H-%M-%S", &t);
    return buf;
}
