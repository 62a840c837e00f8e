/*
 * Runs one discovery pass as a NearbyDevicesService action and builds the set of fingerprints that
 * ageing must spare. The pass announces over multicast and scans subnets only when
 * discoveryMayUseNetwork allows it. It then ages the list using the discoveryKeepSet result and
 * lowers the scanning flag on every path, rethrowing the first error only after that.
 */
#include "provider/network/discovery.h"

#include "base/logging.h"
#include "provider/device_preferences_service.h"
#include "provider/network/discovery_sandbox.h"
#include "provider/network/multicast_service.h"
#include "provider/network/subnet_scan.h"
#include "provider/service_container.h"
#include "provider/settings_service.h"

#include <exception>

namespace tembrix {

// A QSet, so a fingerprint that is both manual and pinned appears once.
QSet<QString> discoveryKeepSet(const DevicePreferencesState &preferences)
{
    QSet<QString> keep;
    for (const ManualDeviceRecord &record : preferences.manualDevices.values())
        keep.insert(record.fingerprint);
    for (const QString &fingerprint : preferences.pinnedFingerprints.toList())
        keep.insert(fingerprint);
    return keep;
}

QCoro::Task<void> StartDiscoveryAction::defaultScan(ServiceContainer &container)
{
    co_await httpSubnetScan(container);
}

QCoro::Task<void> StartDiscoveryAction::run(ServiceContainer &container) const
{
    auto &nearby = container.get<NearbyDevicesService>();
    nearby.dispatch(RemoveLocalDeviceAction{container.get<SettingsService>().state().fingerprint});
    nearby.dispatch(SetScanningAction{true});

    // Holds the scan's error so ageing and the flag reset still run before it is rethrown.
    std::exception_ptr failure;
    try {
        if (discoveryMayUseNetwork()) {
            auto &multicast = container.get<MulticastService>();
            co_await multicast.startListener();
            multicast.sendAnnouncement();
            co_await scan(container);
        } else {
            Logger(QStringLiteral("MulticastService"))
                .warning(QStringLiteral("Discovery kept off the network: a test runs it only in a network namespace "
                                        "of its own (TEMBRIX_TEST_NETNS)"));
        }
    } catch (...) {
        failure = std::current_exception();
    }

    // Whatever happened above, the list is aged and the flag comes down.
    try {
        const QSet<QString> keep = discoveryKeepSet(container.get<DevicePreferencesService>().state());
        nearby.dispatch(RemoveStaleDevicesAction{kMaxAgeMs, keep, clock});
    } catch (...) {
        // An error from the scan outranks one from ageing: only the first error is kept and
        // rethrown.
        if (!failure)
            failure = std::current_exception();
    }
    // Outside both try blocks, so the flag comes down even when ageing itself failed.
    nearby.dispatch(SetScanningAction{false});
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tembrix
