/*
 * Holds references, so the services and home tab must outlive the handle.
 */
#include "adapters/services_handle.h"

namespace tembrix {

ServicesHandle::ServicesHandle(AppServices &services, HomeTabService &homeTab, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_homeTab(homeTab)
{}

} // namespace tembrix
