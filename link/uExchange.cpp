/*
 * Sends a frame or a hex line through the port and checks its answer, trying again as long as the
 * port works but no good answer comes. Frame and Line wrap their one-try method in a lambda for
 * Tries, which turns its 1, 0 or -1 into the way the exchange ended. The tries of one exchange
 * share a single result and answer buffer.
 */
#include "link/uExchange.h"

#include "link/uFrames.h"
#include "link/uHexRecord.h"

template <typename TTry>
TExchangeResult TExchange::Tries(TTry once)
{
    TExchangeResult result;
    for (int attempt = 1;; ++attempt) {
        // Tested before the first try too; a cancel during the pause ends the exchange here,
        // before Attempts counts another try.
        if (FCancel.Cancelled()) {
            result.End = TExchangeEnd::Cancelled;
            return result;
        }
        result.Attempts = attempt;
        const int outcome = once(result);
        if (outcome != 0) {
            result.End = outcome > 0 ? TExchangeEnd::Answered : TExchangeEnd::PortFailed;
            return result;
        }
        // No pause follows the last try: five failed tries pause four times, 400 ms in all.
        if (attempt == AttemptCount) {
            result.End = TExchangeEnd::NoAnswer;
            return result;
        }
        FClock.Sleep(RetryPauseMs, FCancel);
    }
}

TExchangeResult TExchange::Frame(const uint8_t* pFrame, uint8_t* pAnswer, bool bAnswerExpected)
{
    return Tries([&](TExchangeResult& result) { return FrameOnce(pFrame, pAnswer, bAnswerExpected, result); });
}

TExchangeResult TExchange::Line(std::string_view sLine, uint8_t nAnswerBytes, uint8_t* pAnswer, int32_t& iAnswerChars)
{
    return Tries([&](TExchangeResult& result) { return LineOnce(sLine, nAnswerBytes, pAnswer, iAnswerChars, result); });
}

int TExchange::FrameOnce(const uint8_t* pFrame, uint8_t* pAnswer, bool bAnswerExpected, TExchangeResult& result)
{
    // Input is purged before the write, so that a late answer to an earlier try is not taken for
    // this one's.
    result.Call = !FPort.ClearCommError() ? "ClearCommError" : !FPort.PurgeComm() ? "PurgeComm" : "";
    if (*result.Call)
        return -1;
    uint32_t written = 0;
    if (!FPort.WriteFile(pFrame, FrameBytes, written)) {
        result.Call = "WriteFile";
        return -1;
    }
    if (written < FrameBytes) {
        // Later tries leave this flag set, so even an answered exchange can carry it.
        result.NotSending = true;
        return 0;
    }
    if (!bAnswerExpected)
        return 1;
    uint32_t got = 0;
    if (!FPort.ReadFile(pAnswer, FrameBytes, got)) {
        result.Call = "ReadFile";
        return -1;
    }
    return got == FrameBytes && FrameCrcOk(pAnswer) ? 1 : 0;
}

int TExchange::LineOnce(std::string_view sLine, uint8_t nAnswerBytes, uint8_t* pAnswer, int32_t& iAnswerChars,
                        TExchangeResult& result)
{
    iAnswerChars = 0;
    result.Call = !FPort.ClearCommError() ? "ClearCommError" : !FPort.PurgeComm() ? "PurgeComm" : "";
    if (*result.Call)
        return -1;
    uint32_t written = 0;
    const auto txCnt = static_cast<uint32_t>(sLine.size());
    if (!FPort.WriteFile(reinterpret_cast<const uint8_t*>(sLine.data()), txCnt, written)) {
        result.Call = "WriteFile";
        return -1;
    }
    if (written < txCnt) {
        result.NotSending = true;
        result.Call = "WriteFile <> txCnt";
        return -1;
    }
    if (nAnswerBytes == 0)
        return 1;
    // One data byte makes 13 characters, and pAnswer needs room for them all, not just for
    // nAnswerBytes.
    const int rxCnt = HexLineLength(nAnswerBytes);
    uint32_t got = 0;
    if (!FPort.ReadFile(pAnswer, static_cast<uint32_t>(rxCnt), got)) {
        result.Call = "ReadFile";
        return -1;
    }
    iAnswerChars = rxCnt;
    if (got < static_cast<uint32_t>(rxCnt))
        return 0;
    const char* text = reinterpret_cast<const char*>(pAnswer) + 1;
    uint8_t digit = 0;
    // HexTextChecksum counts a character that is no digit as 0, so the digits are tested first.
    for (int i = 0; i < rxCnt - 1; ++i)
        if (!HexDigitValue(text[i], digit))
            return 0;
    // The five pairs besides the data are count, two address bytes, type and checksum.
    return HexTextChecksum(text, nAnswerBytes + 5) == 0 ? 1 : 0;
}
