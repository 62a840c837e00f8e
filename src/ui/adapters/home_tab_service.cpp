/*
 * Stores the selected home tab and signals only on an actual change.
 */
#include "adapters/home_tab_service.h"

namespace tembrix {

void HomeTabService::setState(HomeTab tab)
{
    if (tab == m_state)
        return;
    m_state = tab;
    Q_EMIT stateChanged();
}

} // namespace tembrix
