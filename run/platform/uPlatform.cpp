/*
 * Holds the rules that need no system interface of their own: reading switches, deciding what a
 * device event means for the port list, and stamping a report line. SettingsFromSwitches draws on
 * ParamValue for each switch, and PortListAfter on IsPortArrivalOrRemoval. They work on what the
 * caller passes in; only the time stamp reads the clock.
 */
#include "run/platform/uPlatform.h"

#include "link/uFormat.h"
#include "worker/uSettings.h"

#include <ctime>

namespace
{

constexpr size_t MaxParamValueChars = 1000;

}  // namespace

std::string ParamValue(const std::vector<std::string>& args, const std::string& sPrefix, const std::string& sDefault)
{
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An argument that is just the prefix is passed over and the search goes on.
        if (arg.size() > sPrefix.size() && StartsWithIgnoringCase(arg, sPrefix))
            return arg.substr(sPrefix.size(), MaxParamValueChars);
    }
    return sDefault;
}

bool IsPortArrivalOrRemoval(const TDeviceEvent& message)
{
    if (message.Code != DBT_DEVICEARRIVAL_ && message.Code != DBT_DEVICEREMOVECOMPLETE_)
        return false;
    return message.Header != nullptr && message.Header->DeviceType == DBT_DEVTYP_PORT_;
}

TPortListAction PortListAfter(const TDeviceEvent& message, bool bActive, bool bPortBoxEnabled)
{
    const bool refill = IsPortArrivalOrRemoval(message);
    return {refill, refill && bActive && bPortBoxEnabled};
}

std::string ReportTimeStamp()
{
    const std::tm t = LocalTime(std::time(nullptr));
    char buf[16];
    std::strftime(buf, sizeof buf, "%H-%M-%S", &t);
    return buf;
}

TSettings SettingsFromSwitches(const std::vector<std::string>& args, bool bInternalMode)
{
    TSettings settings;
    if (bInternalMode) {
        // The three checks stay on unless the value is exactly "-", so a missing switch leaves
        // them on. The access level works the other way: only "+" raises it to 2.
        settings.MatchClass = ParamValue(args, "cc:") != "-";
        settings.RequireKvt500 = ParamValue(args, "cf:") != "-";
        settings.MatchPlatform = ParamValue(args, "cp:") != "-";
        settings.AccessLevel = ParamValue(args, "f:") == "+" ? 2 : 1;
    }
    settings.FormatAfterUpdate = ParamValue(args, "mf:") == "+";
    return settings;
}
