// The few registry reads of the tool (the serial map, the internal-mode
// value), wide underneath, UTF-8 for the caller.
#pragma once

#include <windows.h>

#include <string>

// HKLM\sSubKey (bLocalMachine) or HKCU\sSubKey opened for reading its values;
// nullptr when it cannot be. The caller closes it with RegCloseKey.
HKEY OpenRegistryKey(bool bLocalMachine, const std::string& sSubKey);
// The text of a REG_SZ value's bytes, without its terminating zero.
std::wstring RegistryText(const unsigned char* pData, unsigned long nBytes);
