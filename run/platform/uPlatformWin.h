// The Windows sources of the platform helpers, reachable with a key of the
// caller's choice, so that tests can write their own registry data.
#pragma once

#include "link/uWideText.h"
#include "run/platform/uPlatform.h"

#include <cstdint>
#include <optional>
#include <string>

// The internal-mode value "intern" under HKCU\sSubKey: a DWORD, a QWORD or
// a string ("8209") that holds InternalModeValue is On; another number or
// text is Off; any other type is WrongType, which counts as off too.
enum class TInternalValue { Missing, On, Off, WrongType };
TInternalValue InternalModeValueFromKey(const std::string& sSubKey);
bool InternalModeFromKey(const std::string& sSubKey);

// One WM_DEVICECHANGE message as the port list needs it: the code, and the
// device type of the broadcast header for arrival and removal. pHeader is
// lParam; storage holds the copied header the event points to.
TDeviceEvent DecodeDeviceChange(uintptr_t nWParam, const void* pHeader, TDevBroadcastHdr& storage);
