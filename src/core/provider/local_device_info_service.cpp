#include "provider/local_device_info_service.h"

#include "config/service_container.h"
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
    if (!device_name::shouldAutoSetAlias(alias, hasSavedAlias))
        return;
    const QString candidate = !model.isEmpty() && !device_name::isPlaceholderAlias(model) ? model : alias;
    if (!candidate.isEmpty() && !device_name::isPlaceholderAlias(candidate))
        m_container.get<SettingsService>().setAlias(candidate);
}

std::unique_ptr<LocalIpService> LocalIpService::create(ServiceContainer &)
{
    return std::make_unique<LocalIpService>();
}

QStringList LocalIpService::getLocalIps() const
{
    QStringList ips;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const auto entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback() || ip.isLinkLocal())
                continue;
            ips.append(ip.toString());
        }
    }
    return ips;
}

} // namespace tembrix
