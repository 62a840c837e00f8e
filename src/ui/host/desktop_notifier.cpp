#include "host/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>
#include <algorithm>

namespace tembrix {
namespace {

const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString notificationsInterface = QStringLiteral("org.freedesktop.Notifications");
const QString defaultAction = QStringLiteral("default");

} // namespace

QString boundedText(const QString &text, int maxLength)
{
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), maxLength + 1));
    int kept = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char32_t c = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()
                               ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                               : char32_t(text.at(i).unicode());
        const qsizetype width = c > 0xffff ? 2 : 1;
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph) {
            // A line break would start a line of the peer's own making: a space holds its place.
            if (category != QChar::Other_Format)
                out.append(QLatin1Char(' '));
        } else if (kept == maxLength) {
            out.append(QChar(0x2026));
            return out;
        } else {
            out.append(QStringView(text).mid(i, width));
            ++kept;
        }
        i += width - 1;
    }
    return out;
}

QString notificationBody(const QString &text, bool serverRendersMarkup)
{
    const QString bounded = boundedText(text, kNotificationBodyLength);
    return serverRendersMarkup ? bounded.toHtmlEscaped() : bounded;
}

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
                // A new server knows nothing of the old one's ids, and may render differently.
                m_lastId = 0;
                m_bodyMarkup = true;
                if (m_owned)
                    askCapabilities();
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
    // Asked alongside: without a server the question fails at once, and a server that comes
    // later is asked again.
    askCapabilities();
}

void DesktopNotifier::takeOwnerAnswer()
{
    if (!m_ownerCheck)
        return;
    const QDBusPendingReply<bool> reply = *m_ownerCheck;
    m_ownerCheck.reset();
    m_owned = reply.isValid() && reply.value();
}

void DesktopNotifier::askCapabilities()
{
    QDBusMessage ask = QDBusMessage::createMethodCall(notificationsService, notificationsPath, notificationsInterface,
                                                      QStringLiteral("GetCapabilities"));
    ask.setAutoStartService(false);
    m_capabilitiesCheck = QDBusConnection::sessionBus().asyncCall(ask, 2000);
    const int asked = ++m_capabilitiesAsked;
    auto *watcher = new QDBusPendingCallWatcher(*m_capabilitiesCheck, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, asked](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        // An answer to an older question (the server changed meanwhile) is not this server's.
        if (asked == m_capabilitiesAsked)
            takeCapabilitiesAnswer();
    });
}

void DesktopNotifier::takeCapabilitiesAnswer()
{
    if (!m_capabilitiesCheck)
        return;
    const QDBusPendingReply<QStringList> reply = *m_capabilitiesCheck;
    m_capabilitiesCheck.reset();
    m_bodyMarkup = !reply.isValid() || reply.value().contains(QStringLiteral("body-markup"));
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
    if (m_capabilitiesCheck) {
        // Asked at start: only a notification sent at once waits, the one time.
        m_capabilitiesCheck->waitForFinished();
        takeCapabilitiesAnswer();
    }
    QDBusMessage call = QDBusMessage::createMethodCall(notificationsService, notificationsPath, notificationsInterface,
                                                       QStringLiteral("Notify"));
    call.setAutoStartService(false);
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("tembrix")},
                            {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))}};
    call << QStringLiteral("Tembrix") << m_lastId << QString() << summary << notificationBody(body, m_bodyMarkup)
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
