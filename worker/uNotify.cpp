/*
 * Turns notification and error codes into readable names and holds the table that gives each
 * listed error its texts and flags. Both tables are constant and searched from the top, so the
 * first row with a matching code wins and callers on different threads need no lock. ErrorName
 * goes through FindError, while NotificationName scans its own table. A code without a row is no
 * failure: its number in brackets stands in for the name.
 */
#include "worker/uNotify.h"

#include <chrono>

namespace
{

// The code is 64 bits wide so that an unsigned 32-bit notification code compares with it without a
// change of sign.
struct TCodeName {
    int64_t Code;
    const char* Name;
};

// A notification left out of this list still works, but shows up as a bare number.
constexpr TCodeName NotificationNames[] = {
    {ntDone, "ntDone"},
    {ntProgress, "ntProgress"},
    {ntError, "ntError"},
    {ntProgramErrorLine, "ntProgramErrorLine"},
    {ntConversionErrorLine, "ntConversionErrorLine"},
    {ntCommRetry, "ntCommRetry"},
    {ntSdTx, "ntSdTx"},
    {ntSdRx, "ntSdRx"},
    {ntClass, "ntClass"},
    {ntBlVersion, "ntBlVersion"},
    {ntPlatform, "ntPlatform"},
    {ntPrint, "ntPrint"},
    {ntInfo, "ntInfo"},
    {ntUpdateClass, "ntUpdateClass"},
    {ntUpdate, "ntUpdate"},
    {ntCheck, "ntCheck"},
    {ntUpdateInfo, "ntUpdateInfo"},
    {ntFormat, "ntFormat"},
    {ntSerial, "ntSerial"},
    {ntVectorTable, "ntVectorTable"},
};

// Code, name, final text, the history's words; report, status, notice;
// the end a run asked for.
constexpr TErrorInfo Errors[] = {
    {erPortNotReady, "erPortNotReady", "Aborted because serial port \"%s\" is not ready!", "port not ready", true, true,
     true, false},
    {erPortIo, "erPortIo", "Aborted because error when reading/writing to serial port!", "port or connection failed",
     true, true, true, false},
    {erCancelled, "erCancelled", "Process cancelled!", nullptr, true, true, true, false},
    {erNoAnswer, "erNoAnswer", nullptr, "no answer", true, true, true, false},
    {erNoUpdate, "erNoUpdate", "Aborted because no update is available for this logger!", "no update for this logger",
     true, true, true, false},
    {erLoggerNotReady, "erLoggerNotReady", "Aborted because the logger is not ready!", "logger not ready", true, true,
     true, false},
    {erLastLine, "erLastLine", "Aborted because last line is wrong !", "image without its last line", true, true, true,
     false},
    {erConversion, "erConversion", "Aborted because conversion error!", "line conversion failed", false, false, true,
     false},
    {erProgramming, "erProgramming", "Repeat because programming error!", "echo wrong", true, true, false, false},
    {erUpdateFailed, "erUpdateFailed", "Update was not successfull!", "new firmware not confirmed", true, true, true,
     false},
    {erInvalidAnswer, "erInvalidAnswer", "Aborted because the logger transmitted an invalid answer!", "garbled answer",
     true, true, true, false},
    {erNoMatchingImage, "erNoMatchingImage", "There is no update available or the logger has another update ID!",
     "no image fits", true, true, true, false},
    {erSdAnswer, "erSdAnswer", "Aborted because wrong answer from SD controller!", "memory controller's answer wrong",
     true, true, true, false},
    {erFormatFailed, "erFormatFailed", "Format was not successfull!", "memory format failed", true, true, true, false},
    {erInfoOnly, "erInfoOnly", "Only read update info!", nullptr, true, true, true, true},
    {erInvalidSn, "erInvalidSn", "Invalid SN!", "invalid serial number", true, true, true, false},
    {erCurrent, "erCurrent", "The logger's firmware is current: nothing was written.", nullptr, true, true, true, true},
    {erIdentified, "erIdentified", "The logger's application answered: nothing was changed.", nullptr, true, true, true,
     true},
};

// The wide parameter takes signed and unsigned codes alike: -1 gives "[-1]", and 4000000000 gives
// "[4000000000]" rather than a negative number.
std::string UnknownName(int64_t iCode)
{
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "[" + s + "]".
    std::string unknown("[");
    unknown += std::to_string(iCode);
    unknown += ']';
    return unknown;
}

}  // namespace

std::string NotificationName(uint32_t nCode)
{
    for (const auto& row : NotificationNames)
        if (row.Code == nCode)
            return row.Name;
    return UnknownName(nCode);
}

std::string ErrorName(int32_t iCode)
{
    if (const TErrorInfo* row = FindError(iCode))
        return row->Name;
    return UnknownName(iCode);
}

// The span is a view of the static table, not a copy, and stays valid for the whole program. Some
// rows have a null final text or null history words, so test these before building a string. The
// erPortNotReady text has a %s that the user of the row must fill.
std::span<const TErrorInfo> ErrorTable()
{
    return Errors;
}

// Returns a pointer into the static table, which the caller must not free, or null for a code
// without a row. Test it before use, as ErrorName does.
const TErrorInfo* FindError(int32_t iCode)
{
    // The row must be bound by reference: with a copy, the address returned would dangle once the
    // loop is left.
    for (const auto& row : Errors)
        if (row.Code == iCode)
            return &row;
    return nullptr;
}
