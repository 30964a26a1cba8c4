#include "ui/window/uDeviceWatch.h"

#include <libudev.h>
#include <QSocketNotifier>
#include <cstring>

struct TDeviceWatch::TImpl {
    udev* Udev = nullptr;
    udev_monitor* Monitor = nullptr;
    QSocketNotifier* Notifier = nullptr;
    THandler Handler;

    ~TImpl()
    {
        if (Monitor)
            udev_monitor_unref(Monitor);
        if (Udev)
            udev_unref(Udev);
    }

    // A tty that is added or removed becomes the arrival or removal of a
    // port; every other change is a "nodes changed" event, which the
    // filter lets pass without a look at any header.
    void Receive()
    {
        udev_device* device = udev_monitor_receive_device(Monitor);
        if (!device)
            return;
        const char* action = udev_device_get_action(device);
        TDevBroadcastHdr header;
        header.DeviceType = DBT_DEVTYP_PORT_;
        TDeviceEvent event;
        if (action && std::strcmp(action, "add") == 0) {
            event = {DBT_DEVICEARRIVAL_, &header};
        } else if (action && std::strcmp(action, "remove") == 0) {
            event = {DBT_DEVICEREMOVECOMPLETE_, &header};
        } else {
            event = {DBT_DEVNODES_CHANGED_, nullptr};
        }
        udev_device_unref(device);
        Handler(event);
    }
};

TDeviceWatch::TDeviceWatch(QObject* pParent, THandler handler) : QObject(pParent), FImpl(std::make_unique<TImpl>())
{
    FImpl->Handler = std::move(handler);
    FImpl->Udev = udev_new();
    if (!FImpl->Udev)
        return;
    FImpl->Monitor = udev_monitor_new_from_netlink(FImpl->Udev, "udev");
    if (!FImpl->Monitor)
        return;
    udev_monitor_filter_add_match_subsystem_devtype(FImpl->Monitor, "tty", nullptr);
    if (udev_monitor_enable_receiving(FImpl->Monitor) != 0)
        return;
    // Without udev (a container, a build machine) the port list is simply not refreshed.
    FImpl->Notifier = new QSocketNotifier(udev_monitor_get_fd(FImpl->Monitor), QSocketNotifier::Read, this);
    connect(FImpl->Notifier, &QSocketNotifier::activated, this, [this] { FImpl->Receive(); });
}

TDeviceWatch::~TDeviceWatch() = default;
