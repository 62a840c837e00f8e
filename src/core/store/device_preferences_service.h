#pragma once

#include "model/device.h"
#include "model/device_preferences.h"

#include <QObject>
#include <memory>
#include <vector>

namespace tembrix {

class PersistenceService;

// The user's standing choices about other devices (trusted, pinned, added by hand), keyed by
// fingerprint. Every change replaces the record, notifies, and hands it to the store, which
// reports its own write failures.
class DevicePreferencesService : public QObject
{
    Q_OBJECT
public:
    // Loads the stored choices. An undecodable stored list of manual devices is set aside under a
    // backup key, logged, and replaced by an empty one; trust and pins are kept.
    static std::unique_ptr<DevicePreferencesService> load(PersistenceService &persistence);
    DevicePreferencesService(PersistenceService &persistence, DevicePreferencesState initial);

    const DevicePreferencesState &state() const { return m_state; }
    bool isTrusted(const QString &fingerprint) const { return m_state.trustedFingerprints.contains(fingerprint); }
    bool isPinned(const QString &fingerprint) const { return m_state.pinnedFingerprints.contains(fingerprint); }

    void setTrusted(const QString &fingerprint, bool trusted);
    void toggleTrusted(const QString &fingerprint);
    void setPinned(const QString &fingerprint, bool pinned);
    void togglePinned(const QString &fingerprint);
    // Stores the device's address, port, alias and HTTPS flag under its fingerprint; an existing
    // record keeps its place.
    void saveManualDevice(const Device &device);
    // Forgets every choice and stores the empty lists.
    void reset();

Q_SIGNALS:
    void stateChanged();

private:
    void update(DevicePreferencesState next);

    PersistenceService &m_persistence;
    DevicePreferencesState m_state;
};

// A sorted copy for the send list: pinned devices first, then by lower-cased alias compared by
// character code. Equal devices keep their input order.
std::vector<Device> sortDevices(std::vector<Device> devices, const OrderedStringSet &pinnedFingerprints);

} // namespace tembrix
