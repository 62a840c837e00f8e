#include "host/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>

namespace tembrix {
namespace {

const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString notificationsInterface = QStringLiteral("org.freedesktop.Notifications");
const QString defaultAction = QStringLiteral("default");

} // namespace

DesktopNotifier::DesktopNotifier(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Watching before asking: an owner that comes or goes after the question still reaches us,
    // and both answers are taken in the order they arrive.
    m_serviceWatcher =
        new QDBusServiceWatcher(notificationsService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_serviceWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                // News of the owner is newer than the answer to the first question.
                m_ownerCheck.reset();
                m_owned = !newOwner.isEmpty();
                // A new server knows nothing of the old one's ids.
                m_lastId = 0;
            });
    // No sender in the match: naming the service would make QtDBus look its owner up, blocking.
    // The ids tell our notifications apart.
    bus.connect(QString(), notificationsPath, notificationsInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(QString(), notificationsPath, notificationsInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(uint, uint)));

    // Only asks whether the service runs: never starts it.
    QDBusMessage ask =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << notificationsService;
    m_ownerCheck = bus.asyncCall(ask, 2000);
    auto *watcher = new QDBusPendingCallWatcher(*m_ownerCheck, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        takeOwnerAnswer();
    });
}

void DesktopNotifier::takeOwnerAnswer()
{
    if (!m_ownerCheck)
        return;
    const QDBusPendingReply<bool> reply = *m_ownerCheck;
    m_ownerCheck.reset();
    m_owned = reply.isValid() && reply.value();
}

bool DesktopNotifier::serviceOwned()
{
    if (m_ownerCheck) {
        // notify() must answer now: the one time the answer is not in yet, wait for it.
        m_ownerCheck->waitForFinished();
        takeOwnerAnswer();
    }
    return m_owned;
}

bool DesktopNotifier::notify(const QString &summary, const QString &body)
{
    if (!serviceOwned())
        return false;
    if (m_sending) {
        m_queued.emplace(summary, body);
        m_withdrawQueued = false;
        return true;
    }
    send(summary, body);
    return true;
}

void DesktopNotifier::send(const QString &summary, const QString &body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(notificationsService, notificationsPath, notificationsInterface,
                                                       QStringLiteral("Notify"));
    call.setAutoStartService(false);
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("tembrix")},
                            {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))}};
    call << QStringLiteral("Tembrix") << m_lastId << QString() << summary << body
         << QStringList{defaultAction, QStringLiteral("Show")} << hints << qint32(-1);
    m_sending = true;
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        m_sending = false;
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isValid())
            m_lastId = reply.value();
        if (std::exchange(m_withdrawQueued, false)) {
            close();
        } else if (m_queued) {
            const std::pair<QString, QString> next = *std::exchange(m_queued, std::nullopt);
            send(next.first, next.second);
        }
    });
}

void DesktopNotifier::withdraw()
{
    if (m_sending) {
        m_queued.reset();
        m_withdrawQueued = true;
        return;
    }
    close();
}

void DesktopNotifier::close()
{
    if (m_lastId == 0)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(notificationsService, notificationsPath, notificationsInterface,
                                                       QStringLiteral("CloseNotification"));
    call.setAutoStartService(false);
    call << std::exchange(m_lastId, 0u);
    // Nothing to do with the answer: a notification the server already dropped is gone either way.
    QDBusConnection::sessionBus().send(call);
}

void DesktopNotifier::onActionInvoked(uint id, const QString &action)
{
    if (id != 0 && id == m_lastId && action == defaultAction)
        Q_EMIT activated();
}

void DesktopNotifier::onNotificationClosed(uint id, uint)
{
    // Replacing a notification that is gone would not bring it back on every server.
    if (id != 0 && id == m_lastId)
        m_lastId = 0;
}

} // namespace tembrix
