#pragma once

#include "model/state/nearby_devices_state.h"

#include <QObject>
#include <QSet>
#include <concepts>
#include <functional>
#include <memory>

namespace tembrix {

class ServiceContainer;

// Milliseconds since the Unix epoch; actions that look at the time take one so tests can fix it.
using MillisClock = std::function<qint64()>;

// Adds or refreshes a peer, stamped with the current time. This device's own fingerprint is
// ignored whatever path brought it. The list holds at most kMaxDevices peers: a new one then
// takes the place of the one seen longest ago, so a flood of made-up peers cannot grow memory.
struct RegisterDeviceAction
{
    static constexpr qsizetype kMaxDevices = 1000;

    Device device;
    QString ownFingerprint;
    MillisClock clock = currentTimeMillis;

    NearbyDevicesState reduce(const NearbyDevicesState &state) const;
};

// Drops this device's own entry, should one have slipped in.
struct RemoveLocalDeviceAction
{
    QString fingerprint;

    NearbyDevicesState reduce(const NearbyDevicesState &state) const;
};

// Drops peers not seen for more than `maxAgeMs`, except those in `keepFingerprints`.
struct RemoveStaleDevicesAction
{
    qint64 maxAgeMs = 30000;
    QSet<QString> keepFingerprints;
    MillisClock clock = currentTimeMillis;

    NearbyDevicesState reduce(const NearbyDevicesState &state) const;
};

struct SetScanningAction
{
    bool scanning = false;

    NearbyDevicesState reduce(const NearbyDevicesState &state) const;
};

// Back to the initial state: no peers, not scanning.
struct ClearDevicesAction
{
    NearbyDevicesState reduce(const NearbyDevicesState &state) const;
};

template <class A>
concept NearbyDevicesAction = requires(const A &action, const NearbyDevicesState &state)
{
    {
        action.reduce(state)
        } -> std::same_as<NearbyDevicesState>;
};

// Holds the nearby-devices record. It changes only through the actions above: each action
// computes the next record from the current one, which then replaces it whole.
class NearbyDevicesService : public QObject
{
    Q_OBJECT
public:
    static std::unique_ptr<NearbyDevicesService> create(ServiceContainer &);
    NearbyDevicesService() = default;

    const NearbyDevicesState &state() const { return m_state; }
    std::vector<Device> deviceList() const { return m_state.deviceList(); }
    std::vector<Device> deviceListExcluding(const QString &fingerprint) const
    {
        return m_state.deviceListExcluding(fingerprint);
    }

    template <NearbyDevicesAction A> void dispatch(const A &action)
    {
        m_state = action.reduce(m_state);
        Q_EMIT stateChanged();
    }

Q_SIGNALS:
    void stateChanged();

private:
    NearbyDevicesState m_state;
};

} // namespace tembrix
