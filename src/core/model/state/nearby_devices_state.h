#pragma once

#include "model/device.h"
#include "model/ordered_map.h"

#include <QSet>
#include <QString>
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
    // Peers whose entry was last confirmed by their certificate: its fingerprint was the
    // one registered (a register over TLS with that client certificate, an answer over HTTPS
    // pinned or checked). Only another such confirmation moves them to another address, port
    // or scheme.
    QSet<QString> certified;
    // The user's trusted, pinned and manual devices, as the preferences hold them: a claim
    // anyone could send does not move them either, and the bound on the list never drops them.
    QSet<QString> guarded;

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
