#pragma once

#include <QObject>
#include <memory>

namespace tembrix {

class ServiceContainer;

// The main tabs of the home page; a value's position is its page index.
enum class HomeTab { send, receive, transfers, settings };

inline constexpr int homeTabCount = 4;

// The selected tab of the home page. Application state rather than page state, so that other
// parts (an accepted transfer, shared files) can switch tabs.
class HomeTabService : public QObject
{
    Q_OBJECT
public:
    static std::unique_ptr<HomeTabService> create(ServiceContainer &);
    HomeTabService() = default;

    const HomeTab &state() const { return m_state; }
    void setState(HomeTab tab);

Q_SIGNALS:
    void stateChanged();

private:
    HomeTab m_state = HomeTab::send;
};

} // namespace tembrix
