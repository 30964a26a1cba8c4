#include "run/platform/uIniFile.h"
#include "run/platform/uPlatform.h"

#include <cstdlib>

// The per-user file that the window's settings live in on Linux:
// $XDG_CONFIG_HOME/Veloran/Kvt.conf, ~/.config/Veloran/Kvt.conf without it.
std::string UserSettingsFile()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/')
        return std::string(config) + "/Veloran/Kvt.conf";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/Veloran/Kvt.conf";
}

bool IsInternalMode()
{
    const std::optional<std::string> value = IniFileValue(UserSettingsFile(), "General", "intern");
    const std::optional<int> number = value ? IniInteger(*value) : std::nullopt;
    return number && *number == InternalModeValue;
}
