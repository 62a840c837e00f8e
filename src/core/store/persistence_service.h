#pragma once

#include "base/async_event.h"
#include "model/device_preferences.h"
#include "model/settings_state.h"
#include "model/stored_security_context.h"
#include "model/transfer_history_entry.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <vector>

namespace tembrix {

// The only component that reads or writes what the application remembers between runs.
// Backed by an INI file private to the user (folder 0700, file 0600), written atomically.
//
// Other processes (the window and the command line at once) share the file. A write applies
// only what this process changed since its last write onto the file as it is then, under a lock
// next to the file: keys it did not change keep what others wrote, and the list keys (history,
// trusted, pinned and manual devices) take its additions and removals item by item, so neither
// side's entries or choices are lost and a removal is not undone (see persistence_merge.h).
// Resets, raw `setValue` and values set aside are written whole. Reads stay answered from this
// process's own values: what another process writes is seen from the next start.
//
// The whole store is read once when it is opened and kept in memory: every read is answered from
// there. A save changes the memory at once and hands a snapshot to a writer thread of the store's
// own, so the GUI thread never waits for the disk (an fsync can wait for the writeback of a file
// being received). Saves that queue up are written as one: only the newest snapshot is written,
// and it always reaches the disk. A failed write cannot raise in the caller: it is logged once per
// failure streak, signalled through `writeFailed`, remembered, and raised by `flush()` and
// `waitForWrites()`. The next successful write ends the streak.
//
// One open store per file: a second one opened on the same file in this process first waits
// until the first has written what it was given, so it reads what the first saved.
class PersistenceService : public QObject
{
    Q_OBJECT
public:
    // Opens the store at `filePath`, or at the application's standard config location.
    // Raises when the folder or the file cannot be created or written, or the file not read.
    static std::unique_ptr<PersistenceService> initialize(const QString &filePath = {});
    static QString defaultFilePath();

    // Writes out what is pending and stops the writer; nothing saved is lost.
    ~PersistenceService() override;

    QString filePath() const { return m_path; }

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

    // A first start's store while running: every key removed, a new identity, default settings
    // (the computer's name or "My Device", port 53317, HTTPS off), an empty history, no device
    // preferences. Answers the new identity and settings. Making the key blocks for a moment.
    struct Defaults
    {
        StoredSecurityContext security;
        SettingsState settings;
    };
    Defaults resetToDefaults();

    // Keeps an undecodable value under "<key>_undecodable" (a numbered suffix when that is
    // taken), removes it from `key` and returns the backup key.
    QString setAsideUndecodable(const QString &key);

    // Raw access, for the few callers that need it (tests, recovery).
    bool contains(const QString &key) const { return m_values.contains(key); }
    QVariant value(const QString &key) const { return m_values.value(key); }
    void setValue(const QString &key, const QVariant &value);

    // Completes when everything saved so far is on disk; raises when the last write failed.
    // After a failed write with nothing newer to write, the store is written once more first.
    QCoro::Task<void> flush();
    // The same, blocking: for start-up before the event loop runs.
    void waitForWrites();
    // Why the last write failed; empty once a write succeeded.
    std::optional<QString> writeError() const { return m_failure; }

    // Test hooks: while held, the writer takes no snapshot, so saves pile up and are coalesced
    // (waiting for writes then never returns; destruction still writes); the number of times
    // the file was written.
    void holdWritesForTesting(bool held);
    int fileWritesForTesting() const;

Q_SIGNALS:
    // Once per failure streak, with the text `flush()` would raise.
    void writeFailed(const QString &message);

private:
    struct Writer;

    PersistenceService(QString path, QVariantMap values);
    void commit();
    // Takes in what the writer has done since the last call: ends or starts a failure streak,
    // wakes `flush()`. `announce` is false in the destructor: no signal, no waiter woken.
    void collectWrites(bool announce = true);
    // Writes once more when the last write failed and nothing newer is on its way.
    void retryFailedWrite();
    void settle();
    OrderedStringSet readStringSet(const QString &key) const;

    QString m_path;
    QVariantMap m_values;
    // Keys to write whole with the next snapshot rather than merge.
    QSet<QString> m_replaced;
    quint64 m_savedSeq = 0;
    quint64 m_reportedSeq = 0;
    std::optional<QString> m_failure;
    bool m_inFailureStreak = false;
    AsyncEvent m_written;
    std::unique_ptr<Writer> m_writer;
};

namespace keys {
inline const QString alias = QStringLiteral("tb_alias");
inline const QString port = QStringLiteral("tb_port");
inline const QString https = QStringLiteral("tb_https");
inline const QString webPort = QStringLiteral("tb_web_port");
inline const QString fingerprint = QStringLiteral("tb_fingerprint");
inline const QString securityContext = QStringLiteral("tb_security_context");
inline const QString trustedDevices = QStringLiteral("tb_trusted_devices");
inline const QString pinnedDevices = QStringLiteral("tb_pinned_devices");
inline const QString manualDevices = QStringLiteral("tb_manual_devices");
inline const QString transferHistory = QStringLiteral("tb_transfer_history");
} // namespace keys

} // namespace tembrix
