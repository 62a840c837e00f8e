#pragma once

#include "model/state/nearby_devices_state.h"

#include <QObject>
#include <QSet>
#include <concepts>
#include <functional>
#include <memory>
#include <utility>

namespace tembrix {

class DevicePreferencesService;

// Milliseconds since the Unix epoch; actions that look at the time take one so tests can fix it.
using MillisClock = std::function<qint64()>;

// How far a registration shows that it comes from the device whose fingerprint it names.
enum class DeviceClaim {
    // Anyone on the network could have sent it: a multicast datagram, a register or an answer
    // over plain HTTP.
    unconfirmed,
    // The user named this address (typed, from a pairing link, a remembered device) and the
    // device there answered, without a certificate to show for it.
    userChosen,
    // The peer's certificate had the fingerprint: over TLS, checked or pinned.
    certified,
};

// Adds or refreshes a peer, stamped with the current time. This device's own fingerprint is
// ignored whatever path brought it.
//
// Sends go to the address, port and scheme of the entry, so a claim does not move a peer that
// was confirmed more firmly: a certified entry moves only on another certified claim, and a
// guarded one (trusted, pinned, manual) not on an unconfirmed claim. Such a claim is ignored
// whole, its sighting too; one at the same address, port and scheme refreshes the entry as any.
// Otherwise an existing entry is replaced whole, keeping its place.
//
// Another fingerprint at the same address and port is the same device after a reset: its old
// entry goes, unless it is one of the user's devices (trusted, pinned, manual) or certified
// while this claim is not.
//
// The list holds at most kMaxDevices peers: a new one then takes the place of the unguarded one
// seen longest ago, so a flood of made-up peers cannot grow memory or push out the user's own
// devices.
struct RegisterDeviceAction
{
    static constexpr qsizetype kMaxDevices = 1000;

    Device device;
    QString ownFingerprint;
    MillisClock clock = currentTimeMillis;
    DeviceClaim claim = DeviceClaim::unconfirmed;

    // Takes the record by value: the service moves its own in, and a flood of registrations
    // then edits one list instead of copying a thousand peers each time.
    NearbyDevicesState reduce(NearbyDevicesState state) const;
};

// Mirrors the fingerprints of the user's trusted, pinned and manual devices into the record.
struct SetGuardedDevicesAction
{
    QSet<QString> fingerprints;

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

// Back to the initial state: no peers, not scanning. The guarded set stays: it mirrors the
// preferences, which change on their own.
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
    NearbyDevicesService() = default;

    const NearbyDevicesState &state() const { return m_state; }
    std::vector<Device> deviceList() const { return m_state.deviceList(); }
    std::vector<Device> deviceListExcluding(const QString &fingerprint) const
    {
        return m_state.deviceListExcluding(fingerprint);
    }

    template <NearbyDevicesAction A> void dispatch(const A &action)
    {
        m_state = action.reduce(std::move(m_state));
        Q_EMIT stateChanged();
    }

    // Keeps the guarded set equal to the preferences' trusted, pinned and manual devices.
    void followPreferences(DevicePreferencesService &preferences);

Q_SIGNALS:
    void stateChanged();

private:
    NearbyDevicesState m_state;
};

} // namespace tembrix
