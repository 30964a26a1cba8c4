// Serial ports that come and go, delivered as device-change events on the
// window's thread: a udev monitor of the tty subsystem on Linux,
// WM_DEVICECHANGE on Windows.
#pragma once

#include "run/platform/uPlatform.h"

#include <QObject>
#include <functional>
#include <memory>

class TDeviceWatch : public QObject
{
    Q_OBJECT
public:
    using THandler = std::function<void(const TDeviceEvent&)>;
    TDeviceWatch(QObject* pParent, THandler handler);
    ~TDeviceWatch() override;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
