/*
 * Holds the home page's selected tab; setState emits stateChanged only when the tab actually
 * differs.
 */
#include "provider/home_tab_service.h"

namespace tembrix {

std::unique_ptr<HomeTabService> HomeTabService::create(ServiceContainer &)
{
    return std::make_unique<HomeTabService>();
}

void HomeTabService::setState(HomeTab tab)
{
    if (tab == m_state)
        return;
    m_state = tab;
    Q_EMIT stateChanged();
}

} // namespace tembrix
