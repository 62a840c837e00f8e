/*
 * Runs the receive server's lifecycle. It binds an HttpServer that hands every request to
 * ReceiveRoutes, retries a busy port, and can scan the next eight ports. It merges the server's
 * own flags and the routes' active session into one ServerState, announced by stateChanged.
 * Starts, next-port moves and stops each take the m_lifecycle async mutex, so only one runs at a
 * time. tryNextPort first bumps m_bindGeneration and emits bindAbandoned, which cuts short a bind
 * waiting on a busy port. Each wait is followed by a QPointer check, because the service may be
 * destroyed while suspended.
 */
#include "transfer/server_service.h"

#include "base/platform_errors.h"
#include "network/http_server.h"
#include "store/device_preferences_service.h"
#include "store/history_service.h"
#include "store/security_service.h"
#include "store/settings_service.h"
#include "transfer/transfer_engine.h"
#include "util/user_messages.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QPointer>
#include <QTimer>

namespace tembrix {

ServerService::ServerService(SettingsService &settings, SecurityService &security,
                             DevicePreferencesService &preferences, HistoryService &history, FileSaver &saver,
                             NearbyDevicesService &nearby, TransferEngine &engine, LocalDeviceInfoService &local)
    : m_settings(settings)
    , m_security(security)
    , m_routes(settings, preferences, history, saver, nearby, engine, local)
{
    // The screens read one record: the server's own state and the session on show.
    connect(&m_routes, &ReceiveRoutes::activeSessionChanged, this, [this] {
        // A present session replaces the one on show; an empty one is passed as clearSession
        // rather than as an unset activeSession field.
        const std::optional<ReceiveSessionState> &active = m_routes.activeSession();
        update(active ? ServerState::Changes{.activeSession = active} : ServerState::Changes{.clearSession = true});
    });
    connect(&m_routes, &ReceiveRoutes::trustedProposalAccepted, this, &ServerService::trustedProposalAccepted);
}

ServerService::~ServerService()
{
    // Session locks are released before the server is closed; closeServer then marks the routes as
    // closing while their held connections drop.
    m_routes.releaseSessionLocks();
    closeServer();
}

void ServerService::setTiming(Timing timing)
{
    m_timing = timing;
    m_routes.setTiming(std::move(timing));
}

void ServerService::acceptSession(const QString &sessionId)
{
    m_routes.acceptSession(sessionId);
}

void ServerService::declineSession(const QString &sessionId)
{
    m_routes.declineSession(sessionId);
}

void ServerService::clearActiveSession()
{
    m_routes.clearActiveSession();
}

quint16 ServerService::boundPort() const
{
    // Zero both when there is no server and when one exists but is not listening.
    return m_http && m_http->isListening() ? m_http->port() : 0;
}

void ServerService::setState(ServerState state)
{
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void ServerService::update(const ServerState::Changes &changes)
{
    setState(m_state.copyWith(changes));
}

// ---- lifecycle ------------------------------------------------------------------------------

bool ServerService::isAddressInUse(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        // The message text is tried first, so an error from any layer that names the condition
        // counts. A SocketError without that text falls back to its OS error code. Anything not
        // derived from std::exception is treated as not in use.
        const QString text = errorText(e).toLower();
        if (text.contains(QLatin1String("address already in use")) || text.contains(QLatin1String("eaddrinuse")))
            return true;
        if (const auto *socket = dynamic_cast<const SocketError *>(&e)) {
            const auto code = socket->osErrorCode();
            return code && (*code == 48 || *code == 98 || *code == 10048);
        }
    } catch (...) {
    }
    return false;
}

QCoro::Task<std::unique_ptr<HttpServer>> ServerService::bindServer(int port, bool https, int attempts)
{
    const QPointer<ServerService> self(this);
    // The generation seen on entry: tryNextPort bumps m_bindGeneration, and a mismatch makes this
    // bind rethrow its last error instead of trying again.
    const quint64 generation = m_bindGeneration;
    for (int attempt = 0;; ++attempt) {
        std::exception_ptr error;
        try {
            // A new server object on each attempt; one whose listen threw is destroyed as the
            // exception leaves the try block.
            auto server = std::make_unique<HttpServer>([this](HttpRequest &r) { return m_routes.handle(r); });
            if (https)
                server->listen(quint16(port), m_security.createServerContext(), m_bindAddress);
            else
                server->listen(quint16(port), std::nullopt, m_bindAddress);
            // The routes learn whether the bound server uses TLS from the server itself, not from
            // the https argument.
            m_routes.setSecure(server->isSecure());
            co_return server;
        } catch (...) {
            error = std::current_exception();
        }
        // Only a busy port is retried. With the default six attempts, the pauses after attempts 0
        // to 4 grow as step×1, step×2 … step×5, 15 steps in all, and the sixth failure is
        // rethrown. With attempts = 1 the first failure is rethrown with no pause.
        if (!isAddressInUse(error) || attempt + 1 >= attempts || m_bindGeneration != generation)
            std::rethrow_exception(error);
        Q_EMIT portBusy(port);
        // The pause ends early when the bind is given up.
        co_await qCoro(this, &ServerService::bindAbandoned, m_timing.bindRetryStep * (attempt + 1));
        // The signal wait can resume after the object was destroyed; throwing here keeps the loop
        // from touching its members.
        if (!self)
            throw StateError(QStringLiteral("The receive server is gone"));
        if (m_bindGeneration != generation)
            std::rethrow_exception(error);
    }
}

void ServerService::closeServer()
{
    if (m_http) {
        // The held proposals lose their connections here; that is this side's doing, not their
        // senders' giving up.
        m_routes.setClosing(true);
        m_http->close();
        m_http.reset();
        // Reset at once, so disconnects under a later server are again read as the sender's doing.
        m_routes.setClosing(false);
    }
}

QCoro::Task<void> ServerService::startServer(bool scanAlternatePorts)
{
    // Checked before and after taking the lock: while a start is under way, another call returns
    // instead of queuing a restart.
    if (m_state.starting)
        co_return;
    // The service may go away (application exit) while a bind is retried.
    const QPointer<ServerService> self(this);
    const AsyncMutex::Lock lock = co_await m_lifecycle.lock();
    if (!self || m_state.starting)
        co_return;
    co_await startLocked(scanAlternatePorts);
}

QCoro::Task<void> ServerService::startLocked(bool scanAlternatePorts)
{
    const QPointer<ServerService> self(this);
    const quint64 generation = m_bindGeneration;
    // starting is set before the old server is closed, so startServer calls arriving meanwhile
    // return at once.
    update({.starting = true, .portBlocked = false, .clearError = true});
    auto &settings = m_settings;
    std::exception_ptr error;
    try {
        // Any server still bound is closed first, so a restart binds the configured port afresh.
        closeServer();
        const SettingsState current = settings.state();
        m_http = co_await bindServer(current.port, current.https);
        update({.running = true, .starting = false, .portBlocked = false, .clearError = true});
        m_log.info((current.https ? QStringLiteral("HTTPS") : QStringLiteral("HTTP")) +
                   QStringLiteral(" server listening on port %1").arg(current.port));
    } catch (...) {
        error = std::current_exception();
    }
    // On success, or when the service was destroyed during the bind, there is nothing left to
    // report.
    if (!error || !self)
        co_return;
    const bool blocked = isAddressInUse(error);
    // A start given up for "Use next port" does not wander off on a scan of its own.
    const bool abandoned = m_bindGeneration != generation;
    // The scan runs only when asked for, only for a busy port, and only if no tryNextPort has
    // bumped the generation. A successful scan has already published running, so nothing below
    // applies.
    if (scanAlternatePorts && blocked && !abandoned && co_await tryAlternatePorts())
        co_return;
    // tryAlternatePorts awaits too, so the object may be gone by now.
    if (!self)
        co_return;
    // The failure is kept in the state instead of being thrown, so callers of startServer never
    // see an exception.
    update({.running = false,
            .starting = false,
            .portBlocked = blocked,
            .error = friendlyErrorMessage(error, UserMessageContext::server, std::nullopt, blocked)});
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        text = errorText(e);
    } catch (...) {
        text = QStringLiteral("Unknown error");
    }
    // Logs the port as the settings now hold it; after a failed scan, tryAlternatePorts has
    // already put the original port back.
    m_log.severe(QStringLiteral("Failed to start server on port %1").arg(settings.state().port), text);
}

QCoro::Task<bool> ServerService::tryAlternatePorts()
{
    auto &settings = m_settings;
    const int base = settings.state().port;
    const QPointer<ServerService> self(this);
    // Tries base+1 to base+8 but never past 65535; for example, base 65530 tries only 65531–65535.
    // Each port is written to the settings before its bind, so a success leaves the new port
    // configured.
    for (int i = 1; i <= 8 && base + i <= 65535; ++i) {
        settings.setPort(base + i);
        std::exception_ptr error;
        try {
            // A single attempt, so a busy port moves the scan on without any pause.
            m_http = co_await bindServer(base + i, settings.state().https, 1);
            update({.running = true, .starting = false, .portBlocked = false, .clearError = true});
            // This exact line, hint and all (and "HTTP" under HTTPS too), is what the log of a port
            // move has always read; log readers match it.
            m_log.info(QStringLiteral(
                           "HTTP server listening on port %1 (%2 was busy \u2014 Please clear all apps from recents);")
                           .arg(base + i)
                           .arg(base));
            co_return true;
        } catch (...) {
            error = std::current_exception();
        }
        if (!self)
            co_return false;
        closeServer();
        // Any error other than a busy port ends the scan at once.
        if (!isAddressInUse(error))
            break;
    }
    // No port worked: the configured port goes back to its value from before the scan.
    settings.setPort(base);
    co_return false;
}

QCoro::Task<void> ServerService::tryNextPort()
{
    // Only a start in progress is told to give up. The bumped generation makes its bind rethrow,
    // and bindAbandoned ends its current pause early, so the lock below is not held for the rest
    // of its retries.
    if (m_state.starting) {
        ++m_bindGeneration;
        Q_EMIT bindAbandoned();
    }
    const QPointer<ServerService> self(this);
    const AsyncMutex::Lock lock = co_await m_lifecycle.lock();
    if (!self)
        co_return;
    auto &settings = m_settings;
    // One above the configured port, not the bound one; at 65535 nothing changes and no start
    // happens.
    const int next = settings.state().port + 1;
    if (next > 65535)
        co_return;
    settings.setPort(next);
    // No scan after a manual move; the lock taken above stays held through this start.
    co_await startLocked(false);
}

QCoro::Task<void> ServerService::stopServer()
{
    const QPointer<ServerService> self(this);
    const AsyncMutex::Lock lock = co_await m_lifecycle.lock();
    if (!self)
        co_return;
    // Released first so held proposals can answer. The loop then waits at most 50 × 10 ms = 500 ms
    // for heldRequests to reach zero, and closes the server either way.
    m_routes.releaseSessionLocks();
    // Let the held proposals write their "Cancelled" answers before the connections go.
    for (int i = 0; i < 50 && m_routes.heldRequests() > 0; ++i) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        if (!self)
            co_return;
    }
    closeServer();
    m_routes.clearActiveSession();
    // The state goes back to its defaults in one step, dropping running, error and portBlocked
    // together.
    setState(ServerState{});
}

} // namespace tembrix
