// The PATH as the installer changes it: our folder added once at its end,
// and taken off again so that every other entry, separator and character
// is as it was before, whatever the PATH's length. Entries compare without
// regard to case and to a trailing backslash, as Windows finds programs.
// Pure text: the registry around it is kvt500_path.cpp's.
#pragma once

#include <string>

// Whether sFolder stands in sPath as an entry of its own.
bool PathHasFolder(const std::wstring& sPath, const std::wstring& sFolder);
// sPath with sFolder as its last entry; sPath itself when it has it already.
std::wstring PathWithFolder(const std::wstring& sPath, const std::wstring& sFolder);
// sPath without each entry that is sFolder, each with the separator that
// joined it (before it, or after it where it is first): the inverse of
// PathWithFolder, byte for byte.
std::wstring PathWithoutFolder(const std::wstring& sPath, const std::wstring& sFolder);
