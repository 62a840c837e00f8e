#pragma once

#include <QObject>

namespace tembrix {

// The main tabs of the home page; a value's position is its page index.
enum class HomeTab { send, receive, transfers, settings };

inline constexpr int homeTabCount = 4;

// The selected tab of the home page. Window state above the pages, so that what the services
// announce (an accepted transfer, shared files) can switch tabs.
class HomeTabService : public QObject
{
    Q_OBJECT
public:
    HomeTabService() = default;

    const HomeTab &state() const { return m_state; }
    void setState(HomeTab tab);

Q_SIGNALS:
    void stateChanged();

private:
    HomeTab m_state = HomeTab::send;
};

} // namespace tembrix
