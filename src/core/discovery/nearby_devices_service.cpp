#include "discovery/nearby_devices_service.h"

#include "base/errors.h"
#include "store/device_preferences_service.h"

namespace tembrix {
namespace {

// Where a send to the peer goes.
bool sameEndpoint(const Device &a, const Device &b)
{
    return a.ip == b.ip && a.port == b.port && a.https == b.https;
}

// A peer that was reset (or reinstalled) comes back under a new fingerprint at the address and
// port of its old entry; nothing else can listen there now, so the old entry is a ghost. The
// user's own devices stay, and so does an entry a claim could not move.
std::vector<QString> ghostsAt(const NearbyDevicesState &state, const Device &device, DeviceClaim claim)
{
    std::vector<QString> ghosts;
    // Without a real address two peers cannot be told to share one.
    if (device.ip.isEmpty() || device.ip == QLatin1String("unknown"))
        return ghosts;
    for (const auto &[fingerprint, other] : state.devices) {
        if (fingerprint == device.fingerprint || other.ip != device.ip || other.port != device.port)
            continue;
        if (state.guarded.contains(fingerprint))
            continue;
        if (state.certified.contains(fingerprint) && claim != DeviceClaim::certified)
            continue;
        ghosts.push_back(fingerprint);
    }
    return ghosts;
}

QSet<QString> guardedOf(const DevicePreferencesState &preferences)
{
    QSet<QString> guarded;
    for (const QString &fingerprint : preferences.trustedFingerprints.toList())
        guarded.insert(fingerprint);
    for (const QString &fingerprint : preferences.pinnedFingerprints.toList())
        guarded.insert(fingerprint);
    for (const ManualDeviceRecord &record : preferences.manualDevices.values())
        guarded.insert(record.fingerprint);
    return guarded;
}

} // namespace

NearbyDevicesState RegisterDeviceAction::reduce(NearbyDevicesState state) const
{
    if (device.fingerprint == ownFingerprint)
        return state;
    const Device *found = state.devices.find(device.fingerprint);
    const bool known = found != nullptr;
    const bool moves = known && !sameEndpoint(*found, device);
    if (moves) {
        const bool certifiedEntry = state.certified.contains(device.fingerprint);
        const bool guardedEntry = state.guarded.contains(device.fingerprint);
        if ((certifiedEntry && claim != DeviceClaim::certified) || (guardedEntry && claim == DeviceClaim::unconfirmed))
            return state;
    }

    // Edited in place: the service hands its record over, so a registration costs no copy of a
    // list of a thousand.
    for (const QString &ghost : ghostsAt(state, device, claim)) {
        state.devices.remove(ghost);
        state.certified.remove(ghost);
    }
    if (!known && state.devices.size() >= kMaxDevices) {
        const Device *oldest = nullptr;
        for (const auto &[fingerprint, candidate] : state.devices)
            if (!state.guarded.contains(fingerprint) && (!oldest || candidate.lastSeen < oldest->lastSeen))
                oldest = &candidate;
        // A list full of the user's own devices still takes another of them, never a stranger.
        if (!oldest && !state.guarded.contains(device.fingerprint))
            return state;
        if (oldest) {
            const QString evicted = oldest->fingerprint;
            state.devices.remove(evicted);
            state.certified.remove(evicted);
        }
    }
    state.devices.insert(device.fingerprint, device.copyWith(clock()));
    if (claim == DeviceClaim::certified)
        state.certified.insert(device.fingerprint);
    else if (moves || !known)
        state.certified.remove(device.fingerprint);
    return state;
}

NearbyDevicesState SetGuardedDevicesAction::reduce(const NearbyDevicesState &state) const
{
    NearbyDevicesState next = state;
    next.guarded = fingerprints;
    return next;
}

NearbyDevicesState RemoveLocalDeviceAction::reduce(const NearbyDevicesState &state) const
{
    if (!state.devices.contains(fingerprint))
        return state;
    NearbyDevicesState next = state;
    next.devices.remove(fingerprint);
    next.certified.remove(fingerprint);
    return next;
}

NearbyDevicesState RemoveStaleDevicesAction::reduce(const NearbyDevicesState &state) const
{
    const qint64 now = clock();
    NearbyDevicesState next = state;
    next.devices = {};
    next.certified.clear();
    for (const auto &[fingerprint, device] : state.devices)
        if (keepFingerprints.contains(fingerprint) || now - device.lastSeen <= maxAgeMs) {
            next.devices.insert(fingerprint, device);
            if (state.certified.contains(fingerprint))
                next.certified.insert(fingerprint);
        }
    return next;
}

NearbyDevicesState SetScanningAction::reduce(const NearbyDevicesState &state) const
{
    return state.copyWith(std::nullopt, scanning);
}

NearbyDevicesState ClearDevicesAction::reduce(const NearbyDevicesState &state) const
{
    NearbyDevicesState next;
    next.guarded = state.guarded;
    return next;
}

void NearbyDevicesService::followPreferences(DevicePreferencesService &preferences)
{
    dispatch(SetGuardedDevicesAction{guardedOf(preferences.state())});
    connect(&preferences, &DevicePreferencesService::stateChanged, this, [this, &preferences] {
        QSet<QString> guarded = guardedOf(preferences.state());
        if (guarded != m_state.guarded)
            dispatch(SetGuardedDevicesAction{std::move(guarded)});
    });
}

} // namespace tembrix
