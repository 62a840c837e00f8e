#pragma once

#include "model/device_preferences.h"
#include "provider/network/nearby_devices_service.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <functional>

namespace tembrix {

class ServiceContainer;

// One discovery run, dispatched through the container: drops this device from the nearby list,
// raises the scanning flag, makes sure the multicast listener is up, announces, scans the local
// subnets, and then, whether that worked or not, ages out peers not seen for 30 seconds (manual
// and pinned devices stay) and lowers the flag. A failure of the scan comes out of the dispatch
// after that clean-up.
struct StartDiscoveryAction
{
    static constexpr qint64 kMaxAgeMs = 30000;

    using Step = std::function<QCoro::Task<void>(ServiceContainer &)>;

    // The subnet scan; tests put a fake in its place.
    Step scan = defaultScan;
    MillisClock clock = currentTimeMillis;

    QCoro::Task<void> run(ServiceContainer &container) const;

    static QCoro::Task<void> defaultScan(ServiceContainer &container);
};

// What survives ageing whatever its age: every manual device and every pinned one. Trust alone
// keeps nothing.
QSet<QString> discoveryKeepSet(const DevicePreferencesState &preferences);

} // namespace tembrix
