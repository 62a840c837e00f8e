// A stand-in for the desktop on a private session bus, for the UI and host tests:
// - the portal's settings: answers the appearance colour scheme (1 dark, 2 light; the first
//   argument, default 1) and, when told through Switch(u), changes it and sends SettingChanged
//   like the real portal;
// - the portal's file chooser: OpenFile answers a request handle and then, from the event loop,
//   its Response: the paths in TEMBRIX_FAKE_PICK (':'-separated) as picked files, or dismissed
//   when that is empty; TEMBRIX_FAKE_RESPONSE forces another response code (2: failed), or
//   none at all ("none": the dialog stays open);
// - the notification service: Notify, CloseNotification and, on a test interface, Click(u) to
//   play the user clicking a notification.
// Each call is logged, a line each, to the file TEMBRIX_FAKE_PORTAL_LOG names (when set).
// Malformed arguments get the InvalidArgs error a real server would give, so the tests see them.
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <cstdio>

namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString notificationsInterface = QStringLiteral("org.freedesktop.Notifications");

void logLine(const QStringList &fields)
{
    const QString name = qEnvironmentVariable("TEMBRIX_FAKE_PORTAL_LOG");
    if (name.isEmpty())
        return;
    QFile log(name);
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(fields.join(QLatin1Char('\t')).toUtf8() + '\n');
}

// The number of filters in an a(sa(us)) argument, or -1 when it has another shape.
int filterCount(const QVariant &value)
{
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return -1;
    const QDBusArgument filters = value.value<QDBusArgument>();
    if (filters.currentSignature() != QLatin1String("a(sa(us))"))
        return -1;
    int count = 0;
    filters.beginArray();
    while (!filters.atEnd()) {
        QString name;
        filters.beginStructure();
        filters >> name;
        filters.beginArray();
        while (!filters.atEnd()) {
            uint kind = 0;
            QString pattern;
            filters.beginStructure();
            filters >> kind >> pattern;
            filters.endStructure();
        }
        filters.endArray();
        filters.endStructure();
        ++count;
    }
    filters.endArray();
    return count;
}

bool holds(const QVariantMap &map, const QString &key, QMetaType::Type type)
{
    return !map.contains(key) || map.value(key).userType() == type;
}

} // namespace

// QtDBus gives adaptors the call's context through the object they adapt.
class DBusObject : public QObject, protected QDBusContext
{
    Q_OBJECT

public:
    using QDBusContext::message;
    using QDBusContext::sendErrorReply;
};

class SettingsAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    SettingsAdaptor(QObject *parent, uint scheme)
        : QDBusAbstractAdaptor(parent)
        , m_scheme(scheme)
    {}

public Q_SLOTS:
    QDBusVariant Read(const QString &group, const QString &key)
    {
        if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(0u))));
        // The real portal wraps the value in one variant too many.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(m_scheme))));
    }

    void Switch(uint scheme)
    {
        m_scheme = scheme;
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
        QDBusConnection::sessionBus().send(signal);
    }

private:
    uint m_scheme;
};

class FileChooserAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")

public:
    explicit FileChooserAdaptor(DBusObject *parent)
        : QDBusAbstractAdaptor(parent)
        , m_context(parent)
    {}

public Q_SLOTS:
    QDBusObjectPath OpenFile(const QString &parentWindow, const QString &title, const QVariantMap &options)
    {
        Q_UNUSED(parentWindow)
        const QString token = options.value(QStringLiteral("handle_token")).toString();
        const int filters =
            options.contains(QStringLiteral("filters")) ? filterCount(options.value(QStringLiteral("filters"))) : 0;
        if (filters < 0 || !holds(options, QStringLiteral("handle_token"), QMetaType::QString) ||
            !holds(options, QStringLiteral("multiple"), QMetaType::Bool) ||
            !holds(options, QStringLiteral("modal"), QMetaType::Bool)) {
            m_context->sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("malformed options"));
            return {};
        }
        logLine({QStringLiteral("OpenFile"), title, QString::number(filters)});

        QString sender = m_context->message().service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString handle = portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') +
                               (token.isEmpty() ? QStringLiteral("t%1").arg(++m_requests) : token);

        uint code = 1;
        QVariantMap results;
        const QString picks = qEnvironmentVariable("TEMBRIX_FAKE_PICK");
        if (!picks.isEmpty()) {
            QStringList uris;
            for (const QString &path : picks.split(QLatin1Char(':'), Qt::SkipEmptyParts))
                uris.append(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
            code = 0;
            results.insert(QStringLiteral("uris"), uris);
        }
        const QString forced = qEnvironmentVariable("TEMBRIX_FAKE_RESPONSE");
        if (forced == QLatin1String("none"))
            return QDBusObjectPath(handle);
        if (!forced.isEmpty())
            code = forced.toUInt();
        // Like the real portal: the handle first, the answer once the dialog closes.
        QTimer::singleShot(0, this, [handle, code, results] {
            QDBusMessage response = QDBusMessage::createSignal(handle, QStringLiteral("org.freedesktop.portal.Request"),
                                                               QStringLiteral("Response"));
            response << code << results;
            QDBusConnection::sessionBus().send(response);
        });
        return QDBusObjectPath(handle);
    }

private:
    DBusObject *m_context;
    uint m_requests = 0;
};

class NotificationsAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit NotificationsAdaptor(DBusObject *parent)
        : QDBusAbstractAdaptor(parent)
        , m_context(parent)
    {}

    void click(uint id)
    {
        if (!m_shown.contains(id))
            return;
        sendSignal(QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
        // Servers drop a notification once the user acted on it (2: dismissed by the user).
        m_shown.remove(id);
        sendSignal(QStringLiteral("NotificationClosed"), {id, 2u});
    }

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        Q_UNUSED(appName)
        Q_UNUSED(appIcon)
        Q_UNUSED(actions)
        Q_UNUSED(expireTimeout)
        if (!holds(hints, QStringLiteral("urgency"), QMetaType::UChar) ||
            !holds(hints, QStringLiteral("desktop-entry"), QMetaType::QString)) {
            m_context->sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("malformed hints"));
            return 0;
        }
        logLine({QStringLiteral("Notify"), summary, body});
        const uint id = m_shown.contains(replacesId) ? replacesId : ++m_lastId;
        m_shown.insert(id);
        return id;
    }

    void CloseNotification(uint id)
    {
        logLine({QStringLiteral("Close"), QString::number(id)});
        if (m_shown.remove(id))
            sendSignal(QStringLiteral("NotificationClosed"), {id, 3u});
    }

    // TEMBRIX_FAKE_BODY_MARKUP=1: a server that renders markup in bodies.
    QStringList GetCapabilities()
    {
        QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
        if (qEnvironmentVariable("TEMBRIX_FAKE_BODY_MARKUP") == QLatin1String("1"))
            capabilities.append(QStringLiteral("body-markup"));
        return capabilities;
    }

    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("Tembrix tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("tembrix_fake_portal");
    }

private:
    static void sendSignal(const QString &name, const QVariantList &arguments)
    {
        QDBusMessage signal = QDBusMessage::createSignal(notificationsPath, notificationsInterface, name);
        signal.setArguments(arguments);
        QDBusConnection::sessionBus().send(signal);
    }

    DBusObject *m_context;
    uint m_lastId = 0;
    QSet<uint> m_shown;
};

class NotificationsControlAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tembrix.FakeNotifications")

public:
    NotificationsControlAdaptor(QObject *parent, NotificationsAdaptor *notifications)
        : QDBusAbstractAdaptor(parent)
        , m_notifications(notifications)
    {}

public Q_SLOTS:
    // Plays the user clicking the notification `id` (its default action).
    void Click(uint id) { m_notifications->click(id); }

private:
    NotificationsAdaptor *m_notifications;
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    DBusObject portal;
    new SettingsAdaptor(&portal, argc > 1 ? QByteArray(argv[1]).toUInt() : 1u);
    new FileChooserAdaptor(&portal);
    DBusObject notifications;
    new NotificationsControlAdaptor(&notifications, new NotificationsAdaptor(&notifications));

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(portalPath, &portal) || !bus.registerObject(notificationsPath, &notifications) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications")) ||
        // The portal's name last: tests wait for it to know that everything is up.
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fake portal: cannot register on the session bus\n");
        return 1;
    }
    return app.exec();
}

#include "fake_portal.moc"
