/*
 * Gathers this machine's model and OS name, may make the model the alias, builds the local
 * registration payload and lists usable IPv4 addresses. load fills the state that deviceModel
 * caches on its first call, so load must run before deviceModel is first read.
 */
#include "provider/local_device_info_service.h"

#include "provider/service_container.h"
#include "provider/settings_service.h"
#include "util/device_name.h"

#include <QNetworkInterface>

namespace tembrix {

std::unique_ptr<LocalDeviceInfoService> LocalDeviceInfoService::create(ServiceContainer &container)
{
    return std::make_unique<LocalDeviceInfoService>(container);
}

LocalDeviceInfoService::LocalDeviceInfoService(ServiceContainer &container)
    : m_container(container)
{}

void LocalDeviceInfoService::load(const QString &alias, bool hasSavedAlias)
{
    const QString model = device_name::resolveModelName();
    m_state = LocalDeviceInfo{model, device_name::osName()};
    Q_EMIT stateChanged();
    // The state is set and signalled even when the alias is left alone.
    if (!device_name::shouldAutoSetAlias(alias, hasSavedAlias))
        return;
    // A usable model wins. An empty or placeholder model falls back to the given alias, and
    // nothing is set when that is empty or a placeholder too.
    const QString candidate = !model.isEmpty() && !device_name::isPlaceholderAlias(model) ? model : alias;
    if (!candidate.isEmpty() && !device_name::isPlaceholderAlias(candidate))
        m_container.get<SettingsService>().setAlias(candidate);
}

QString LocalDeviceInfoService::deviceModel()
{
    // The value is cached on the first call, so a later load does not change what is returned.
    if (!m_deviceModel)
        m_deviceModel = m_state.deviceModel;
    return *m_deviceModel;
}

RegisterDto buildLocalRegisterDto(ServiceContainer &container)
{
    auto &local = container.get<LocalDeviceInfoService>();
    const QString model = local.deviceModel();
    // An empty model is sent as no model rather than as an empty string.
    return buildLocalRegisterDto(container.get<SettingsService>().state(),
                                 model.isEmpty() ? std::nullopt : std::optional<QString>(model), local.deviceType());
}

std::unique_ptr<LocalIpService> LocalIpService::create(ServiceContainer &)
{
    return std::make_unique<LocalIpService>();
}

QStringList LocalIpService::getLocalIps() const
{
    // Addresses are collected from every interface, with no check of whether an interface is up.
    QList<QHostAddress> all;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const auto entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries)
            all.append(entry.ip());
    }
    return usableLocalIps(all);
}

QStringList usableLocalIps(const QList<QHostAddress> &addresses)
{
    QStringList ips;
    for (const QHostAddress &ip : addresses)
        if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback() && !ip.isLinkLocal())
            ips.append(ip.toString());
    return ips;
}

} // namespace tembrix
