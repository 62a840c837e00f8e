#pragma once

#include <QDBusPendingCall>
#include <QObject>
#include <QString>
#include <optional>
#include <utility>

class QDBusServiceWatcher;

namespace tembrix {

// Desktop notifications through the freedesktop notification service. Without the service,
// notify() does nothing and says so by its answer; the window is then the only place the news
// shows, which loses nothing.
class DesktopNotifier : public QObject
{
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject *parent = nullptr);

    // Shows a notification; answers false when no notification service could be asked.
    // Replaces the previous notification of this object when one is still shown.
    bool notify(const QString &summary, const QString &body);
    // Withdraws the notification shown last, if any.
    void withdraw();

Q_SIGNALS:
    // The user clicked the notification (its default action).
    void activated();

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action);
    void onNotificationClosed(uint id, uint reason);

private:
    bool serviceOwned();
    void takeOwnerAnswer();
    void send(const QString &summary, const QString &body);
    void close();

    QDBusServiceWatcher *m_serviceWatcher = nullptr;
    // The first NameHasOwner question, while its answer is not taken yet.
    std::optional<QDBusPendingCall> m_ownerCheck;
    bool m_owned = false;
    uint m_lastId = 0;
    // While a Notify call is out, its id is unknown: what comes meanwhile waits for it.
    bool m_sending = false;
    std::optional<std::pair<QString, QString>> m_queued;
    bool m_withdrawQueued = false;
};

} // namespace tembrix
