#include "provider/persistence_service.h"

#include "config/service_container.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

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

} // namespace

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
    const QString path = filePath.isEmpty() ? defaultFilePath() : filePath;
    preparePrivateFile(path);
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    settings->setAtomicSyncRequired(true);
    if (settings->status() != QSettings::NoError)
        throw TembrixError(QStringLiteral("Cannot read the preference file %1").arg(path));
    return std::unique_ptr<PersistenceService>(new PersistenceService(std::move(settings)));
}

PersistenceService::PersistenceService(std::unique_ptr<QSettings> settings)
    : m_settings(std::move(settings))
{}

void PersistenceService::commit()
{
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        throw TembrixError(QStringLiteral("Could not write the preference file %1").arg(filePath()));
}

void PersistenceService::setValue(const QString &key, const QVariant &value)
{
    m_settings->setValue(key, value);
    commit();
}

SettingsState PersistenceService::loadSettings(const QString &fingerprint)
{
    SettingsState s;
    s.alias = m_settings->value(keys::alias, QStringLiteral("My Device")).toString();
    bool ok = false;
    const int port = m_settings->value(keys::port).toInt(&ok);
    s.port = ok ? port : 53317;
    s.https = m_settings->value(keys::https, false).toBool();
    s.fingerprint = fingerprint;
    s.themeMode = ThemeMode::system;
    if (!m_settings->contains(keys::port)) {
        // Not waited for: a failed write here is repeated by the next save.
        m_settings->setValue(keys::port, s.port);
        m_settings->sync();
    }
    return s;
}

void PersistenceService::saveSettings(const SettingsState &settings)
{
    m_settings->setValue(keys::alias, settings.alias);
    m_settings->setValue(keys::port, settings.port);
    m_settings->setValue(keys::fingerprint, settings.fingerprint);
    m_settings->setValue(keys::https, settings.https);
    commit();
}

bool PersistenceService::hasSavedAlias() const
{
    return m_settings->contains(keys::alias);
}

std::optional<StoredSecurityContext> PersistenceService::loadSecurityContext() const
{
    if (!m_settings->contains(keys::securityContext))
        return std::nullopt;
    return StoredSecurityContext::fromJson(json::parse(stringOf(m_settings->value(keys::securityContext))));
}

void PersistenceService::saveSecurityContext(const StoredSecurityContext &context)
{
    m_settings->setValue(keys::securityContext, json::dump(context.toJson()));
    commit();
}

OrderedStringSet PersistenceService::readStringSet(const QString &key) const
{
    if (!m_settings->contains(key))
        return {};
    return OrderedStringSet(m_settings->value(key).toStringList());
}

DevicePreferencesState PersistenceService::loadDevicePreferences() const
{
    DevicePreferencesState state;
    state.trustedFingerprints = readStringSet(keys::trustedDevices);
    state.pinnedFingerprints = readStringSet(keys::pinnedDevices);
    if (m_settings->contains(keys::manualDevices)) {
        const auto arr = json::parse(stringOf(m_settings->value(keys::manualDevices)));
        if (!arr.is_array())
            throw DecodeError(QStringLiteral("Expected a JSON array for manual devices"));
        for (const auto &element : arr)
            state.manualDevices.insert(ManualDeviceRecord::fromJson(element));
    }
    return state;
}

void PersistenceService::saveDevicePreferences(const DevicePreferencesState &state)
{
    m_settings->setValue(keys::trustedDevices, state.trustedFingerprints.toList());
    m_settings->setValue(keys::pinnedDevices, state.pinnedFingerprints.toList());
    json::Json arr = json::Json::array();
    for (const auto &r : state.manualDevices.values())
        arr.push_back(r.toJson());
    m_settings->setValue(keys::manualDevices, json::dump(arr));
    commit();
}

void PersistenceService::clearDevicePreferences()
{
    m_settings->remove(keys::trustedDevices);
    m_settings->remove(keys::pinnedDevices);
    m_settings->remove(keys::manualDevices);
    commit();
}

std::vector<TransferHistoryEntry> PersistenceService::loadHistory() const
{
    std::vector<TransferHistoryEntry> entries;
    if (!m_settings->contains(keys::transferHistory))
        return entries;
    const auto arr = json::parse(stringOf(m_settings->value(keys::transferHistory)));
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
    m_settings->setValue(keys::transferHistory, json::dump(arr));
    commit();
}

void PersistenceService::clearAll()
{
    const QStringList all = m_settings->allKeys();
    for (const QString &key : all)
        if (key.startsWith(QLatin1String("tb_")) && !key.endsWith(QLatin1String("_undecodable")) &&
            !key.contains(QLatin1String("_undecodable_")))
            m_settings->remove(key);
    commit();
}

QString PersistenceService::setAsideUndecodable(const QString &key)
{
    QString backup = key + QStringLiteral("_undecodable");
    for (int n = 2; m_settings->contains(backup); ++n)
        backup = key + QStringLiteral("_undecodable_%1").arg(n);
    m_settings->setValue(backup, m_settings->value(key));
    m_settings->remove(key);
    commit();
    return backup;
}

} // namespace tembrix
