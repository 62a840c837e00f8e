/*
 * Runs one discovery pass and decides which devices are exempt from ageing. The pass holds back
 * any failure so that its clean-up always happens. Whether the network is used at all is decided
 * by the sandbox check. The scan step can be swapped out through RunOptions, and the clock used
 * for ageing can be injected as well.
 */
#include "discovery/discovery.h"

#include "base/logging.h"
#include "discovery/discovery_sandbox.h"
#include "discovery/local_device_info_service.h"
#include "discovery/multicast_service.h"
#include "store/device_preferences_service.h"
#include "store/settings_service.h"

#include <exception>

namespace tembrix {

QSet<QString> discoveryKeepSet(const DevicePreferencesState &preferences)
{
    // Manual devices and pinned fingerprints are joined into one set, so a fingerprint present in
    // both appears once.
    QSet<QString> keep;
    for (const ManualDeviceRecord &record : preferences.manualDevices.values())
        keep.insert(record.fingerprint);
    for (const QString &fingerprint : preferences.pinnedFingerprints.toList())
        keep.insert(fingerprint);
    return keep;
}

Discovery::Discovery(SettingsService &settings, SecurityService &security, DevicePreferencesService &preferences,
                     LocalIpService &localIps, LocalDeviceInfoService &localDeviceInfo, NearbyDevicesService &nearby,
                     MulticastService &multicast)
    : m_settings(settings)
    , m_security(security)
    , m_preferences(preferences)
    , m_localIps(localIps)
    , m_localDeviceInfo(localDeviceInfo)
    , m_nearby(nearby)
    , m_multicast(multicast)
{}

RegisterDto Discovery::localPayload()
{
    return m_localDeviceInfo.registerDto();
}

QCoro::Task<void> Discovery::run()
{
    co_await run(RunOptions{});
}

QCoro::Task<void> Discovery::run(RunOptions options)
{
    auto &nearby = m_nearby;
    nearby.dispatch(RemoveLocalDeviceAction{m_settings.state().fingerprint});
    nearby.dispatch(SetScanningAction{true});

    // Holds the first exception so that ageing and lowering the flag still run. If the scan has
    // already failed, a later failure from ageing is dropped.
    std::exception_ptr failure;
    try {
        if (discoveryMayUseNetwork()) {
            co_await m_multicast.startListener();
            m_multicast.sendAnnouncement();
            // An injected scan step replaces scanSubnets entirely; an empty step falls back to the
            // real scan.
            if (options.scan)
                co_await options.scan();
            else
                co_await scanSubnets();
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
        const QSet<QString> keep = discoveryKeepSet(m_preferences.state());
        // Ages against options.clock: an entry not seen within kMaxAgeMs (30000 ms) of that time
        // is removed unless its fingerprint is in keep.
        nearby.dispatch(RemoveStaleDevicesAction{kMaxAgeMs, keep, options.clock});
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    // The flag is lowered before any stored failure is rethrown, so it is not left raised by a
    // failed scan.
    nearby.dispatch(SetScanningAction{false});
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tembrix
