/*
 * Posting under the lock Attach takes means the target cannot be cleared between check and post.
 */
#include "ui/window/uQtSink.h"

#include <QCoreApplication>

void TQtSink::Post(uint32_t nCode, int32_t iValue)
{
    std::lock_guard<std::mutex> guard(FLock);
    if (FTarget)
        QCoreApplication::postEvent(FTarget, new TNotifyEvent(nCode, iValue));
}
