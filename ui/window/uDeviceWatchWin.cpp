/*
 * Listens to the application's native messages and hands each WM_DEVICECHANGE, decoded, to the
 * handler; the filter is installed and removed with the watch, so Qt holds no pointer to a freed
 * one.
 */
#include "uDeviceWatch.h"
#include "uPlatformWin.h"

#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

struct TDeviceWatch::TImpl : QAbstractNativeEventFilter {
    THandler Handler;
    bool nativeEventFilter(const QByteArray&, void* pMessage, qintptr*) override
    {
        const MSG* msg = static_cast<const MSG*>(pMessage);
        if (msg->message == WM_DEVICECHANGE) {
            TDevBroadcastHdr header;
            Handler(DecodeDeviceChange(msg->wParam, reinterpret_cast<const void*>(msg->lParam), header));
        }
        // False lets Qt go on with the message; the filter only listens.
        return false;
    }
};

TDeviceWatch::TDeviceWatch(QObject* pParent, THandler handler) : QObject(pParent), FImpl(std::make_unique<TImpl>())
{
    FImpl->Handler = std::move(handler);
    QCoreApplication::instance()->installNativeEventFilter(FImpl.get());
}

TDeviceWatch::~TDeviceWatch()
{
    QCoreApplication::instance()->removeNativeEventFilter(FImpl.get());
}
