#include "uPlatform.h"

#include <QSettings>

// On Windows QSettings reads HKCU\Software\Veloran\Kvt, the registry value
// itself; on Linux the per-user file ~/.config/Veloran/Kvt.conf.
bool IsInternalMode()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Veloran", "Kvt");
    bool ok = false;
    int value = settings.value("intern").toInt(&ok);
    return ok && value == InternalModeValue;
}
