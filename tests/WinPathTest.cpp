// The installer's PATH edit as text: our folder once at the end, taken off
// so that the PATH is byte for byte what it was, at any length.
#include "win/uPathList.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// The mixed-case row and the lower-case literals further down repeat this folder by hand, so a
// change here must be made there too.
const std::wstring Ours = L"C:\\Program Files\\Veloran\\kvt500_up_date";

// A PATH of about nLength characters, %SystemRoot% entries among them.
std::wstring LongPath(size_t nLength)
{
    std::wstring path = L"%SystemRoot%\\system32;%SystemRoot%;C:\\Windows\\System32\\Wbem";
    // Whole entries are appended, so the loop usually runs past nLength; the cut below then makes
    // the length exact and may end the PATH in the middle of an entry.
    for (int i = 0; path.size() < nLength; ++i)
        path += L";C:\\Tools\\Vendor " + std::to_wstring(i) + L"\\bin";
    return path.substr(0, nLength);
}

TEST(WinPath, AddedOnceAndTakenOffLeavesEveryByte)
{
    const std::wstring rows[] = {L"",
                                 L"C:\\A",
                                 L"C:\\A;",
                                 L";C:\\A",
                                 L"C:\\A;;C:\\B",
                                 L"C:\\A;C:\\B;",
                                 L"C:\\Ä;C:\\日本;\xD800",  // a lone surrogate, as the registry may hold one
                                 LongPath(400),
                                 LongPath(1040),
                                 LongPath(3008),
                                 LongPath(9008),
                                 LongPath(32000)};
    for (const std::wstring& before : rows) {
        SCOPED_TRACE(before.size());
        const std::wstring installed = PathWithFolder(before, Ours);
        // The separator is added even after a trailing one: "C:\A;" becomes "C:\A;;" plus our
        // folder. Taking off one separator with the folder then gives "C:\A;" back. An empty PATH
        // gets no separator.
        EXPECT_EQ(installed, before.empty() ? Ours : before + L";" + Ours);
        EXPECT_EQ(PathWithFolder(installed, Ours), installed) << "added once";
        EXPECT_EQ(PathWithoutFolder(installed, Ours), before) << "taken off, every byte as it was";
        EXPECT_EQ(PathWithoutFolder(before, Ours), before) << "nothing of ours: nothing changes";
    }
}

TEST(WinPath, OnlyOurFolderComesOffInAnySpelling)
{
    // An entry counts as ours only as a whole, whatever its case, quotes or trailing backslash. A
    // longer name such as ours plus "2", or a folder below ours, stays. A doubled entry goes
    // entirely, while empty entries that were there before remain.
    struct TRow {
        std::wstring Before, After;
    } rows[] = {
        {Ours, L""},
        {Ours + L";C:\\A", L"C:\\A"},
        {L"C:\\A;" + Ours + L";C:\\B", L"C:\\A;C:\\B"},
        {L"C:\\A;c:\\program files\\veloran\\KVT500_UP_DATE\\;C:\\B", L"C:\\A;C:\\B"},
        {L"C:\\A;\"" + Ours + L"\"", L"C:\\A"},
        {L"C:\\A;" + Ours + L";" + Ours, L"C:\\A"},
        {L"C:\\A;" + Ours + L"2;" + Ours + L"\\bin", L"C:\\A;" + Ours + L"2;" + Ours + L"\\bin"},
        {L"C:\\A;;;", L"C:\\A;;;"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(PathWithoutFolder(row.Before, Ours), row.After);
    EXPECT_TRUE(PathHasFolder(L"C:\\A;" + Ours + L"\\", Ours));
    EXPECT_FALSE(PathHasFolder(L"C:\\A;" + Ours + L"2", Ours));
    // An entry already present keeps its place and its spelling; it is neither rewritten nor moved
    // to the end.
    EXPECT_EQ(PathWithFolder(L"c:\\program files\\veloran\\kvt500_up_date;C:\\A", Ours),
              L"c:\\program files\\veloran\\kvt500_up_date;C:\\A")
        << "already there, in another spelling";
}

}  // namespace
