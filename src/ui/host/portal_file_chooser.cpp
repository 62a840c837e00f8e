/*
 * Asks the desktop portal's FileChooser, over the session bus, for files to open. Qt-style name
 * filters are turned into the portal's filter structures, which have their own D-Bus marshalling,
 * and sent in an OpenFile call together with a fresh handle token. PortalRequest subscribes to the
 * Response signal on the request path before the call goes out, and openFiles awaits its result.
 * Response code 0 yields local paths, 1 yields an empty list, and anything else yields nothing.
 * available() asks the bus once whether the portal has an owner.
 */
#include "host/portal_file_chooser.h"

#include "base/async_event.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QRegularExpression>
#include <QUrl>
#include <QVariantMap>
#include <atomic>

namespace tembrix {
namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// One rule of a portal filter: 0 a glob pattern, 1 a MIME type.
struct FilterRule
{
    uint kind = 0;
    QString pattern;
};

struct Filter
{
    QString name;
    QList<FilterRule> rules;
};

// Each rule goes on the wire as a struct of a uint and a string, the (us) the portal expects.
QDBusArgument &operator<<(QDBusArgument &argument, const FilterRule &rule)
{
    argument.beginStructure();
    argument << rule.kind << rule.pattern;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, FilterRule &rule)
{
    argument.beginStructure();
    argument >> rule.kind >> rule.pattern;
    argument.endStructure();
    return argument;
}

// A filter goes out as (sa(us)), with its rules nested through the FilterRule operators above.
// qDBusRegisterMetaType needs both directions of each.
QDBusArgument &operator<<(QDBusArgument &argument, const Filter &filter)
{
    argument.beginStructure();
    argument << filter.name << filter.rules;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Filter &filter)
{
    argument.beginStructure();
    argument >> filter.name >> filter.rules;
    argument.endStructure();
    return argument;
}

// "Documents (*.pdf *.docx)" → ("Documents", [(0, "*.pdf"), (0, "*.docx")]); a pattern with a
// slash is a MIME type ("Videos (video/*)"). A filter that lets everything through answers
// nothing: the portal shows every file when it gets no filter.
std::optional<Filter> portalFilter(const QString &nameFilter)
{
    const QString text = nameFilter.trimmed();
    Filter filter{text, {}};
    QString patterns = text;
    // For "Documents (*.pdf *.docx)", open is 10 and close is 23, so patterns becomes mid(11, 12)
    // = "*.pdf *.docx" and the name becomes "Documents". Without parentheses the whole text is
    // both the name and the pattern list, so "*.png" gives name "*.png" and one glob rule.
    const qsizetype open = text.lastIndexOf(QLatin1Char('('));
    const qsizetype close = text.lastIndexOf(QLatin1Char(')'));
    if (open >= 0 && close > open) {
        patterns = text.mid(open + 1, close - open - 1);
        const QString name = text.left(open).trimmed();
        if (!name.isEmpty())
            filter.name = name;
    }
    static const QRegularExpression space(QStringLiteral("\\s+"));
    for (const QString &pattern : patterns.split(space, Qt::SkipEmptyParts)) {
        // A lone "*" drops the whole filter, even in "Images (*.png *)".
        if (pattern == QLatin1String("*"))
            return std::nullopt;
        filter.rules.append({pattern.contains(QLatin1Char('/')) ? 1u : 0u, pattern});
    }
    // Parentheses holding only spaces give no rules, so the filter is dropped.
    if (filter.rules.isEmpty())
        return std::nullopt;
    return filter;
}

QList<Filter> portalFilters(const QStringList &nameFilters)
{
    QList<Filter> filters;
    for (const QString &entry : nameFilters) {
        // QFileDialog accepts several filters in one string, split by ";;".
        for (const QString &nameFilter : entry.split(QStringLiteral(";;"), Qt::SkipEmptyParts)) {
            if (std::optional<Filter> filter = portalFilter(nameFilter))
                filters.append(std::move(*filter));
        }
    }
    return filters;
}

QString freshToken()
{
    // Atomic, so tokens stay distinct within the process even if calls come from several threads;
    // the token also names the request path.
    static std::atomic<uint> counter = 0;
    return QStringLiteral("tembrix%1").arg(++counter);
}

// Where the portal will announce the answer: the sender's unique name without the colon and
// with dots made underscores, then the token.
QString requestPath(const QString &uniqueName, const QString &token)
{
    // For unique name ":1.42" and token "tembrix3" this gives
    // "/org/freedesktop/portal/desktop/request/1_42/tembrix3".
    QString sender = uniqueName;
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

struct PortalResponse
{
    // Any code other than 0 or 1 reaches the default branch in openFiles and gives nothing.
    uint code = 2;
    QVariantMap results;
};

} // namespace

// One portal request: listens for its Response before the call goes out (the portal may answer
// before the call returns) and hands over the first of: the response, an error, the portal
// leaving the bus.
class PortalRequest : public QObject
{
    Q_OBJECT
public:
    // The portal watcher and the subscription are both set up here, before start() sends the call,
    // so neither an early Response nor the portal leaving can be missed.
    PortalRequest(QDBusConnection bus, const QString &expectedPath)
        : m_bus(std::move(bus))
        , m_portalWatcher(portalService, m_bus, QDBusServiceWatcher::WatchForUnregistration)
    {
        connect(&m_portalWatcher, &QDBusServiceWatcher::serviceUnregistered, this,
                [this] { result.deliver(std::nullopt); });
        listen(expectedPath);
    }

    // Removes the Response subscription for every path this object listened on.
    ~PortalRequest() override
    {
        for (const QString &path : std::as_const(m_paths))
            m_bus.disconnect(QString(), path, requestInterface(), QStringLiteral("Response"), this,
                             SLOT(onResponse(QDBusMessage)));
    }

    void start(const QDBusMessage &call)
    {
        // The watcher is parented to the request, so it goes with the request if the request goes
        // first.
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            // An error reply, or one that is not an object path, ends the wait with nothing.
            const QDBusPendingReply<QDBusObjectPath> reply = *w;
            if (!reply.isValid()) {
                result.deliver(std::nullopt);
                return;
            }
            // Portals older than the documented request path answer with a handle of their own.
            listen(reply.value().path());
        });
    }

    AsyncResult<std::optional<PortalResponse>> result;

private Q_SLOTS:
    void onResponse(const QDBusMessage &message)
    {
        const QVariantList arguments = message.arguments();
        // Signals without arguments, or on a path not listened to, are ignored.
        if (arguments.size() < 1 || !m_paths.contains(message.path()))
            return;
        PortalResponse response;
        response.code = arguments.at(0).toUInt();
        if (arguments.size() > 1)
            response.results = qdbus_cast<QVariantMap>(arguments.at(1));
        result.deliver(response);
    }

private:
    static QString requestInterface() { return QStringLiteral("org.freedesktop.portal.Request"); }

    void listen(const QString &path)
    {
        // An empty path is skipped, and so is one already listened on, which is the usual case
        // when the returned handle equals the documented path.
        if (path.isEmpty() || m_paths.contains(path))
            return;
        // No sender in the match: naming the portal would make QtDBus look its owner up, blocking.
        // The path holds our unique name and a fresh token, so nobody else's answer lands here.
        if (m_bus.connect(QString(), path, requestInterface(), QStringLiteral("Response"), this,
                          SLOT(onResponse(QDBusMessage))))
            m_paths.append(path);
    }

    QDBusConnection m_bus;
    QDBusServiceWatcher m_portalWatcher;
    QStringList m_paths;
};

bool PortalFileChooser::available()
{
    // Evaluated once per process. The first call may block up to 2000 ms, and later calls return
    // the cached answer, so a portal that starts afterwards is not noticed.
    static const bool answer = [] {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return false;
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        ask << portalService;
        const QDBusMessage reply = bus.call(ask, QDBus::Block, 2000);
        // An error reply, or a missing first argument, counts as no portal.
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
    }();
    return answer;
}

QCoro::Task<std::optional<QStringList>> PortalFileChooser::openFiles(QString title, QStringList nameFilters,
                                                                     QString parentWindow)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return std::nullopt;
    // These registrations must precede building the "filters" QVariant and marshalling it into the
    // call.
    qDBusRegisterMetaType<FilterRule>();
    qDBusRegisterMetaType<QList<FilterRule>>();
    qDBusRegisterMetaType<Filter>();
    qDBusRegisterMetaType<QList<Filter>>();

    const QString token = freshToken();
    QVariantMap options{
        {QStringLiteral("handle_token"), token}, {QStringLiteral("multiple"), true}, {QStringLiteral("modal"), true}};
    const QList<Filter> filters = portalFilters(nameFilters);
    if (!filters.isEmpty())
        options.insert(QStringLiteral("filters"), QVariant::fromValue(filters));
    QDBusMessage call = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.portal.FileChooser"), QStringLiteral("OpenFile"));
    call << parentWindow << title << options;

    // The request lives on the coroutine frame, so its subscriptions and watcher stay alive across
    // the await below.
    PortalRequest request(bus, requestPath(bus.baseService(), token));
    request.start(call);
    const std::optional<PortalResponse> response = co_await request.result.wait();
    if (!response)
        co_return std::nullopt;
    switch (response->code) {
    case 0: {
        QStringList paths;
        // URIs that are not local files are skipped, so a successful answer may still give an
        // empty list.
        for (const QString &uri : qdbus_cast<QStringList>(response->results.value(QStringLiteral("uris")))) {
            const QUrl url(uri);
            if (url.isLocalFile())
                paths.append(url.toLocalFile());
        }
        co_return paths;
    }
    case 1:
        co_return QStringList();
    default:
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QStringList>> PortalFileChooser::pickFiles(QWindow *window, QString title,
                                                                     QStringList nameFilters)
{
    if (!available())
        co_return std::nullopt;
    // The handle is "x11:" followed by the window id in hex; winId 0x1c00005 gives "x11:1c00005".
    // A null window sends an empty handle.
    const QString parent = window ? QStringLiteral("x11:") + QString::number(window->winId(), 16) : QString();
    PortalFileChooser chooser;
    std::optional<QStringList> paths;
    // Any exception thrown while asking becomes nothing, so the caller falls back to Qt's dialog.
    try {
        paths = co_await chooser.openFiles(std::move(title), std::move(nameFilters), parent);
    } catch (...) {
        paths.reset();
    }
    co_return paths;
}

} // namespace tembrix

#include "portal_file_chooser.moc"
