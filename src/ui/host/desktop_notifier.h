#pragma once

#include <QDBusPendingCall>
#include <QObject>
#include <QString>
#include <optional>
#include <utility>

class QDBusServiceWatcher;

namespace tembrix {

// Peer text for a line the desktop shows: control characters (line breaks too) become spaces,
// format characters (bidi overrides) go, and it is cut to `maxLength` characters with an ellipsis.
QString boundedText(const QString &text, int maxLength);
// A notification body as sent: bounded, and escaped when the server renders markup in bodies
// (its "body-markup" capability), so a peer's "<img src=…>" stays text and fetches nothing.
QString notificationBody(const QString &text, bool serverRendersMarkup);

constexpr int kNotificationBodyLength = 200;
// How much of a peer's alias a notification quotes.
constexpr int kNotifiedAliasLength = 64;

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
    void askCapabilities();
    void takeCapabilitiesAnswer();

    QDBusServiceWatcher *m_serviceWatcher = nullptr;
    // The first NameHasOwner question, while its answer is not taken yet.
    std::optional<QDBusPendingCall> m_ownerCheck;
    bool m_owned = false;
    uint m_lastId = 0;
    // While a Notify call is out, its id is unknown: what comes meanwhile waits for it.
    bool m_sending = false;
    // The last GetCapabilities question, while its answer is not taken yet. Each question has a
    // number, so that an answer from a server gone since is told apart.
    std::optional<QDBusPendingCall> m_capabilitiesCheck;
    int m_capabilitiesAsked = 0;
    // Unknown counts as rendering: escaped text shown raw is ugly, markup rendered is not safe.
    bool m_bodyMarkup = true;
    std::optional<std::pair<QString, QString>> m_queued;
    bool m_withdrawQueued = false;
};

} // namespace tembrix
