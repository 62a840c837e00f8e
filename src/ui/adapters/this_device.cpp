#include "adapters/this_device.h"

#include "adapters/app_controller.h"
#include "provider/local_device_info_service.h"
#include "provider/service_container.h"
#include "provider/settings_service.h"
#include "util/file_saver.h"

namespace tembrix {

ThisDevice::ThisDevice(ServiceContainer &container)
    : m_container(container)
{
    connect(&container.get<SettingsService>(), &SettingsService::stateChanged, this, &ThisDevice::changed);
    connect(&container.get<LocalDeviceInfoService>(), &LocalDeviceInfoService::stateChanged, this,
            &ThisDevice::changed);
    refreshAddress();
}

ThisDevice *ThisDevice::create(QQmlEngine *, QJSEngine *)
{
    return new ThisDevice(AppController::instance().container());
}

QString ThisDevice::alias() const
{
    return m_container.get<SettingsService>().state().alias;
}

QString ThisDevice::deviceType() const
{
    return deviceTypeName(m_container.get<LocalDeviceInfoService>().deviceType());
}

QString ThisDevice::osLabel() const
{
    return m_container.get<LocalDeviceInfoService>().state().osName;
}

QString ThisDevice::receiveFolder() const
{
    const auto locations = m_container.get<FileSaver>().getReceiveSaveLocations();
    return locations.empty() ? QString() : locations.front().path;
}

void ThisDevice::refreshAddress()
{
    const QStringList ips = m_container.get<LocalIpService>().getLocalIps();
    const QString first = ips.isEmpty() ? QString() : ips.constFirst();
    if (first == m_address)
        return;
    m_address = first;
    Q_EMIT addressChanged();
}

} // namespace tembrix
