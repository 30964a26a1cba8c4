// Small helpers around the platform: command-line switches, the
// device-change filter, the internal-mode flag, the time and the region.
// The rules are pure functions over plain data; where the data comes from is
// the platform layer's affair (sysfs and udev on Linux, the registry and
// WM_DEVICECHANGE on Windows).
#pragma once

// The faces reach the process and its text through this header too: the
// standard descriptors, the quick exit's port cleanup, printf checks.
#include "link/uFormatCheck.h"
#include "link/uProcess.h"
#include "worker/uSettings.h"
// The port list and what the system tells of a port, for the faces.
#include "link/uPortList.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

// ---- command line
// The value of the first argument (after argument 0) that begins with sPrefix,
// letters A to Z compared without case and with something after the prefix;
// at most 1000 characters. sDefault when none does.
std::string ParamValue(const std::vector<std::string>& args, const std::string& sPrefix,
                       const std::string& sDefault = std::string());

// ---- device changes
constexpr uint32_t DBT_DEVICEARRIVAL_ = 0x8000;
constexpr uint32_t DBT_DEVICEREMOVECOMPLETE_ = 0x8004;
constexpr uint32_t DBT_DEVNODES_CHANGED_ = 0x0007;
constexpr uint32_t DBT_DEVTYP_PORT_ = 3;

struct TDevBroadcastHdr {
    uint32_t Size = sizeof(TDevBroadcastHdr);
    uint32_t DeviceType = 0;
    uint32_t Reserved = 0;
};

struct TDeviceEvent {
    uint32_t Code = 0;
    const TDevBroadcastHdr* Header = nullptr;  // only for arrival and removal
};

bool IsPortArrivalOrRemoval(const TDeviceEvent& message);

// What a window does with its port list after a device change: fill it
// anew when a port came or went, and drop it down where the user can take
// it at once, with the program active and the port box enabled.
struct TPortListAction {
    bool Refill = false;
    bool DropDown = false;
};
TPortListAction PortListAfter(const TDeviceEvent& message, bool bActive, bool bPortBoxEnabled);

// ---- the process
// Raises the limit of open files to what the system allows this process,
// and returns it: how many ports, sockets and files it may hold at once.
size_t RaiseOpenFileLimit();

// ---- time of day
std::tm LocalTime(std::time_t tNow);
std::tm UtcTime(std::time_t tNow);
// "hh-nn-ss" in local time: the stamp of every report line, in every face.
std::string ReportTimeStamp();

// ---- the user's region
// The separator of a CSV file that the user's spreadsheet opens in columns:
// on Windows the region's list separator; elsewhere ';' where the locale
// writes numbers with a decimal comma, ',' otherwise.
char UserListSeparator();
// t as the user's region writes a short date and time, in local time and
// without seconds: "04.01.2027 09:41" in Germany, "1/4/2027 9:41 AM" in the
// US. On Windows the region's own formats; elsewhere the locale's (LC_ALL,
// LC_TIME, LANG), its time without seconds.
std::string ShortDateTime(std::time_t t);

// ---- internal mode
constexpr int InternalModeValue = 8209;
// True when the per-user setting "intern" of organisation "Veloran",
// application "Kvt" holds the integer 8209: on Windows the registry value
// HKCU\Software\Veloran\Kvt\intern as a DWORD, a QWORD or a string; on
// Linux the same key in ~/.config/Veloran/Kvt.conf (where the window's
// toolkit keeps it), read by our own INI reader so that the command line
// needs no toolkit. The window and the command line read it through this
// one function.
bool IsInternalMode();
// Linux: that file, $XDG_CONFIG_HOME/Veloran/Kvt.conf where it is set.
std::string UserSettingsFile();

// ---- start-up switches, shared by the window and the command line
// The settings that "cc:", "cf:", "cp:" (internal mode only), "mf:" (every
// mode) and "f:" (internal mode only) make, from those of a fresh start.
TSettings SettingsFromSwitches(const std::vector<std::string>& args, bool bInternalMode);
