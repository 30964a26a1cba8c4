#include "uNotify.h"

#include <chrono>

namespace
{

struct TCodeName {
    int64_t Code;
    const char* Name;
};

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

constexpr TCodeName ErrorNames[] = {
    {erPortNotReady, "erPortNotReady"},
    {erPortIo, "erPortIo"},
    {erCancelled, "erCancelled"},
    {erNoAnswer, "erNoAnswer"},
    {erNoUpdate, "erNoUpdate"},
    {erLoggerNotReady, "erLoggerNotReady"},
    {erLastLine, "erLastLine"},
    {erConversion, "erConversion"},
    {erProgramming, "erProgramming"},
    {erUpdateFailed, "erUpdateFailed"},
    {erInvalidAnswer, "erInvalidAnswer"},
    {erNoMatchingImage, "erNoMatchingImage"},
    {erSdAnswer, "erSdAnswer"},
    {erFormatFailed, "erFormatFailed"},
    {erInfoOnly, "erInfoOnly"},
    {erInvalidSn, "erInvalidSn"},
    {erCurrent, "erCurrent"},
    {erIdentified, "erIdentified"},
};

template <size_t N>
std::string Lookup(const TCodeName (&aTable)[N], int64_t iCode)
{
    for (const auto& row : aTable)
        if (row.Code == iCode)
            return row.Name;
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "[" + s + "]".
    std::string unknown("[");
    unknown += std::to_string(iCode);
    unknown += ']';
    return unknown;
}

}  // namespace

std::string NotificationName(uint32_t nCode)
{
    return Lookup(NotificationNames, nCode);
}

std::string ErrorName(int32_t iCode)
{
    return Lookup(ErrorNames, iCode);
}
