/*
 * Runs the browser-facing server for one share or receive session at a time. startShare and
 * startReceive build a WebShareRun. start closes any previous server, gives the run a random key
 * and the current HTTPS setting, wires WebRoutes to it, and listens on the first free port from
 * the configured one. Each change to WebShareState is made on a copy and assigned whole, then
 * followed by stateChanged. Browsers waiting to be let in arrive through a callback into
 * browserWaiting and leave through answerBrowser, which records the decision in the run's access
 * object.
 */
#include "web/web_share_service.h"

#include "base/logging.h"
#include "network/http_server.h"
#include "store/security_service.h"
#include "store/settings_service.h"
#include "transfer/server_service.h"
#include "web/web_routes.h"
#include "web/web_rules.h"

#include <QFileInfo>
#include <QNetworkInterface>
#include <QPointer>

namespace tembrix {

namespace {

// Ports tried from the configured one up when it is taken.
constexpr int kPortsToTry = 10;
// Browsers waiting for an answer at once; more are told to wait without a prompt of their own.
constexpr qsizetype kMaxWaiting = 16;

// The addresses another device can reach this one on: the bound one, or every up IPv4
// address that is not a loopback one (loopback only when there is no other).
QList<QString> reachableAddresses(const QHostAddress &bound)
{
    // Only a wildcard bind address answers on every interface; a specific address is the only one
    // worth putting in a link.
    if (bound != QHostAddress(QHostAddress::AnyIPv4) && bound != QHostAddress(QHostAddress::Any))
        return {bound.toString()};
    QList<QString> out;
    for (const QNetworkInterface &nic : QNetworkInterface::allInterfaces()) {
        if (!(nic.flags() & QNetworkInterface::IsUp) || (nic.flags() & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : nic.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol && !entry.ip().isLoopback())
                out.append(entry.ip().toString());
        }
    }
    // The list is never empty, so a successful start always produces at least one link.
    if (out.isEmpty())
        out.append(QStringLiteral("127.0.0.1"));
    return out;
}

} // namespace

// Holds references to the services passed in, so those must outlive this service.
class WebShareService::Impl
{
public:
    Impl(SettingsService &settings, SecurityService &security, ServerService &server, FileSaver &saver)
        : settings(settings)
        , security(security)
        , server(server)
        , saver(saver)
    {}

    SettingsService &settings;
    SecurityService &security;
    ServerService &server;
    FileSaver &saver;
    Logger log{QStringLiteral("WebShareService")};
    QHostAddress bindAddress{QHostAddress::AnyIPv4};
    WebShareState state;
    // The run the live server answers for; browserWaiting compares against it to drop callbacks
    // from a replaced run.
    std::shared_ptr<WebShareRun> run;
    // Null while nothing runs; closeServer resets it together with run.
    std::unique_ptr<HttpServer> http;
};

WebShareService::WebShareService(SettingsService &settings, SecurityService &security, ServerService &server,
                                 HistoryService &, FileSaver &saver, TransferEngine &)
    : m_impl(std::make_unique<Impl>(settings, security, server, saver))
{}

WebShareService::~WebShareService()
{
    if (m_impl->http)
        m_impl->http->close();
}

const WebShareState &WebShareService::state() const
{
    return m_impl->state;
}

void WebShareService::setBindAddress(const QHostAddress &address)
{
    m_impl->bindAddress = address;
}

QCoro::Task<void> WebShareService::startShare(QList<CrossFile> files, std::optional<QString> pin)
{
    auto run = std::make_shared<WebShareRun>();
    run->mode = WebShareMode::share;
    for (CrossFile &f : files) {
        // Ids in links are ours and random, whatever the selection called the files.
        f.id = web_rules::randomId(12);
        // Only path-backed files without in-memory bytes have their size read from disk, once, at
        // start; QFileInfo gives 0 for a missing path.
        if (f.path && !f.bytes)
            f.size = QFileInfo(*f.path).size();
    }
    run->files = std::move(files);
    // An empty PIN counts as none, so browsers then wait for this device's user instead.
    run->access = WebAccess(pin && !pin->isEmpty() ? pin : std::nullopt);
    co_await start(run);
}

QCoro::Task<void> WebShareService::startReceive(std::optional<QString> pin)
{
    auto run = std::make_shared<WebShareRun>();
    run->mode = WebShareMode::receive;
    run->access = WebAccess(pin && !pin->isEmpty() ? pin : std::nullopt);
    co_await start(run);
}

QCoro::Task<void> WebShareService::start(std::shared_ptr<WebShareRun> run)
{
    // The old server is closed before the new one binds, so its port can be taken again and its
    // routes stop answering.
    closeServer();
    run->key = web_rules::randomId(12);
    // HTTPS is read from the settings at each start, so a change applies from the next start.
    run->https = m_impl->settings.state().https;
    WebShareState next;
    next.mode = run->mode;
    next.shared = run->files;
    next.pinRequired = run->access.pinRequired();
    next.https = run->https;
    // Any std::exception below becomes an error state instead of escaping; http and run are moved
    // into Impl only after listen succeeds, so a failed start leaves nothing behind.
    try {
        std::optional<QSslConfiguration> tls;
        if (run->https) {
            QSslConfiguration config = m_impl->security.createServerContext();
            // A browser asked for a client certificate may stop to ask its user for one.
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
            tls = config;
            run->fingerprint = m_impl->security.state().fingerprint;
        }
        // The route callback can outlive this service, so it holds a QPointer and does nothing
        // once the service is gone.
        const QPointer<WebShareService> self(this);
        auto routes = std::make_shared<WebRoutes>(run, m_impl->server.routes(), m_impl->saver,
                                                  [self, run](const QString &address, const QString &kind) {
                                                      if (self)
                                                          self->browserWaiting(run, address, kind);
                                                  });
        auto http = std::make_unique<HttpServer>([routes](HttpRequest &request) { return routes->handle(request); });
        const int first = m_impl->settings.state().webPort;
        // Tries kPortsToTry ports in all, from the configured one up: with 53320 taken, 53321 is
        // next, and if 53329 is also taken the bind error propagates. Any error other than
        // address-in-use, or a failure at 65535, is rethrown at once.
        for (int port = first;; ++port) {
            try {
                http->listen(quint16(port), tls, m_impl->bindAddress);
                break;
            } catch (const SocketBindError &e) {
                if (!e.isAddressInUse() || port + 1 >= first + kPortsToTry || port >= 65535)
                    throw;
            }
        }
        // The port is read back from the server rather than taken from the loop variable.
        next.port = http->port();
        next.fingerprint = run->fingerprint;
        const QString scheme = run->https ? QStringLiteral("https") : QStringLiteral("http");
        for (const QString &address : reachableAddresses(m_impl->bindAddress))
            next.links.append(QStringLiteral("%1://%2:%3%4/").arg(scheme, address).arg(next.port).arg(run->base()));
        m_impl->http = std::move(http);
        m_impl->run = run;
        m_impl->log.info(QStringLiteral("Web share started on port %1").arg(next.port));
    } catch (const std::exception &e) {
        m_impl->log.severe(QStringLiteral("Could not start the web share"), errorText(e));
        // The state is reset whole, so no links or port from a half-done start stay beside the
        // error.
        next = WebShareState{};
        next.error = QStringLiteral("Could not start the web server: %1").arg(errorText(e));
    }
    m_impl->state = next;
    Q_EMIT stateChanged();
    co_return;
}

void WebShareService::closeServer()
{
    if (m_impl->http) {
        m_impl->http->close();
        m_impl->http.reset();
    }
    m_impl->run.reset();
}

QCoro::Task<void> WebShareService::stop()
{
    closeServer();
    // Emits only when something was showing, so a second stop signals nothing.
    if (m_impl->state != WebShareState{}) {
        m_impl->state = WebShareState{};
        Q_EMIT stateChanged();
    }
    co_return;
}

void WebShareService::browserWaiting(const std::shared_ptr<WebShareRun> &run, const QString &address,
                                     const QString &kind)
{
    // A callback from a replaced run is ignored, so its browser never appears in the current list.
    if (run != m_impl->run)
        return;
    // One entry per address: a browser asking again while it waits is not listed twice.
    for (const WebBrowserRequest &r : m_impl->state.waiting) {
        if (r.address == address)
            return;
    }
    // Past kMaxWaiting entries, new requests are dropped without a prompt.
    if (m_impl->state.waiting.size() >= kMaxWaiting)
        return;
    WebShareState next = m_impl->state;
    // The kind is cut to 64 characters, so a long User-Agent cannot swell the list.
    next.waiting.append(WebBrowserRequest{web_rules::randomId(8), address, kind.left(64)});
    m_impl->state = next;
    Q_EMIT stateChanged();
}

void WebShareService::answerBrowser(const QString &requestId, bool allow)
{
    // Without a live run every answer is ignored.
    if (!m_impl->run)
        return;
    WebShareState next = m_impl->state;
    for (qsizetype i = 0; i < next.waiting.size(); ++i) {
        if (next.waiting[i].id != requestId)
            continue;
        const QString address = next.waiting[i].address;
        next.waiting.removeAt(i);
        if (allow)
            m_impl->run->access.admit(address);
        else
            m_impl->run->access.refuse(address);
        // The admitted list is copied from the access object after each decision rather than
        // edited here.
        next.admitted = m_impl->run->access.admitted();
        m_impl->state = next;
        Q_EMIT stateChanged();
        return;
    }
}

} // namespace tembrix
