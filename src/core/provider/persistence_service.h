#pragma once

#include "model/device_preferences.h"
#include "model/settings_state.h"
#include "model/stored_security_context.h"
#include "model/transfer_history_entry.h"

#include <QObject>
#include <QSettings>
#include <memory>
#include <optional>
#include <vector>

namespace tembrix {

class ServiceContainer;

// The only component that reads or writes what the application remembers between runs.
// Backed by an INI file private to the user (folder 0700, file 0600); every save is flushed to
// disk atomically before it returns and a failed write raises.
class PersistenceService : public QObject
{
    Q_OBJECT
public:
    static std::unique_ptr<PersistenceService> create(ServiceContainer &);

    // Opens the store at `filePath`, or at the application's standard config location.
    // Raises when the folder or the file cannot be created or written.
    static std::unique_ptr<PersistenceService> initialize(const QString &filePath = {});
    static QString defaultFilePath();

    QString filePath() const { return m_settings->fileName(); }

    SettingsState loadSettings(const QString &fingerprint);
    void saveSettings(const SettingsState &settings);
    bool hasSavedAlias() const;

    std::optional<StoredSecurityContext> loadSecurityContext() const;
    void saveSecurityContext(const StoredSecurityContext &context);

    DevicePreferencesState loadDevicePreferences() const;
    void saveDevicePreferences(const DevicePreferencesState &state);
    void clearDevicePreferences();

    std::vector<TransferHistoryEntry> loadHistory() const;
    void saveHistory(const std::vector<TransferHistoryEntry> &entries);

    // Removes every key of the application (reset).
    void clearAll();

    // Keeps an undecodable value under "<key>_undecodable" (a numbered suffix when that is
    // taken), removes it from `key` and returns the backup key.
    QString setAsideUndecodable(const QString &key);

    // Raw access, for the few callers that need it (tests, recovery).
    bool contains(const QString &key) const { return m_settings->contains(key); }
    QVariant value(const QString &key) const { return m_settings->value(key); }
    void setValue(const QString &key, const QVariant &value);

private:
    explicit PersistenceService(std::unique_ptr<QSettings> settings);
    void commit();
    OrderedStringSet readStringSet(const QString &key) const;

    std::unique_ptr<QSettings> m_settings;
};

namespace keys {
inline const QString alias = QStringLiteral("tb_alias");
inline const QString port = QStringLiteral("tb_port");
inline const QString https = QStringLiteral("tb_https");
inline const QString fingerprint = QStringLiteral("tb_fingerprint");
inline const QString securityContext = QStringLiteral("tb_security_context");
inline const QString trustedDevices = QStringLiteral("tb_trusted_devices");
inline const QString pinnedDevices = QStringLiteral("tb_pinned_devices");
inline const QString manualDevices = QStringLiteral("tb_manual_devices");
inline const QString transferHistory = QStringLiteral("tb_transfer_history");
} // namespace keys

} // namespace tembrix
