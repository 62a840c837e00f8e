#include "adapters/this_device.h"

#include "adapters/app_controller.h"
#include "app/app_services.h"
#include "discovery/local_device_info_service.h"
#include "store/settings_service.h"
#include "util/file_saver.h"

namespace tembrix {

ThisDevice::ThisDevice(AppServices &container)
    : m_container(container)
{
    connect(&container.settings(), &SettingsService::stateChanged, this, &ThisDevice::changed);
    connect(&container.localDeviceInfo(), &LocalDeviceInfoService::stateChanged, this, &ThisDevice::changed);
    refreshAddress();
}

ThisDevice *ThisDevice::create(QQmlEngine *, QJSEngine *)
{
    return new ThisDevice(AppController::instance().container());
}

QString ThisDevice::alias() const
{
    return m_container.settings().state().alias;
}

QString ThisDevice::deviceType() const
{
    return deviceTypeName(m_container.localDeviceInfo().deviceType());
}

QString ThisDevice::osLabel() const
{
    return m_container.localDeviceInfo().state().osName;
}

QString ThisDevice::receiveFolder() const
{
    const auto locations = m_container.fileSaver().getReceiveSaveLocations();
    return locations.empty() ? QString() : locations.front().path;
}

void ThisDevice::refreshAddress()
{
    const QStringList ips = m_container.localIps().getLocalIps();
    const QString first = ips.isEmpty() ? QString() : ips.constFirst();
    if (first == m_address)
        return;
    m_address = first;
    Q_EMIT addressChanged();
}

} // namespace tembrix
