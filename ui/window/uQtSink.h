// The notification channel of the window: each pair becomes an event posted
// to the main window, handled on its thread in posting order. Posting never
// blocks the worker beyond queueing the event.
#pragma once

#include "run/session/uSession.h"

#include <QEvent>
#include <QObject>
#include <mutex>

class TNotifyEvent : public QEvent
{
public:
    static QEvent::Type EventType()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    TNotifyEvent(uint32_t nCode, int32_t iValue) : QEvent(EventType()), Code(nCode), Value(iValue) {}
    uint32_t Code;
    int32_t Value;
};

class TQtSink : public TNotifySink
{
public:
    void Attach(QObject* pTarget)
    {
        std::lock_guard<std::mutex> guard(FLock);
        FTarget = pTarget;
    }
    // After this no pair reaches the window; a worker that outlives it posts into the void.
    void Detach() { Attach(nullptr); }
    void Post(uint32_t nCode, int32_t iValue) override;

private:
    std::mutex FLock;
    QObject* FTarget = nullptr;
};
