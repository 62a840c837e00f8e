/*
 * Reducers for the nearby-devices record, keyed by fingerprint. Each builds a new state from the
 * old one, and NearbyDevicesService::dispatch swaps that state in and signals.
 */
#include "provider/network/nearby_devices_service.h"

namespace tembrix {

NearbyDevicesState RegisterDeviceAction::reduce(const NearbyDevicesState &state) const
{
    if (device.fingerprint == ownFingerprint)
        return state;
    DeviceMap devices = state.devices;
    // Eviction happens only when a new fingerprint arrives at the cap, so refreshing a known peer
    // never evicts. At 1000 entries, a new peer removes the one with the smallest lastSeen.
    if (!devices.contains(device.fingerprint) && devices.size() >= kMaxDevices) {
        const Device *oldest = nullptr;
        for (const auto &[fingerprint, known] : devices)
            if (!oldest || known.lastSeen < oldest->lastSeen)
                oldest = &known;
        // Copied first because oldest points into the very entry being removed.
        devices.remove(QString(oldest->fingerprint));
    }
    devices.insert(device.fingerprint, device.copyWith(clock()));
    return state.copyWith(std::move(devices));
}

NearbyDevicesState RemoveLocalDeviceAction::reduce(const NearbyDevicesState &state) const
{
    // Returns the state unchanged when the fingerprint is absent, skipping a copy of the map;
    // dispatch still signals.
    if (!state.devices.contains(fingerprint))
        return state;
    DeviceMap devices = state.devices;
    devices.remove(fingerprint);
    return state.copyWith(std::move(devices));
}

NearbyDevicesState RemoveStaleDevicesAction::reduce(const NearbyDevicesState &state) const
{
    const qint64 now = clock();
    DeviceMap devices;
    for (const auto &[fingerprint, device] : state.devices)
        if (keepFingerprints.contains(fingerprint) || now - device.lastSeen <= maxAgeMs)
            devices.insert(fingerprint, device);
    return state.copyWith(std::move(devices));
}

NearbyDevicesState SetScanningAction::reduce(const NearbyDevicesState &state) const
{
    return state.copyWith(std::nullopt, scanning);
}

NearbyDevicesState ClearDevicesAction::reduce(const NearbyDevicesState &) const
{
    return {};
}

std::unique_ptr<NearbyDevicesService> NearbyDevicesService::create(ServiceContainer &)
{
    return std::make_unique<NearbyDevicesService>();
}

} // namespace tembrix
