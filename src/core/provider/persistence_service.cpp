#include "provider/persistence_service.h"

#include "base/logging.h"
#include "provider/service_container.h"
#include "util/device_name.h"
#include "util/security_helper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMultiHash>
#include <QMutex>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <condition_variable>
#include <mutex>

namespace tembrix {
namespace {

constexpr auto privateDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr auto privateFile = QFile::ReadOwner | QFile::WriteOwner;

// Creates the folder (0700) and the file (0600) before QSettings writes anything, so the private
// key never sits in a file that others can read, not even right after the first start. Later
// atomic saves replace the file and keep its permissions.
void preparePrivateFile(const QString &filePath)
{
    const QFileInfo info(filePath);
    const QString dirPath = info.absolutePath();
    QDir dir;
    if (!dir.exists(dirPath) && !dir.mkpath(dirPath))
        throw TembrixError(QStringLiteral("Cannot create the preference folder %1").arg(dirPath));
    QFile::setPermissions(dirPath, privateDir);
    QFile file(filePath);
    if (!file.exists()) {
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, privateFile))
            throw TembrixError(
                QStringLiteral("Cannot create the preference file %1: %2").arg(filePath, file.errorString()));
        file.close();
    } else {
        QFile::setPermissions(filePath, privateFile);
        if (!QFileInfo(filePath).isWritable())
            throw TembrixError(QStringLiteral("The preference file %1 is not writable").arg(filePath));
    }
    if (!QFileInfo(dirPath).isWritable())
        throw TembrixError(QStringLiteral("The preference folder %1 is not writable").arg(dirPath));
}

QString stringOf(const QVariant &v)
{
    return v.toString();
}

// The stores open in this process, by file, so that a second store opened on a file reads what
// the first one saved (Qt's own per-file cache gave QSettings objects that property).
QMutex liveStoresMutex;
QMultiHash<QString, PersistenceService *> liveStores;

QString failureMessage(const QString &path, const QString &reason)
{
    return QStringLiteral("Could not write the preference file %1: %2").arg(path, reason);
}

// QSettings reports only that a write failed; opening the same kind of file it writes says why.
QString failureReason(const QString &path)
{
    QSaveFile probe(path);
    if (!probe.open(QIODevice::WriteOnly))
        return probe.errorString();
    probe.cancelWriting();
    return QStringLiteral("The file could not be written");
}

// Brings the file to exactly `values`, through QSettings so the format stays its own. Returns why
// the write failed, or nothing.
std::optional<QString> writeFile(std::unique_ptr<QSettings> &settings, const QString &path, const QVariantMap &values)
{
    // A file that went away is made again as private before QSettings writes it (its atomic
    // save keeps the mode of the file it replaces, and would otherwise make one others can read).
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, privateFile))
            file.close();
    }
    if (!settings) {
        settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
        settings->setAtomicSyncRequired(true);
    }
    const QStringList stored = settings->allKeys();
    for (const QString &key : stored)
        if (!values.contains(key))
            settings->remove(key);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings->setValue(it.key(), it.value());
    settings->sync();
    // Every change posts the object an update request; this thread runs no event loop to take
    // them, and the sync above has done their work.
    QCoreApplication::removePostedEvents(settings.get(), QEvent::UpdateRequest);
    if (settings->status() == QSettings::NoError)
        return std::nullopt;
    // The status keeps the first error for the object's life: a new object tells whether a later
    // write succeeds.
    settings.reset();
    return failureReason(path);
}

} // namespace

// The writer thread and what it shares with the GUI thread. The mutex is held for bookkeeping
// only, never while the file is written, so a save never waits for a write in progress.
struct PersistenceService::Writer
{
    struct Report
    {
        quint64 writtenSeq = 0;
        std::optional<QString> lastFailure;
        std::optional<QString> streakStart; // the first failure not yet collected
    };

    Writer(QString path, PersistenceService *owner)
        : m_path(std::move(path))
        , m_owner(owner)
        , m_thread(QThread::create([this] { run(); }))
    {
        m_thread->setObjectName(QStringLiteral("Preference writer"));
        m_thread->start();
    }

    ~Writer() { stop(); }

    // Replaces any snapshot not yet taken: only the newest needs writing.
    void submit(quint64 seq, const QVariantMap &values)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_pending = Snapshot{seq, values};
        }
        m_wake.notify_one();
    }

    void waitUntilWritten(quint64 seq)
    {
        std::unique_lock lock(m_mutex);
        m_writtenCond.wait(lock, [&] { return m_report.writtenSeq >= seq; });
    }

    Report takeReport()
    {
        const std::lock_guard lock(m_mutex);
        m_reportPosted = false;
        Report report = m_report;
        m_report.streakStart.reset();
        return report;
    }

    void hold(bool held)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_held = held;
        }
        m_wake.notify_one();
    }

    int fileWrites()
    {
        const std::lock_guard lock(m_mutex);
        return m_fileWrites;
    }

    // Writes what is pending (held or not), then ends the thread.
    void stop()
    {
        if (!m_thread)
            return;
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread->wait();
        m_thread.reset();
    }

private:
    struct Snapshot
    {
        quint64 seq;
        QVariantMap values;
    };

    void run()
    {
        // Created, used and destroyed in this thread only.
        std::unique_ptr<QSettings> settings;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stopping || (m_pending && !m_held); });
            if (!m_pending)
                break;
            const Snapshot snapshot = std::move(*m_pending);
            m_pending.reset();
            lock.unlock();
            std::optional<QString> failure = writeFile(settings, m_path, snapshot.values);
            lock.lock();
            ++m_fileWrites;
            m_report.writtenSeq = snapshot.seq;
            if (failure && !m_report.streakStart)
                m_report.streakStart = failure;
            m_report.lastFailure = std::move(failure);
            m_writtenCond.notify_all();
            if (!m_reportPosted) {
                m_reportPosted = true;
                PersistenceService *owner = m_owner;
                QMetaObject::invokeMethod(
                    owner, [owner] { owner->collectWrites(); }, Qt::QueuedConnection);
            }
        }
        lock.unlock();
        settings.reset();
    }

    const QString m_path;
    PersistenceService *const m_owner;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_writtenCond;
    std::optional<Snapshot> m_pending;
    Report m_report;
    bool m_reportPosted = false;
    bool m_held = false;
    bool m_stopping = false;
    int m_fileWrites = 0;
    std::unique_ptr<QThread> m_thread;
};

std::unique_ptr<PersistenceService> PersistenceService::create(ServiceContainer &)
{
    throw StateError(QStringLiteral("PersistenceService must be overridden at startup"));
}

QString PersistenceService::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Tembrix/Tembrix.conf");
}

std::unique_ptr<PersistenceService> PersistenceService::initialize(const QString &filePath)
{
    const QString path =
        QDir::cleanPath(QFileInfo(filePath.isEmpty() ? defaultFilePath() : filePath).absoluteFilePath());
    QList<PersistenceService *> others;
    {
        const QMutexLocker lock(&liveStoresMutex);
        others = liveStores.values(path);
    }
    for (PersistenceService *other : others)
        other->settle();
    preparePrivateFile(path);
    QVariantMap values;
    {
        // Read once and dropped before the writer opens the file: a QSettings object that stayed
        // on the GUI thread would share Qt's per-file cache, and its lock, with the writer, and a
        // read could wait out the writer's fsync.
        QSettings settings(path, QSettings::IniFormat);
        if (settings.status() != QSettings::NoError)
            throw TembrixError(QStringLiteral("Cannot read the preference file %1").arg(path));
        const QStringList all = settings.allKeys();
        for (const QString &key : all)
            values.insert(key, settings.value(key));
    }
    return std::unique_ptr<PersistenceService>(new PersistenceService(path, std::move(values)));
}

PersistenceService::PersistenceService(QString path, QVariantMap values)
    : m_path(std::move(path))
    , m_values(std::move(values))
    , m_writer(std::make_unique<Writer>(m_path, this))
{
    const QMutexLocker lock(&liveStoresMutex);
    liveStores.insert(m_path, this);
}

PersistenceService::~PersistenceService()
{
    {
        const QMutexLocker lock(&liveStoresMutex);
        liveStores.remove(m_path, this);
    }
    // One more try for a failed write; whatever happens is logged, nobody is left to tell.
    collectWrites(false);
    if (m_failure && m_reportedSeq == m_savedSeq)
        commit();
    m_writer->stop();
    collectWrites(false);
}

void PersistenceService::commit()
{
    m_writer->submit(++m_savedSeq, m_values);
}

void PersistenceService::collectWrites(bool announce)
{
    const Writer::Report report = m_writer->takeReport();
    if (report.streakStart && !m_inFailureStreak) {
        m_inFailureStreak = true;
        Logger(QStringLiteral("Init"))
            .severe(QStringLiteral("Could not write the preference file %1").arg(m_path), *report.streakStart);
        if (announce)
            Q_EMIT writeFailed(failureMessage(m_path, *report.streakStart));
    }
    if (report.writtenSeq == m_reportedSeq)
        return;
    m_reportedSeq = report.writtenSeq;
    if (report.lastFailure) {
        m_failure = failureMessage(m_path, *report.lastFailure);
    } else {
        m_failure.reset();
        m_inFailureStreak = false;
    }
    if (announce)
        m_written.notify();
}

void PersistenceService::retryFailedWrite()
{
    collectWrites();
    if (m_failure && m_reportedSeq == m_savedSeq)
        commit();
}

void PersistenceService::settle()
{
    retryFailedWrite();
    m_writer->waitUntilWritten(m_savedSeq);
    collectWrites();
}

void PersistenceService::waitForWrites()
{
    settle();
    if (m_failure)
        throw TembrixError(*m_failure);
}

QCoro::Task<void> PersistenceService::flush()
{
    retryFailedWrite();
    const quint64 target = m_savedSeq;
    while (m_reportedSeq < target)
        co_await m_written.wait();
    if (m_failure)
        throw TembrixError(*m_failure);
}

void PersistenceService::holdWritesForTesting(bool held)
{
    m_writer->hold(held);
}

int PersistenceService::fileWritesForTesting() const
{
    return m_writer->fileWrites();
}

void PersistenceService::setValue(const QString &key, const QVariant &value)
{
    m_values.insert(key, value);
    commit();
}

SettingsState PersistenceService::loadSettings(const QString &fingerprint)
{
    SettingsState s;
    s.alias = m_values.value(keys::alias, QStringLiteral("My Device")).toString();
    bool ok = false;
    const int port = m_values.value(keys::port).toInt(&ok);
    // A port no socket can have (edited by hand, or from another build) falls back like a
    // missing one instead of being cut to 16 bits later.
    s.port = ok && port >= 1 && port <= 65535 ? port : 53317;
    s.https = m_values.value(keys::https, false).toBool();
    s.fingerprint = fingerprint;
    s.themeMode = ThemeMode::system;
    if (!m_values.contains(keys::port)) {
        m_values.insert(keys::port, s.port);
        commit();
    }
    return s;
}

void PersistenceService::saveSettings(const SettingsState &settings)
{
    m_values.insert(keys::alias, settings.alias);
    m_values.insert(keys::port, settings.port);
    m_values.insert(keys::fingerprint, settings.fingerprint);
    m_values.insert(keys::https, settings.https);
    commit();
}

bool PersistenceService::hasSavedAlias() const
{
    return m_values.contains(keys::alias);
}

std::optional<StoredSecurityContext> PersistenceService::loadSecurityContext() const
{
    if (!m_values.contains(keys::securityContext))
        return std::nullopt;
    return StoredSecurityContext::fromJson(json::parse(stringOf(m_values.value(keys::securityContext))));
}

void PersistenceService::saveSecurityContext(const StoredSecurityContext &context)
{
    m_values.insert(keys::securityContext, json::dump(context.toJson()));
    commit();
}

OrderedStringSet PersistenceService::readStringSet(const QString &key) const
{
    if (!m_values.contains(key))
        return {};
    return OrderedStringSet(m_values.value(key).toStringList());
}

DevicePreferencesState PersistenceService::loadDevicePreferences() const
{
    DevicePreferencesState state;
    state.trustedFingerprints = readStringSet(keys::trustedDevices);
    state.pinnedFingerprints = readStringSet(keys::pinnedDevices);
    if (m_values.contains(keys::manualDevices)) {
        const auto arr = json::parse(stringOf(m_values.value(keys::manualDevices)));
        if (!arr.is_array())
            throw DecodeError(QStringLiteral("Expected a JSON array for manual devices"));
        for (const auto &element : arr)
            state.manualDevices.insert(ManualDeviceRecord::fromJson(element));
    }
    return state;
}

void PersistenceService::saveDevicePreferences(const DevicePreferencesState &state)
{
    m_values.insert(keys::trustedDevices, state.trustedFingerprints.toList());
    m_values.insert(keys::pinnedDevices, state.pinnedFingerprints.toList());
    json::Json arr = json::Json::array();
    for (const auto &r : state.manualDevices.values())
        arr.push_back(r.toJson());
    m_values.insert(keys::manualDevices, json::dump(arr));
    commit();
}

void PersistenceService::clearDevicePreferences()
{
    m_values.remove(keys::trustedDevices);
    m_values.remove(keys::pinnedDevices);
    m_values.remove(keys::manualDevices);
    commit();
}

std::vector<TransferHistoryEntry> PersistenceService::loadHistory() const
{
    std::vector<TransferHistoryEntry> entries;
    if (!m_values.contains(keys::transferHistory))
        return entries;
    const auto arr = json::parse(stringOf(m_values.value(keys::transferHistory)));
    if (!arr.is_array())
        throw DecodeError(QStringLiteral("Expected a JSON array for the transfer history"));
    for (const auto &element : arr)
        entries.push_back(TransferHistoryEntry::fromJson(element));
    return entries;
}

void PersistenceService::saveHistory(const std::vector<TransferHistoryEntry> &entries)
{
    json::Json arr = json::Json::array();
    for (const auto &e : entries)
        arr.push_back(e.toJson());
    m_values.insert(keys::transferHistory, json::dump(arr));
    commit();
}

void PersistenceService::clearAll()
{
    const QStringList all = m_values.keys();
    for (const QString &key : all)
        if (key.startsWith(QLatin1String("tb_")) && !key.endsWith(QLatin1String("_undecodable")) &&
            !key.contains(QLatin1String("_undecodable_")))
            m_values.remove(key);
    commit();
}

PersistenceService::Defaults PersistenceService::resetToDefaults()
{
    clearAll();
    Defaults defaults;
    defaults.security = security_helper::generate();
    saveSecurityContext(defaults.security);
    const QString alias = device_name::resolveDefaultAlias();
    defaults.settings.alias = alias.isEmpty() ? QStringLiteral("My Device") : alias;
    defaults.settings.port = 53317;
    defaults.settings.fingerprint = defaults.security.fingerprint;
    defaults.settings.themeMode = ThemeMode::system;
    defaults.settings.https = false;
    saveSettings(defaults.settings);
    saveHistory({});
    clearDevicePreferences();
    return defaults;
}

QString PersistenceService::setAsideUndecodable(const QString &key)
{
    QString backup = key + QStringLiteral("_undecodable");
    for (int n = 2; m_values.contains(backup); ++n)
        backup = key + QStringLiteral("_undecodable_%1").arg(n);
    m_values.insert(backup, m_values.value(key));
    m_values.remove(key);
    commit();
    return backup;
}

} // namespace tembrix
