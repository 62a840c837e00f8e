#include "transfer/server_service.h"

#include "base/platform_errors.h"
#include "network/http_server.h"
#include "store/device_preferences_service.h"
#include "store/history_service.h"
#include "store/security_service.h"
#include "store/settings_service.h"
#include "transfer/transfer_engine.h"
#include "util/user_messages.h"

#include <QCoroTimer>
#include <QPointer>
#include <QTimer>

namespace tembrix {

namespace {
const QString apiPrefix = QStringLiteral("/api/tembrix/v2");
} // namespace

ServerService::ServerService(SettingsService &settings, SecurityService &security,
                             DevicePreferencesService &preferences, HistoryService &history, FileSaver &saver,
                             NearbyDevicesService &nearby, TransferEngine &engine, LocalDeviceInfoService &local)
    : m_settings(settings)
    , m_security(security)
    , m_preferences(preferences)
    , m_history(history)
    , m_saver(saver)
    , m_nearby(nearby)
    , m_engine(engine)
    , m_local(local)
    , m_router({
          {QStringLiteral("GET"), apiPrefix + QStringLiteral("/info"),
           [this](HttpRequest &r) { return handleInfo(r); }},
          {QStringLiteral("POST"), apiPrefix + QStringLiteral("/register"),
           [this](HttpRequest &r) { return handleRegister(r); }},
          {QStringLiteral("POST"), apiPrefix + QStringLiteral("/prepare-upload"),
           [this](HttpRequest &r) { return handlePrepareUpload(r); }},
          {QStringLiteral("POST"), apiPrefix + QStringLiteral("/upload"),
           [this](HttpRequest &r) { return handleUpload(r); }},
          {QStringLiteral("POST"), apiPrefix + QStringLiteral("/cancel"),
           [this](HttpRequest &r) { return handleCancel(r); }},
      })
{}

ServerService::~ServerService()
{
    releaseSessionLocks();
    closeServer();
}

quint16 ServerService::boundPort() const
{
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

QCoro::Task<std::unique_ptr<HttpServer>> ServerService::bindServer(int port, bool https)
{
    const QPointer<ServerService> self(this);
    for (int attempt = 0;; ++attempt) {
        std::exception_ptr error;
        try {
            auto server = std::make_unique<HttpServer>([this](HttpRequest &r) { return m_router.handle(r); });
            if (https)
                server->listen(quint16(port), m_security.createServerContext(), m_bindAddress);
            else
                server->listen(quint16(port), std::nullopt, m_bindAddress);
            co_return server;
        } catch (...) {
            error = std::current_exception();
        }
        if (!isAddressInUse(error) || attempt == 5)
            std::rethrow_exception(error);
        co_await QCoro::sleepFor(m_timing.bindRetryStep * (attempt + 1));
        if (!self)
            throw StateError(QStringLiteral("The receive server is gone"));
    }
}

void ServerService::closeServer()
{
    if (m_http) {
        // The held proposals lose their connections here; that is this side's doing, not their
        // senders' giving up.
        m_closingServer = true;
        m_http->close();
        m_http.reset();
        m_closingServer = false;
    }
}

QCoro::Task<void> ServerService::startServer(bool scanAlternatePorts)
{
    if (m_state.starting)
        co_return;
    // The service may go away (application exit) while a bind is retried.
    const QPointer<ServerService> self(this);
    const AsyncMutex::Lock lock = co_await m_lifecycle.lock();
    if (!self || m_state.starting)
        co_return;
    update({.starting = true, .portBlocked = false, .clearError = true});
    auto &settings = m_settings;
    std::exception_ptr error;
    try {
        closeServer();
        const SettingsState current = settings.state();
        m_http = co_await bindServer(current.port, current.https);
        update({.running = true, .starting = false, .portBlocked = false, .clearError = true});
        m_log.info((current.https ? QStringLiteral("HTTPS") : QStringLiteral("HTTP")) +
                   QStringLiteral(" server listening on port %1").arg(current.port));
    } catch (...) {
        error = std::current_exception();
    }
    if (!error || !self)
        co_return;
    const bool blocked = isAddressInUse(error);
    if (scanAlternatePorts && blocked && co_await tryAlternatePorts())
        co_return;
    if (!self)
        co_return;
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
    m_log.severe(QStringLiteral("Failed to start server on port %1").arg(settings.state().port), text);
}

QCoro::Task<bool> ServerService::tryAlternatePorts()
{
    auto &settings = m_settings;
    const int base = settings.state().port;
    const QPointer<ServerService> self(this);
    for (int i = 1; i <= 8 && base + i <= 65535; ++i) {
        settings.setPort(base + i);
        std::exception_ptr error;
        try {
            m_http = co_await bindServer(base + i, settings.state().https);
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
        if (!isAddressInUse(error))
            break;
    }
    settings.setPort(base);
    co_return false;
}

QCoro::Task<void> ServerService::tryNextPort()
{
    auto &settings = m_settings;
    const int next = settings.state().port + 1;
    if (next > 65535)
        co_return;
    settings.setPort(next);
    co_await startServer();
}

QCoro::Task<void> ServerService::stopServer()
{
    const QPointer<ServerService> self(this);
    const AsyncMutex::Lock lock = co_await m_lifecycle.lock();
    if (!self)
        co_return;
    releaseSessionLocks();
    // Let the held proposals write their "Cancelled" answers before the connections go.
    for (int i = 0; i < 50 && m_heldRequests > 0; ++i) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        if (!self)
            co_return;
    }
    closeServer();
    m_engine.clearIncoming();
    setState(ServerState{});
}

// ---- receive sessions -----------------------------------------------------------------------

bool ServerService::isActive(const QString &sessionId) const
{
    return m_state.activeSession && m_state.activeSession->sessionId == sessionId;
}

std::shared_ptr<IncomingTransfer> ServerService::transferOf(const QString &sessionId) const
{
    const std::shared_ptr<IncomingTransfer> &shown = m_engine.incoming();
    return shown && shown->sessionId() == sessionId ? shown : nullptr;
}

void ServerService::acceptSession(const QString &sessionId)
{
    std::optional<ReceiveSessions::Pending> pending = m_sessions.takePending(sessionId);
    if (!pending)
        return;
    const TokenMap tokens = m_sessions.admit(sessionId, pending->state.files);
    update({.activeSession = pending->state.copyWith(ReceiveSessionStatus::accepted, tokens)});
    QList<ProgressFileInfo> files;
    files.reserve(pending->state.files.size());
    for (const auto &[id, file] : pending->state.files.entries())
        files.append(ProgressFileInfo{id, file.fileName, file.size, file.fileType});
    if (!m_engine.beginIncoming(sessionId, files)) {
        // The session table admits one transfer at a time; a transfer still on show here is a
        // leftover of one that ended without word.
        m_log.warning(QStringLiteral("An incoming transfer was still on show; it is replaced"));
        m_engine.clearIncoming();
        m_engine.beginIncoming(sessionId, files);
    }
    pending->decision->deliver(PrepareUploadResponseDto{sessionId, tokens});
}

void ServerService::declineSession(const QString &sessionId)
{
    std::optional<ReceiveSessions::Pending> pending = m_sessions.takePending(sessionId);
    if (!pending)
        return;
    const ReceiveSessionState &s = pending->state;
    std::exception_ptr historyError;
    try {
        m_history.recordReceive(TransferOutcome::declined, s.sessionId, s.sender, s.files, s.senderIp);
    } catch (...) {
        historyError = std::current_exception();
    }
    // The sender gets its answer and the prompt closes even when the history could not be stored.
    pending->decision->fail(std::make_exception_ptr(ReceiveSessionEndedError(QStringLiteral("Declined"))));
    if (isActive(sessionId))
        update({.clearSession = true});
    if (historyError)
        std::rethrow_exception(historyError);
}

bool ServerService::isReceivingBusy()
{
    healStaleSessions();
    return m_sessions.isBusy(m_state.activeSession);
}

void ServerService::healStaleSessions()
{
    for (const QString &id : m_sessions.staleProposals(m_timing.now(), m_timing.staleAfter)) {
        try {
            cancelReceiveSession(id);
        } catch (const std::exception &e) {
            m_log.warning(QStringLiteral("Could not record a stale session"), errorText(e));
        }
    }
    if (!m_state.activeSession)
        return;
    const ReceiveSessionState &active = *m_state.activeSession;
    if (active.status == ReceiveSessionStatus::pending && !m_sessions.findPending(active.sessionId)) {
        update({.clearSession = true});
    } else if (active.status == ReceiveSessionStatus::accepted && !m_sessions.hasWorkLeft(active.sessionId)) {
        m_engine.clearIncoming();
        update({.clearSession = true});
    }
}

void ServerService::cancelReceiveSession(const QString &sessionId)
{
    if (std::optional<ReceiveSessions::Pending> pending = m_sessions.takePending(sessionId))
        pending->decision->fail(std::make_exception_ptr(ReceiveSessionEndedError(QStringLiteral("Cancelled"))));
    const bool active = isActive(sessionId);
    // Only an accepted session of this side has progress on show; any other progress (another
    // session's, an outgoing send's) is none of this cancel's business.
    const bool showsProgress = active && m_state.activeSession->status == ReceiveSessionStatus::accepted;
    std::exception_ptr historyError;
    if (active) {
        const ReceiveSessionState &s = *m_state.activeSession;
        try {
            m_history.recordReceive(TransferOutcome::cancelled, s.sessionId, s.sender, s.files, s.senderIp,
                                    m_sessions.takeSavedPaths(sessionId));
        } catch (...) {
            historyError = std::current_exception();
        }
    }
    m_sessions.forgetSession(sessionId);
    if (showsProgress)
        m_engine.clearIncoming();
    if (isActive(sessionId))
        update({.clearSession = true});
    if (historyError)
        std::rethrow_exception(historyError);
}

void ServerService::awaitUploadRetry(const QString &token, const QString &sessionId, int attempt)
{
    // A sender whose upload broke tries again at once; one that never does is gone, and the
    // file it still owes would keep this receiver busy for good.
    QTimer::singleShot(m_timing.uploadRetryGrace, this, [this, token, sessionId, attempt] {
        if (!m_sessions.awaitsRetry(token, attempt) || !isActive(sessionId))
            return;
        // Other files of the session still arriving: it ends, if it must, once they are in.
        if (m_sessions.hasUploadsInFlight(sessionId)) {
            awaitUploadRetry(token, sessionId, attempt);
            return;
        }
        m_log.warning(QStringLiteral("A failed upload was not tried again; the transfer is cancelled"));
        try {
            cancelReceiveSession(sessionId);
        } catch (const std::exception &e) {
            m_log.warning(QStringLiteral("Could not record a cancelled session"), errorText(e));
        }
    });
}

void ServerService::clearActiveSession()
{
    m_engine.clearIncoming();
    releaseSessionLocks();
    update({.clearSession = true});
}

void ServerService::releaseSessionLocks()
{
    m_sessions.releaseAll(std::make_exception_ptr(ReceiveSessionEndedError(QStringLiteral("Cancelled"))));
}

} // namespace tembrix
