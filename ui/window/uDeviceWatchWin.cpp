#include "uDeviceWatch.h"

#include <dbt.h>
#include <windows.h>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

struct TDeviceWatch::TImpl : QAbstractNativeEventFilter {
    THandler Handler;
    bool nativeEventFilter(const QByteArray&, void* pMessage, qintptr*) override
    {
        const MSG* msg = static_cast<const MSG*>(pMessage);
        if (msg->message == WM_DEVICECHANGE) {
            TDeviceEvent event;
            event.Code = static_cast<uint32_t>(msg->wParam);
            TDevBroadcastHdr header;
            if ((event.Code == DBT_DEVICEARRIVAL || event.Code == DBT_DEVICEREMOVECOMPLETE) && msg->lParam) {
                header.DeviceType = reinterpret_cast<const DEV_BROADCAST_HDR*>(msg->lParam)->dbch_devicetype;
                event.Header = &header;
            }
            Handler(event);
        }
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
