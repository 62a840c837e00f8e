#include "adapters/nearby_devices_model.h"

#include "adapters/app_controller.h"
#include "provider/device_preferences_service.h"
#include "provider/network/discovery.h"
#include "provider/network/nearby_devices_service.h"
#include "provider/security_service.h"
#include "provider/service_container.h"
#include "util/format_helpers.h"

#include <QCoroTask>

namespace tembrix {

NearbyDevicesModel::NearbyDevicesModel(ServiceContainer &container)
    : m_container(container)
{
    connect(&container.get<NearbyDevicesService>(), &NearbyDevicesService::stateChanged, this,
            &NearbyDevicesModel::rebuild);
    connect(&container.get<DevicePreferencesService>(), &DevicePreferencesService::stateChanged, this,
            &NearbyDevicesModel::rebuild);
    connect(&container.get<SecurityService>(), &SecurityService::stateChanged, this, &NearbyDevicesModel::rebuild);
    rebuild();
}

NearbyDevicesModel *NearbyDevicesModel::create(QQmlEngine *, QJSEngine *)
{
    return new NearbyDevicesModel(AppController::instance().container());
}

bool NearbyDevicesModel::scanning() const
{
    return m_scanning;
}

void NearbyDevicesModel::rebuild()
{
    const auto &nearby = m_container.get<NearbyDevicesService>();
    const auto &preferences = m_container.get<DevicePreferencesService>().state();
    const QString own = m_container.get<SecurityService>().state().fingerprint;
    std::vector<Device> next = sortDevices(nearby.deviceListExcluding(own), preferences.pinnedFingerprints);

    // Same peers in the same order: only their fields or marks changed, so the rows stay.
    const bool sameRows = next.size() == m_devices.size() &&
                          std::equal(next.begin(), next.end(), m_devices.begin(),
                                     [](const Device &a, const Device &b) { return a.fingerprint == b.fingerprint; });
    if (sameRows) {
        m_devices = std::move(next);
        if (!m_devices.empty())
            Q_EMIT dataChanged(index(0), index(int(m_devices.size()) - 1));
    } else {
        const int before = count();
        beginResetModel();
        m_devices = std::move(next);
        endResetModel();
        if (before != count())
            Q_EMIT countChanged();
    }
    if (m_scanning != nearby.state().scanning) {
        m_scanning = nearby.state().scanning;
        Q_EMIT scanningChanged();
    }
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
    const auto &preferences = m_container.get<DevicePreferencesService>();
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
    if (m_scanning)
        return;
    QCoro::connect(m_container.dispatch(StartDiscoveryAction{}), this, [] {});
}

void NearbyDevicesModel::togglePin(const QString &fingerprint)
{
    m_container.get<DevicePreferencesService>().togglePinned(fingerprint);
}

void NearbyDevicesModel::toggleTrust(const QString &fingerprint)
{
    m_container.get<DevicePreferencesService>().toggleTrusted(fingerprint);
}

} // namespace tembrix
