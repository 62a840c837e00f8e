#pragma once

#include "model/device.h"
#include "model/ordered_map.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace tembrix {

// Fingerprint → peer, in the order peers were first seen.
using DeviceMap = OrderedMap<Device>;

// The peers this device currently knows, and whether a discovery run is in progress.
struct NearbyDevicesState
{
    DeviceMap devices;
    bool scanning = false;

    NearbyDevicesState copyWith(std::optional<DeviceMap> newDevices = std::nullopt,
                                std::optional<bool> newScanning = std::nullopt) const
    {
        NearbyDevicesState s = *this;
        if (newDevices)
            s.devices = std::move(*newDevices);
        if (newScanning)
            s.scanning = *newScanning;
        return s;
    }

    // The peers sorted by lower-cased alias, compared by character code.
    std::vector<Device> deviceList() const
    {
        std::vector<Device> list = devices.values();
        std::stable_sort(list.begin(), list.end(),
                         [](const Device &a, const Device &b) { return a.alias.toLower() < b.alias.toLower(); });
        return list;
    }

    // `deviceList` without the peer with the given fingerprint (this device's own).
    std::vector<Device> deviceListExcluding(const QString &fingerprint) const
    {
        std::vector<Device> list = deviceList();
        std::erase_if(list, [&](const Device &d) { return d.fingerprint == fingerprint; });
        return list;
    }
};

} // namespace tembrix
