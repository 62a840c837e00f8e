/*
 * Bridges the page-facing tab property to HomeTabService and relays its change signal; every other
 * request is a signal for the window.
 */
#include "adapters/navigation.h"

#include "adapters/home_tab_service.h"

namespace tembrix {

// Tab indices are cast straight to HomeTab, so both enums must agree in order and count.
static_assert(int(Navigation::Send) == int(HomeTab::send) && int(Navigation::Settings) == int(HomeTab::settings) &&
              homeTabCount == 4);

Navigation::Navigation(HomeTabService &homeTab, QObject *parent)
    : QObject(parent)
    , m_homeTab(homeTab)
{
    connect(&m_homeTab, &HomeTabService::stateChanged, this, &Navigation::tabChanged);
}

int Navigation::tab() const
{
    return int(m_homeTab.state());
}

void Navigation::setTab(int index)
{
    if (index < 0 || index >= homeTabCount)
        return;
    m_homeTab.setState(HomeTab(index));
}

int Navigation::tabCount() const
{
    return homeTabCount;
}

} // namespace tembrix
