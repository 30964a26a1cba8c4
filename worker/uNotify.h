// Notification and error codes of a run, and the channel from the worker to
// whoever shows the run (window, command line, tests).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>

enum TNotification : uint32_t {
    ntDone = 0,
    ntProgress = 1,
    ntError = 10,
    ntProgramErrorLine = 11,
    ntConversionErrorLine = 12,
    ntCommRetry = 13,
    ntSdTx = 14,
    ntSdRx = 15,
    ntClass = 20,
    ntBlVersion = 21,
    ntPlatform = 22,
    ntPrint = 23,
    ntInfo = 24,
    ntUpdateClass = 25,
    ntUpdate = 26,
    ntCheck = 27,
    ntUpdateInfo = 28,
    ntFormat = 31,
    ntSerial = 32,
    ntVectorTable = 40,
};

enum TErrorCode : int32_t {
    erPortNotReady = 10,
    erPortIo = 11,
    erCancelled = 20,
    erNoAnswer = 30,
    erNoUpdate = 40,
    erLoggerNotReady = 41,
    erLastLine = 42,
    erConversion = 43,
    erProgramming = 44,
    erUpdateFailed = 45,
    erInvalidAnswer = 46,
    erNoMatchingImage = 47,
    erSdAnswer = 48,
    erFormatFailed = 60,
    erInfoOnly = 70,
    erInvalidSn = 71,
    // Ends of runs that switch nothing: the application answered with a
    // version at or above the newest the run could write (--skip-current),
    // and an inventory's question was answered.
    erCurrent = 72,
    erIdentified = 73,
};

// "ntDone", "erPortIo", ... ; an unknown code gives its number in brackets.
std::string NotificationName(uint32_t nCode);
std::string ErrorName(int32_t iCode);

// Everything said of one error code, in one row: a new code is added here
// and nowhere else. Text is the run's final message (nullptr: the run's end
// says it in its own way; erPortNotReady's names the port in place of %s),
// shown in the report, the status line and the notice as the flags say.
// Words are the history's result after "failed: " (nullptr: the history
// says it in its own way). EndsWellWhenAsked: the normal end of a run that
// asked for it (--info-only, --skip-current, --inventory), exit 0; every
// other code is the run's exit status.
struct TErrorInfo {
    int32_t Code;
    const char* Name;
    const char* Text;
    const char* Words;
    bool Report;
    bool Status;
    bool Notice;
    bool EndsWellWhenAsked;
};
std::span<const TErrorInfo> ErrorTable();
// The row of iCode; nullptr for a code that is not in the table.
const TErrorInfo* FindError(int32_t iCode);

// True for the three codes that end a run.
inline bool IsFinalNotification(uint32_t nCode)
{
    return nCode == ntDone || nCode == ntError || nCode == ntCommRetry;
}

struct TNotifyPair {
    uint32_t Code;
    int32_t Value;
    bool operator==(const TNotifyPair&) const = default;
};

// Where a worker posts. Post must never block the worker for longer than it
// takes to queue the pair, and must keep the posting order.
class TNotifySink
{
public:
    virtual ~TNotifySink() = default;
    virtual void Post(uint32_t nCode, int32_t iValue) = 0;
};

// Items for a thread that takes them one at a time, in the order they came.
template <class T>
class TBlockingQueue
{
public:
    void Push(T item)
    {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FItems.push_back(std::move(item));
        }
        FArrived.notify_one();
    }
    // Waits at most iTimeoutMs for the next item; empty on time-out.
    std::optional<T> Take(int iTimeoutMs)
    {
        std::unique_lock<std::mutex> guard(FLock);
        if (!FArrived.wait_for(guard, std::chrono::milliseconds(iTimeoutMs), [this] { return !FItems.empty(); }))
            return std::nullopt;
        T item = std::move(FItems.front());
        FItems.pop_front();
        return item;
    }

private:
    std::mutex FLock;
    std::condition_variable FArrived;
    std::deque<T> FItems;
};

// A sink that queues pairs for a thread that takes them one at a time.
class TNotifyQueue : public TNotifySink
{
public:
    void Post(uint32_t nCode, int32_t iValue) override { FPairs.Push({nCode, iValue}); }
    // Waits at most iTimeoutMs for the next pair; empty on time-out.
    std::optional<TNotifyPair> Take(int iTimeoutMs) { return FPairs.Take(iTimeoutMs); }

private:
    TBlockingQueue<TNotifyPair> FPairs;
};
