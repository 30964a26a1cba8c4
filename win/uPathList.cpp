/*
 * Splits the PATH at its semicolons and compares entries by a normalized key, but builds each
 * result from the original text, so the spelling of other entries survives. Nothing is kept
 * between calls.
 */
#include "win/uPathList.h"

#include <vector>

namespace
{

// Folds only a to z, whatever the locale; other letters must match exactly.
wchar_t Upper(wchar_t c)
{
    if (c >= L'a' && c <= L'z')
        return static_cast<wchar_t>(c - L'a' + L'A');
    return c;
}

std::wstring Key(std::wstring sEntry)
{
    // "C:\Tools\" and "C:\Tools" are one folder; a quoted entry is the folder in it.
    if (sEntry.size() >= 2 && sEntry.front() == L'"' && sEntry.back() == L'"')
        sEntry = sEntry.substr(1, sEntry.size() - 2);
    // Stops at one character, so a lone backslash stays, while "C:\" becomes "C:".
    while (sEntry.size() > 1 && (sEntry.back() == L'\\' || sEntry.back() == L'/'))
        sEntry.pop_back();
    for (wchar_t& c : sEntry)
        c = c == L'/' ? L'\\' : Upper(c);
    return sEntry;
}

std::vector<std::wstring> Entries(const std::wstring& sPath)
{
    // Starts with one entry, so there is always one more than there are semicolons: "a;;b" gives
    // "a", "" and "b". Keeping the empty ones lets the join restore doubled separators.
    std::vector<std::wstring> entries(1);
    for (wchar_t c : sPath) {
        if (c == L';')
            entries.emplace_back();
        else
            entries.back() += c;
    }
    return entries;
}

}  // namespace

bool PathHasFolder(const std::wstring& sPath, const std::wstring& sFolder)
{
    const std::wstring wanted = Key(sFolder);
    for (const std::wstring& entry : Entries(sPath))
        if (!entry.empty() && Key(entry) == wanted)
            return true;
    return false;
}

std::wstring PathWithFolder(const std::wstring& sPath, const std::wstring& sFolder)
{
    if (sFolder.empty() || PathHasFolder(sPath, sFolder))
        return sPath;
    return sPath.empty() ? sFolder : sPath + L";" + sFolder;
}

std::wstring PathWithoutFolder(const std::wstring& sPath, const std::wstring& sFolder)
{
    const std::wstring wanted = Key(sFolder);
    const std::vector<std::wstring> entries = Entries(sPath);
    std::vector<std::wstring> kept;
    for (const std::wstring& entry : entries)
        if (sFolder.empty() || entry.empty() || Key(entry) != wanted)
            kept.push_back(entry);
    // Nothing matched, so the caller sees equal text and can skip writing.
    if (kept.size() == entries.size())
        return sPath;
    // Joined again, each entry that went takes one separator with it: the
    // one before it, or after it where it stood first.
    std::wstring path;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            path += L';';
        path += kept[i];
    }
    return path;
}
