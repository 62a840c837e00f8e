#include "store/persistence_service.h"

#include "base/logging.h"
#include "store/persistence_merge.h"
#include "util/device_name.h"
#include "util/security_helper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMultiHash>
#include <QMutex>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <condition_variable>
#include <mutex>
#include <utility>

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

// The lock that makes a process's read, merge and write of the file one step for every other
// process (and every other store of this one). QSettings takes "<file>.lock" itself while it
// writes, so this one needs a name of its own.
QString mergeLockPath(const QString &path)
{
    return path + QStringLiteral(".update.lock");
}

bool isStringSetKey(const QString &key)
{
    return key == keys::trustedDevices || key == keys::pinnedDevices;
}

bool isListKey(const QString &key)
{
    return isStringSetKey(key) || key == keys::manualDevices || key == keys::transferHistory;
}

// Whether a list value on disk is still what this process last wrote (QSettings reads a list of
// one text back as that text, so lists are compared as lists).
bool sameList(const QString &key, const std::optional<QVariant> &disk, const std::optional<QVariant> &base)
{
    if (!disk || !base)
        return !disk && !base;
    if (isStringSetKey(key))
        return disk->toStringList() == base->toStringList();
    return disk->toString() == base->toString();
}

// This process's change to a list key, from `base` to `ours`, applied onto the value on disk.
QVariant mergedList(const QString &key, const std::optional<QVariant> &disk, const std::optional<QVariant> &base,
                    const QVariant &ours)
{
    if (isStringSetKey(key)) {
        const std::optional<QStringList> onDisk = disk ? std::optional(disk->toStringList()) : std::nullopt;
        return persistence_merge::mergeStringSet(onDisk, base ? base->toStringList() : QStringList(),
                                                 ours.toStringList());
    }
    const std::optional<QString> onDisk = disk ? std::optional(disk->toString()) : std::nullopt;
    const QString before = base ? base->toString() : QStringLiteral("[]");
    if (key == keys::manualDevices)
        return persistence_merge::mergeManualDevices(onDisk, before, ours.toString());
    return persistence_merge::mergeHistory(onDisk, before, ours.toString(), maxHistoryEntries);
}

std::optional<QVariant> valueIn(const QVariantMap &values, const QString &key)
{
    const auto it = values.constFind(key);
    return it == values.constEnd() ? std::nullopt : std::optional(*it);
}

// Writes this process's changes, from `base` (the values it last wrote) to `values`, onto the
// file as it is now, through QSettings so the format stays its own: a key nobody here changed
// keeps what another process wrote, a list key gets this process's additions and removals, and
// a key in `replaced` (a reset, a value set aside) is written whole. A file that went away gets
// all of `values`. Returns why the write failed, or nothing.
std::optional<QString> writeFile(std::unique_ptr<QSettings> &settings, const QString &path, const QVariantMap &base,
                                 const QVariantMap &values, const QSet<QString> &replaced)
{
    QLockFile lock(mergeLockPath(path));
    // Another process holds it only for one write. When it cannot be had (a folder that cannot
    // be written, a holder stuck for long), writing unlocked still beats not writing.
    lock.tryLock(10'000);
    // A file that went away is made again as private before QSettings writes it (its atomic
    // save keeps the mode of the file it replaces, and would otherwise make one others can read).
    const bool whole = !QFileInfo::exists(path);
    if (whole) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, privateFile))
            file.close();
    }
    if (!settings) {
        settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
        settings->setAtomicSyncRequired(true);
    } else {
        // With nothing pending this only reads what others wrote since.
        settings->sync();
    }
    if (whole) {
        const QStringList stored = settings->allKeys();
        for (const QString &key : stored)
            if (!values.contains(key))
                settings->remove(key);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            settings->setValue(it.key(), it.value());
    } else {
        QSet<QString> touched = replaced;
        for (auto it = base.cbegin(); it != base.cend(); ++it)
            if (valueIn(values, it.key()) != std::optional(it.value()))
                touched.insert(it.key());
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            if (!base.contains(it.key()))
                touched.insert(it.key());
        for (const QString &key : std::as_const(touched)) {
            const std::optional<QVariant> ours = valueIn(values, key);
            if (!ours) {
                settings->remove(key);
                continue;
            }
            QVariant next = *ours;
            if (!replaced.contains(key) && isListKey(key)) {
                const std::optional<QVariant> disk =
                    settings->contains(key) ? std::optional(settings->value(key)) : std::nullopt;
                const std::optional<QVariant> before = valueIn(base, key);
                if (!sameList(key, disk, before))
                    next = mergedList(key, disk, before, *ours);
            }
            settings->setValue(key, next);
        }
    }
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

    // `base`: the values the file was read with, which this process has written so far.
    Writer(QString path, QVariantMap base, PersistenceService *owner)
        : m_path(std::move(path))
        , m_owner(owner)
        , m_base(std::move(base))
        , m_thread(QThread::create([this] { run(); }))
    {
        m_thread->setObjectName(QStringLiteral("Preference writer"));
        m_thread->start();
    }

    ~Writer() { stop(); }

    // Replaces any snapshot not yet taken: only the newest needs writing. Keys to be written
    // whole add up.
    void submit(quint64 seq, const QVariantMap &values, QSet<QString> replaced)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_pending)
                replaced.unite(m_pending->replaced);
            m_pending = Snapshot{seq, values, std::move(replaced)};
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
        QSet<QString> replaced;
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
            Snapshot snapshot = std::move(*m_pending);
            m_pending.reset();
            lock.unlock();
            // A failed write changed nothing: its changes are still between the base and the
            // next snapshot, and what it had to write whole is carried over.
            snapshot.replaced.unite(m_unwrittenReplaced);
            std::optional<QString> failure = writeFile(settings, m_path, m_base, snapshot.values, snapshot.replaced);
            if (failure) {
                m_unwrittenReplaced = std::move(snapshot.replaced);
            } else {
                m_base = std::move(snapshot.values);
                m_unwrittenReplaced.clear();
            }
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
    // The writer thread's own.
    QVariantMap m_base;
    QSet<QString> m_unwrittenReplaced;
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
    , m_writer(std::make_unique<Writer>(m_path, m_values, this))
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
    m_writer->submit(++m_savedSeq, m_values, std::exchange(m_replaced, {}));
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
    m_replaced.insert(key);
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
    const int webPort = m_values.value(keys::webPort).toInt(&ok);
    s.webPort = ok && webPort >= 1 && webPort <= 65535 ? webPort : 53320;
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
    m_values.insert(keys::webPort, settings.webPort);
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
    for (const QString &key : {keys::trustedDevices, keys::pinnedDevices, keys::manualDevices}) {
        m_values.remove(key);
        m_replaced.insert(key);
    }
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
            !key.contains(QLatin1String("_undecodable_"))) {
            m_values.remove(key);
            m_replaced.insert(key);
        }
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
    m_replaced.insert(key);
    m_replaced.insert(backup);
    commit();
    return backup;
}

} // namespace tembrix
