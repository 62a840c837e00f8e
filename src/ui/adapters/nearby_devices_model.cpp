#include "adapters/nearby_devices_model.h"

#include "app/app_services.h"
#include "discovery/discovery.h"
#include "discovery/nearby_devices_service.h"
#include "store/device_preferences_service.h"
#include "store/security_service.h"
#include "util/format_helpers.h"

#include <QCoroTask>
#include <QSet>
#include <utility>

namespace tembrix {

NearbyDevicesModel::NearbyDevicesModel(QObject *parent)
    : QAbstractListModel(parent)
{
    m_coalesce.setSingleShot(true);
    connect(&m_coalesce, &QTimer::timeout, this, &NearbyDevicesModel::rebuild);
}

NearbyDevicesModel::NearbyDevicesModel(AppServices &container, QObject *parent)
    : NearbyDevicesModel(parent)
{
    bind(container);
}

void NearbyDevicesModel::setServices(ServicesHandle *handle)
{
    if (!handle || m_handle || m_container)
        return;
    m_handle = handle;
    bind(handle->services());
    Q_EMIT servicesChanged();
}

void NearbyDevicesModel::bind(AppServices &container)
{
    m_container = &container;
    connect(&container.nearbyDevices(), &NearbyDevicesService::stateChanged, this,
            &NearbyDevicesModel::scheduleRebuild);
    connect(&container.devicePreferences(), &DevicePreferencesService::stateChanged, this, [this] {
        m_marksChanged = true;
        scheduleRebuild();
    });
    connect(&container.security(), &SecurityService::stateChanged, this, &NearbyDevicesModel::scheduleRebuild);
    rebuild();
}

void NearbyDevicesModel::scheduleRebuild()
{
    // Scanning is one flag, shown at once whatever the rows wait for.
    const bool scanning = m_container->nearbyDevices().state().scanning;
    if (m_scanning != scanning) {
        m_scanning = scanning;
        Q_EMIT scanningChanged();
    }
    // A change after a quiet spell shows at once; a stream of them (a flood of registrations)
    // is folded into one update per interval, so the list costs the same however fast peers
    // arrive.
    if (m_coalesce.isActive())
        return;
    const qint64 since = m_lastRebuild.isValid() ? m_lastRebuild.elapsed() : m_foldIntervalMs;
    if (since >= m_foldIntervalMs)
        rebuild();
    else
        m_coalesce.start(int(m_foldIntervalMs - since));
}

bool NearbyDevicesModel::scanning() const
{
    return m_scanning;
}

void NearbyDevicesModel::rebuild()
{
    const auto &nearby = m_container->nearbyDevices();
    const auto &preferences = m_container->devicePreferences().state();
    const QString own = m_container->security().state().fingerprint;
    std::vector<Device> next = sortDevices(nearby.deviceListExcluding(own), preferences.pinnedFingerprints);
    m_coalesce.stop();
    m_lastRebuild.start();
    const bool marksChanged = std::exchange(m_marksChanged, false);
    const int before = count();
    applyRows(std::move(next), marksChanged);
    if (before != count())
        Q_EMIT countChanged();
    if (m_scanning != nearby.state().scanning) {
        m_scanning = nearby.state().scanning;
        Q_EMIT scanningChanged();
    }
}

void NearbyDevicesModel::applyRows(std::vector<Device> next, bool marksChanged)
{
    QSet<QString> nextKeys;
    nextKeys.reserve(qsizetype(next.size()));
    for (const Device &d : next)
        nextKeys.insert(d.fingerprint);

    // Rows whose peer went, bottom up so the indexes above stay valid.
    for (int row = count() - 1; row >= 0; --row) {
        if (nextKeys.contains(m_devices[size_t(row)].fingerprint))
            continue;
        beginRemoveRows({}, row, row);
        m_devices.erase(m_devices.begin() + row);
        endRemoveRows();
    }

    // The peers that stay must keep their order among themselves for rows to be inserted
    // between them; a change of order (a pin, a new name) lays the list out again.
    QSet<QString> kept;
    kept.reserve(qsizetype(m_devices.size()));
    for (const Device &d : m_devices)
        kept.insert(d.fingerprint);
    size_t k = 0;
    bool sameOrder = true;
    for (const Device &d : next) {
        if (!kept.contains(d.fingerprint))
            continue;
        if (k >= m_devices.size() || m_devices[k].fingerprint != d.fingerprint) {
            sameOrder = false;
            break;
        }
        ++k;
    }
    if (!sameOrder) {
        beginResetModel();
        m_devices = std::move(next);
        endResetModel();
        return;
    }

    // New peers at their places; changed peers (or every row, when the marks changed) told.
    int firstChanged = -1;
    int lastChanged = -1;
    for (size_t row = 0; row < next.size(); ++row) {
        Device &incoming = next[row];
        if (row >= m_devices.size() || m_devices[row].fingerprint != incoming.fingerprint) {
            beginInsertRows({}, int(row), int(row));
            m_devices.insert(m_devices.begin() + qsizetype(row), std::move(incoming));
            endInsertRows();
            continue;
        }
        Device &current = m_devices[row];
        const bool changed = marksChanged || current.alias != incoming.alias || current.ip != incoming.ip ||
                             current.port != incoming.port || current.deviceModel != incoming.deviceModel ||
                             current.deviceType != incoming.deviceType || current.https != incoming.https;
        current = std::move(incoming);
        if (changed) {
            if (firstChanged < 0)
                firstChanged = int(row);
            lastChanged = int(row);
        }
    }
    if (firstChanged >= 0)
        Q_EMIT dataChanged(index(firstChanged), index(lastChanged));
}

int NearbyDevicesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant NearbyDevicesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Device &device = m_devices[size_t(index.row())];
    const auto &preferences = m_container->devicePreferences();
    switch (role) {
    case FingerprintRole:
        return device.fingerprint;
    case AliasRole:
        return device.alias;
    case SubtitleRole:
        return deviceSubtitle(device);
    case DeviceTypeRole:
        return deviceTypeName(device.deviceType);
    case PinnedRole:
        return preferences.isPinned(device.fingerprint);
    case TrustedRole:
        return preferences.isTrusted(device.fingerprint);
    default:
        return {};
    }
}

QHash<int, QByteArray> NearbyDevicesModel::roleNames() const
{
    return {{FingerprintRole, "fingerprint"}, {AliasRole, "alias"},   {SubtitleRole, "subtitle"},
            {DeviceTypeRole, "deviceType"},   {PinnedRole, "pinned"}, {TrustedRole, "trusted"}};
}

std::optional<Device> NearbyDevicesModel::device(const QString &fingerprint) const
{
    for (const Device &d : m_devices) {
        if (d.fingerprint == fingerprint)
            return d;
    }
    return std::nullopt;
}

void NearbyDevicesModel::refresh()
{
    if (!m_container || m_scanning)
        return;
    QCoro::connect(m_container->discovery().run(), this, [] {});
}

void NearbyDevicesModel::togglePin(const QString &fingerprint)
{
    if (!m_container)
        return;
    m_container->devicePreferences().togglePinned(fingerprint);
}

void NearbyDevicesModel::toggleTrust(const QString &fingerprint)
{
    if (!m_container)
        return;
    m_container->devicePreferences().toggleTrusted(fingerprint);
}

} // namespace tembrix
