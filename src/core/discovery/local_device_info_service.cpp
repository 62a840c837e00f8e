/*
 * Works out what this machine reports about itself: its model and OS label, and whether the alias
 * should become the model. From that it builds the register payload. It also filters interface
 * addresses down to usable IPv4 ones.
 */
#include "discovery/local_device_info_service.h"

#include "store/settings_service.h"
#include "util/device_name.h"

#include <QNetworkInterface>

namespace tembrix {

LocalDeviceInfoService::LocalDeviceInfoService(SettingsService &settings)
    : m_settings(settings)
{}

void LocalDeviceInfoService::load(const QString &alias, bool hasSavedAlias)
{
    const QString model = device_name::resolveModelName();
    m_state = LocalDeviceInfo{model, device_name::osName()};
    // Emitted before the alias decision, so listeners get the new model even when the alias stays
    // as it is.
    Q_EMIT stateChanged();
    if (!device_name::shouldAutoSetAlias(alias, hasSavedAlias))
        return;
    // Prefers the model unless it is empty or a placeholder, otherwise the current alias. For
    // example, with an empty model and alias "Desk" the candidate is "Desk", set only if "Desk" is
    // not a placeholder.
    const QString candidate = !model.isEmpty() && !device_name::isPlaceholderAlias(model) ? model : alias;
    if (!candidate.isEmpty() && !device_name::isPlaceholderAlias(candidate))
        m_settings.setAlias(candidate);
}

QString LocalDeviceInfoService::deviceModel()
{
    // Cached on the first call. A call made before load() fixes the default "Unknown" for the rest
    // of the process.
    if (!m_deviceModel)
        m_deviceModel = m_state.deviceModel;
    return *m_deviceModel;
}

RegisterDto LocalDeviceInfoService::registerDto()
{
    const QString model = deviceModel();
    // An empty model is sent as no model at all, not as an empty string.
    return buildLocalRegisterDto(m_settings.state(), model.isEmpty() ? std::nullopt : std::optional<QString>(model),
                                 m_deviceType);
}

QStringList LocalIpService::getLocalIps() const
{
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
