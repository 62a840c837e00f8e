#pragma once

#include "model/device_type.h"

#include <QHashFunctions>
#include <QString>
#include <functional>
#include <optional>

namespace tembrix {

// Milliseconds since the Unix epoch on the local wall clock.
qint64 currentTimeMillis();

// One peer as every discovery path reports it. Peers are told apart by their certificate
// fingerprint only: the same device seen at a new address or under a new name is the same peer.
struct Device
{
    QString ip;
    int port = 0;
    QString fingerprint;
    QString alias;
    QString version = QStringLiteral("2.1");
    bool https = false;
    std::optional<QString> deviceModel;
    DeviceType deviceType = DeviceType::desktop;
    bool download = false;
    qint64 lastSeen = 0;

    // "<scheme>://<ip>:<port>", the address inserted as stored, no trailing slash.
    QString baseUrl() const;

    // The only change ever made to a peer record: a new sighting time.
    Device copyWith(qint64 newLastSeen) const;

    // True when every field, not only the identity, is the same.
    bool sameFields(const Device &other) const;

    bool operator==(const Device &other) const { return fingerprint == other.fingerprint; }
};

inline size_t qHash(const Device &device, size_t seed = 0)
{
    return qHash(device.fingerprint, seed);
}

} // namespace tembrix

template <> struct std::hash<tembrix::Device>
{
    size_t operator()(const tembrix::Device &device) const noexcept { return qHash(device.fingerprint); }
};
