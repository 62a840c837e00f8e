/*
 * Owns services keyed by their type and tears them down in the reverse of the order they were
 * first added.
 */
#include "config/service_container.h"

#include "provider/local_device_info_service.h"

namespace tembrix {

ServiceContainer::~ServiceContainer()
{
    // The last service added is destroyed first, so each service is gone before any service added
    // ahead of it.
    for (auto it = m_order.rbegin(); it != m_order.rend(); ++it)
        m_entries.erase(*it);
}

void ServiceContainer::insert(std::type_index key, std::shared_ptr<void> entry)
{
    // A replacement keeps its first position in the order and adds no duplicate key.
    if (m_entries.count(key) == 0)
        m_order.push_back(key);
    m_entries[key] = std::move(entry);
}

DeviceType ServiceContainer::deviceType()
{
    return DeviceType::desktop;
}

QString ServiceContainer::deviceModel()
{
    // Read once from the device info service and then cached for later calls.
    if (!m_deviceModel)
        m_deviceModel = get<LocalDeviceInfoService>().state().deviceModel;
    return *m_deviceModel;
}

} // namespace tembrix
