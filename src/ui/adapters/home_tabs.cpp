/*
 * Exposes the shared home-tab state to QML as a singleton page index: reads and range-checked
 * writes go to the HomeTabService held by AppController, whose change signal is relayed.
 */
#include "adapters/home_tabs.h"

#include "adapters/app_controller.h"
#include "adapters/home_tab_service.h"
#include "app/app_services.h"

namespace tembrix {

HomeTabs::HomeTabs(HomeTabService &service)
    : m_service(service)
{
    connect(&m_service, &HomeTabService::stateChanged, this, &HomeTabs::currentChanged);
}

HomeTabs *HomeTabs::create(QQmlEngine *, QJSEngine *)
{
    return new HomeTabs(AppController::instance().homeTab());
}

int HomeTabs::current() const
{
    return int(m_service.state());
}

void HomeTabs::setCurrent(int index)
{
    // Out-of-range indices are dropped, so HomeTab(index) below names one of the four tabs.
    if (index < 0 || index >= homeTabCount)
        return;
    m_service.setState(HomeTab(index));
}

int HomeTabs::count() const
{
    return homeTabCount;
}

} // namespace tembrix
