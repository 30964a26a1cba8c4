// One exchange with the logger over an open port: an 8-byte frame or an
// Intel HEX line sent, its answer read and checked, up to five tries with a
// pause between them. What went wrong comes back as a value; the worker
// decides what it means for its run.
#pragma once

#include "link/uCancel.h"
#include "link/uClock.h"
#include "link/uSerialPort.h"

#include <cstdint>
#include <string_view>

constexpr int AttemptCount = 5;
constexpr int RetryPauseMs = 100;

enum class TExchangeEnd {
    Answered,    // sent, and the answer (if one was asked for) came whole and checked
    NoAnswer,    // five tries without a good answer
    PortFailed,  // a port call failed; Call names it
    Cancelled,   // the run was cancelled before a try
};

struct TExchangeResult {
    TExchangeEnd End = TExchangeEnd::Answered;
    const char* Call = "";    // the failed port call, for PortFailed
    int Attempts = 0;         // tries begun
    bool NotSending = false;  // a write stayed short: the adapter is not sending
    explicit operator bool() const { return End == TExchangeEnd::Answered; }
};

class TExchange
{
public:
    TExchange(TSerialPort& port, TClock& clock, const TCancelToken& cancel)
        : FPort(port), FClock(clock), FCancel(cancel)
    {
    }

    // pFrame's 8 bytes out; with bAnswerExpected, 8 bytes into pAnswer with
    // a right CRC. A short write counts as a failed try.
    TExchangeResult Frame(const uint8_t* pFrame, uint8_t* pAnswer, bool bAnswerExpected);
    // sLine out; with nAnswerBytes, the answer record of that many data
    // bytes into pAnswer (iAnswerChars its length once read whole), hex
    // digits and checksum right. A short write ends the exchange as a port
    // failure: a line cut off would reach the logger as garbage.
    TExchangeResult Line(std::string_view sLine, uint8_t nAnswerBytes, uint8_t* pAnswer, int32_t& iAnswerChars);

    // One try of each, without the cancel test and the pause: 1 answered, 0
    // no good answer, -1 the port failed (result's Call set).
    int FrameOnce(const uint8_t* pFrame, uint8_t* pAnswer, bool bAnswerExpected, TExchangeResult& result);
    int LineOnce(std::string_view sLine, uint8_t nAnswerBytes, uint8_t* pAnswer, int32_t& iAnswerChars,
                 TExchangeResult& result);

private:
    template <typename TTry>
    TExchangeResult Tries(TTry once);

    TSerialPort& FPort;
    TClock& FClock;
    const TCancelToken& FCancel;
};
