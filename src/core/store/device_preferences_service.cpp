/*
 * Holds the user's trusted, pinned and manually added devices, loaded once from the store with
 * recovery from an undecodable manual-device list. Each setter copies the current record, changes
 * the copy and passes it to update, which swaps it in, emits stateChanged and then saves it.
 * sortDevices orders a device list for display, pinned devices first.
 */
#include "store/device_preferences_service.h"

#include "base/logging.h"
#include "store/persistence_service.h"

#include <algorithm>

namespace tembrix {
namespace {

// After a DecodeError the manual-device value is set aside and loading runs again, so only a
// second failure yields empty preferences.
DevicePreferencesState loadOrRecover(PersistenceService &persistence)
{
    try {
        return persistence.loadDevicePreferences();
    } catch (const DecodeError &e) {
        // Only the manual-device list is JSON; the fingerprint lists cannot fail to decode, so
        // they survive once the broken list is out of the way.
        const QString backup = persistence.setAsideUndecodable(keys::manualDevices);
        Logger(QStringLiteral("Init"))
            .warning(QStringLiteral("Stored manual devices could not be read (%1); kept them under %2 and started "
                                    "without manual devices")
                         .arg(e.message(), backup));
    }
    try {
        return persistence.loadDevicePreferences();
    } catch (const DecodeError &) {
        // A second failure drops trust and pins as well.
        return {};
    }
}

} // namespace

std::unique_ptr<DevicePreferencesService> DevicePreferencesService::load(PersistenceService &persistence)
{
    return std::make_unique<DevicePreferencesService>(persistence, loadOrRecover(persistence));
}

DevicePreferencesService::DevicePreferencesService(PersistenceService &persistence, DevicePreferencesState initial)
    : m_persistence(persistence)
    , m_state(std::move(initial))
{}

// Listeners are notified before the save, so they see the new record even if writing it raises.
void DevicePreferencesService::update(DevicePreferencesState next)
{
    m_state = std::move(next);
    Q_EMIT stateChanged();
    m_persistence.saveDevicePreferences(m_state);
}

void DevicePreferencesService::setTrusted(const QString &fingerprint, bool trusted)
{
    // Inserting a fingerprint already there or removing an absent one still notifies and saves.
    DevicePreferencesState next = m_state;
    if (trusted)
        next.trustedFingerprints.insert(fingerprint);
    else
        next.trustedFingerprints.remove(fingerprint);
    update(std::move(next));
}

void DevicePreferencesService::toggleTrusted(const QString &fingerprint)
{
    // Reads the current flag through isTrusted, so toggling twice restores the first state.
    setTrusted(fingerprint, !isTrusted(fingerprint));
}

void DevicePreferencesService::setPinned(const QString &fingerprint, bool pinned)
{
    DevicePreferencesState next = m_state;
    if (pinned)
        next.pinnedFingerprints.insert(fingerprint);
    else
        next.pinnedFingerprints.remove(fingerprint);
    update(std::move(next));
}

void DevicePreferencesService::togglePinned(const QString &fingerprint)
{
    setPinned(fingerprint, !isPinned(fingerprint));
}

void DevicePreferencesService::saveManualDevice(const Device &device)
{
    DevicePreferencesState next = m_state;
    next.manualDevices.insert({device.fingerprint, device.ip, device.port, device.alias, device.https});
    update(std::move(next));
}

void DevicePreferencesService::reset()
{
    // Goes through update, so the empty record is saved as well as announced.
    update({});
}

std::vector<Device> sortDevices(std::vector<Device> devices, const OrderedStringSet &pinnedFingerprints)
{
    // Pinned sorts before unpinned; otherwise the lower-cased aliases are compared. For example,
    // unpinned "bob" and "Alice" compare as "alice" < "bob", so Alice comes first.
    std::stable_sort(devices.begin(), devices.end(), [&](const Device &a, const Device &b) {
        const bool aPinned = pinnedFingerprints.contains(a.fingerprint);
        const bool bPinned = pinnedFingerprints.contains(b.fingerprint);
        if (aPinned != bPinned)
            return aPinned;
        return a.alias.toLower() < b.alias.toLower();
    });
    return devices;
}

} // namespace tembrix
