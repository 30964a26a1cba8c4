// The platform helpers on Linux: time of day, the region, the open files.
#include "run/platform/uPlatform.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

std::tm LocalTime(std::time_t tNow)
{
    // The reentrant call fills this local structure instead of the C library's shared one, so
    // calls from several threads do not overwrite each other's result.
    std::tm t{};
    localtime_r(&tNow, &t);
    return t;
}

std::tm UtcTime(std::time_t tNow)
{
    std::tm t{};
    gmtime_r(&tNow, &t);
    return t;
}

size_t RaiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    // A process may raise its soft limit up to the hard one without privileges. If the call fails,
    // limit still holds the old value, and that is what gets returned.
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    // An unlimited setting is reported as 1048576, a finite number that callers can calculate
    // with.
    return limit.rlim_cur == RLIM_INFINITY ? 1u << 20 : static_cast<size_t>(limit.rlim_cur);
}

namespace
{

// The locale's time format without its seconds: "%T" and "%r" spelled out,
// then ":%S" taken away.
std::string WithoutSeconds(std::string sFormat)
{
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"%T", "%H:%M:%S"}, {"%r", "%I:%M:%S %p"}, {"%X", "%H:%M:%S"}}) {
        // The search resumes behind the inserted text, so a replacement is not scanned again.
        for (size_t at = sFormat.find(from); at != std::string::npos; at = sFormat.find(from, at + to.size()))
            sFormat.replace(at, from.size(), to);
    }
    // The separator goes together with the seconds: "%r" has become "%I:%M:%S %p" and ends as
    // "%I:%M %p", and "%H.%M.%S" ends as "%H.%M".
    for (const char* seconds : {":%S", ".%S"})
        for (size_t at = sFormat.find(seconds); at != std::string::npos; at = sFormat.find(seconds))
            sFormat.erase(at, 3);
    return sFormat.empty() ? "%H:%M" : sFormat;
}

}  // namespace

std::string ShortDateTime(std::time_t t)
{
    // The empty name takes the locale from the environment into an object of its own, and the
    // process's locale stays untouched. If the environment names a locale that is not installed,
    // this fails and "C" steps in.
    locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    if (!user)
        user = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    const char* date = user ? nl_langinfo_l(D_FMT, user) : "%x";
    const char* time = user ? nl_langinfo_l(T_FMT, user) : "%X";
    const std::string format = std::string(date && *date ? date : "%x") + " " + WithoutSeconds(time ? time : "");
    const std::tm local = LocalTime(t);
    char text[96] = {};
    const size_t n = user ? strftime_l(text, sizeof text, format.c_str(), &local, user)
                          : std::strftime(text, sizeof text, format.c_str(), &local);
    // Freed only now: the strings from nl_langinfo_l belong to the locale, and strftime_l uses it
    // too.
    if (user)
        freelocale(user);
    return std::string(text, n);
}

char UserListSeparator()
{
    // The user's locale as the environment names it (LC_ALL, LC_NUMERIC,
    // LANG), without changing the process's own, which stays "C".
    locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    // Without a usable locale the answer is the one for a decimal point.
    if (!user)
        return ',';
    const char* point = nl_langinfo_l(RADIXCHAR, user);
    const char separator = point && std::string(point) == "," ? ';' : ',';
    freelocale(user);
    return separator;
}
