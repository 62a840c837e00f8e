/*
 * Exposes this device's alias, type, OS name, first local address and first receive folder to QML,
 * reading the shared services each time a property is read. Until setServices has run, every
 * getter answers an empty string. Changes to settings and to local device info both reach QML as
 * the one changed signal, while the address is cached and is read again only by refreshAddress.
 */
#include "adapters/this_device.h"

#include "app/app_services.h"
#include "discovery/local_device_info_service.h"
#include "store/settings_service.h"
#include "util/file_saver.h"

namespace tembrix {

ThisDevice::ThisDevice(QObject *parent)
    : QObject(parent)
{}

void ThisDevice::setServices(ServicesHandle *handle)
{
    // A null handle or a second handle is ignored, so the two connections below are made at most
    // once.
    if (!handle || m_handle)
        return;
    m_handle = handle;
    AppServices &container = handle->services();
    m_container = &container;
    connect(&container.settings(), &SettingsService::stateChanged, this, &ThisDevice::changed);
    connect(&container.localDeviceInfo(), &LocalDeviceInfoService::stateChanged, this, &ThisDevice::changed);
    Q_EMIT servicesChanged();
    Q_EMIT changed();
    // No service signal covers the address, so it is read once here; after this only
    // refreshAddress updates it.
    refreshAddress();
}

QString ThisDevice::alias() const
{
    if (!m_container)
        return {};
    return m_container->settings().state().alias;
}

QString ThisDevice::deviceType() const
{
    if (!m_container)
        return {};
    return deviceTypeName(m_container->localDeviceInfo().deviceType());
}

QString ThisDevice::osLabel() const
{
    if (!m_container)
        return {};
    return m_container->localDeviceInfo().state().osName;
}

QString ThisDevice::receiveFolder() const
{
    if (!m_container)
        return {};
    const auto locations = m_container->fileSaver().getReceiveSaveLocations();
    return locations.empty() ? QString() : locations.front().path;
}

void ThisDevice::refreshAddress()
{
    if (!m_container)
        return;
    const QStringList ips = m_container->localIps().getLocalIps();
    const QString first = ips.isEmpty() ? QString() : ips.constFirst();
    // An unchanged address emits nothing, so a card that calls refreshAddress each time it is
    // shown triggers no update when nothing moved.
    if (first == m_address)
        return;
    m_address = first;
    Q_EMIT addressChanged();
}

} // namespace tembrix
