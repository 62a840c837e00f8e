/*
 * Serves the receiving side of the protocol under /api/tembrix/v2: info, register, prepare-upload,
 * upload and cancel. A prepare-upload proposal is held open on a Decision until it is accepted,
 * declined, cancelled, timed out or shut down. Acceptance mints one token per file, and each
 * upload spends a token and streams its file to FileSaver. Pending proposals, upload targets,
 * in-flight counts and saved paths together decide whether the receiver is busy; the last finished
 * upload records the session in history and clears it. Binding retries a busy port and can move on
 * to the next eight.
 */
#include "provider/network/server_service.h"

#include "config/service_container.h"
#include "network/http_server.h"
#include "provider/device_preferences_service.h"
#include "provider/history_service.h"
#include "provider/home_tab_service.h"
#include "provider/network/nearby_devices_service.h"
#include "provider/progress_service.h"
#include "provider/security_service.h"
#include "provider/settings_service.h"
#include "util/file_saver.h"
#include "util/platform_errors.h"
#include "util/user_messages.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <coroutine>

namespace tembrix {

namespace {

const QString apiPrefix = QStringLiteral("/api/tembrix/v2");

json::Json messageBody(const QString &message)
{
    json::Json body = json::Json::object();
    body["message"] = json::utf8(message);
    return body;
}

// Used both as session ids and as upload tokens.
QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The proposal's answer was refused on this side: "Cancelled" (cancel, stop, reset) or
// "Declined".
class SessionEndedError : public HttpException
{
public:
    // Carries only the message; handlePrepareUpload reads "Cancelled" from it to tell a cancel
    // from a decline.
    explicit SessionEndedError(const QString &message)
        : HttpException(message, QString())
    {}
};

} // namespace

// The one-shot signal a held proposal waits on: it delivers the answer or an error, once.
class ServerService::Decision
{
public:
    // Awaited through a handle that points here: g++ 12 copies an awaiter that co_await is given
    // by reference, and the copy would keep the waiting coroutine to itself.
    struct Awaiter
    {
        Decision *decision;
        // Ready at once when the answer came before the proposal began waiting, so no handle is
        // stored.
        bool await_ready() const noexcept { return decision->m_fired; }
        void await_suspend(std::coroutine_handle<> handle) { decision->m_waiter = handle; }
        // Rethrows a stored error inside the waiting coroutine, so a decline, cancel or timeout
        // surfaces as an exception from co_await.
        PrepareUploadResponseDto await_resume() { return decision->result(); }
    };

    Decision() = default;
    Decision(const Decision &) = delete;
    Decision &operator=(const Decision &) = delete;

    bool fired() const { return m_fired; }
    Awaiter wait() { return Awaiter{this}; }

    void deliver(PrepareUploadResponseDto response)
    {
        // Only the first of deliver or fail counts; a timeout after an accept, or a cancel after a
        // decline, is ignored.
        if (m_fired)
            return;
        m_value = std::move(response);
        fire();
    }

    void fail(std::exception_ptr error)
    {
        if (m_fired)
            return;
        m_error = std::move(error);
        fire();
    }

private:
    PrepareUploadResponseDto result() const
    {
        if (m_error)
            std::rethrow_exception(m_error);
        return *m_value;
    }

    void fire()
    {
        m_fired = true;
        // The handle is cleared before resuming, so a waiter is resumed at most once; with no
        // waiter yet, a later await_ready sees m_fired instead.
        if (auto waiter = std::exchange(m_waiter, {}))
            // Resumed from the event loop, never inside the caller's stack.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    bool m_fired = false;
    std::optional<PrepareUploadResponseDto> m_value;
    std::exception_ptr m_error;
    std::coroutine_handle<> m_waiter;
};

// One fresh token per file id in the proposal; an empty file map gives no tokens.
TokenMap createFileTokens(const FileDtoMap &files)
{
    TokenMap tokens;
    for (const QString &id : files.keys())
        tokens.insert(id, newUuid());
    return tokens;
}

std::unique_ptr<ServerService> ServerService::create(ServiceContainer &container)
{
    return std::make_unique<ServerService>(container);
}

// Each route calls a handler on this service, and the HttpServer built in bindServer hands every
// request to this router.
ServerService::ServerService(ServiceContainer &container)
    : m_container(container)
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
    // Held proposals are failed with "Cancelled" before the server closes. Their resumptions are
    // queued on the event loop and run after this object is gone, which is why the handlers check
    // their QPointer.
    releaseSessionLocks();
    closeServer();
}

quint16 ServerService::boundPort() const
{
    // Returns 0 when no server exists or it is not listening.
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
    // Rethrows the error to inspect it. Returns true when the text mentions an address in use, or
    // when it is a SocketError whose OS code is one of the three listed. Anything else, including
    // non-std exceptions, gives false.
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
    // Tries up to six binds, sleeping bindRetryStep times 1, 2, 3, 4 and 5 after attempts 0 to 4,
    // fifteen steps in all before the last try. Any failure other than address-in-use is rethrown
    // at once.
    for (int attempt = 0;; ++attempt) {
        std::exception_ptr error;
        try {
            // Each attempt builds a new server; a failed one is destroyed with its unique_ptr.
            auto server = std::make_unique<HttpServer>([this](HttpRequest &r) { return m_router.handle(r); });
            if (https)
                server->listen(quint16(port), m_container.get<SecurityService>().createServerContext());
            else
                server->listen(quint16(port));
            co_return server;
        } catch (...) {
            error = std::current_exception();
        }
        if (!isAddressInUse(error) || attempt == 5)
            std::rethrow_exception(error);
        co_await QCoro::sleepFor(m_timing.bindRetryStep * (attempt + 1));
        // The sleep can outlive the service, and this stops the loop from touching m_container
        // afterwards.
        if (!self)
            throw StateError(QStringLiteral("The receive server is gone"));
    }
}

void ServerService::closeServer()
{
    if (m_http) {
        m_http->close();
        m_http.reset();
    }
}

QCoro::Task<void> ServerService::startServer(bool scanAlternatePorts)
{
    // A second call while a bind is in progress returns at once.
    if (m_state.starting)
        co_return;
    // The service may go away (application exit) while a bind is retried.
    const QPointer<ServerService> self(this);
    update({.starting = true, .portBlocked = false, .clearError = true});
    auto &settings = m_container.get<SettingsService>();
    std::exception_ptr error;
    try {
        // Any previous server is closed first so the configured port can be bound again.
        closeServer();
        const SettingsState current = settings.state();
        m_http = co_await bindServer(current.port, current.https);
        update({.running = true, .starting = false, .portBlocked = false, .clearError = true});
        m_log.info((current.https ? QStringLiteral("HTTPS") : QStringLiteral("HTTP")) +
                   QStringLiteral(" server listening on port %1").arg(current.port));
    } catch (...) {
        error = std::current_exception();
    }
    // Nothing more to do on success, or when the service went away during the bind.
    if (!error || !self)
        co_return;
    const bool blocked = isAddressInUse(error);
    // Tried only with scanAlternatePorts and a busy port; when an alternate binds, the state has
    // already been updated there.
    if (scanAlternatePorts && blocked && co_await tryAlternatePorts())
        co_return;
    if (!self)
        co_return;
    // portBlocked records whether the failure was a busy port, and the user message is chosen with
    // the same flag.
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
    auto &settings = m_container.get<SettingsService>();
    const int base = settings.state().port;
    const QPointer<ServerService> self(this);
    // Tries base+1 to base+8, never past 65535: with base 65530, only 65531 to 65535 are tried.
    // Settings take each port before its bind, so a success keeps the new port.
    for (int i = 1; i <= 8 && base + i <= 65535; ++i) {
        settings.setPort(base + i);
        std::exception_ptr error;
        try {
            m_http = co_await bindServer(base + i, settings.state().https);
            update({.running = true, .starting = false, .portBlocked = false, .clearError = true});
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
        // A different kind of error ends the search early.
        if (!isAddressInUse(error))
            break;
    }
    // Restores the configured port when no alternate could be bound.
    settings.setPort(base);
    co_return false;
}

QCoro::Task<void> ServerService::tryNextPort()
{
    auto &settings = m_container.get<SettingsService>();
    // Moves the saved port up by one and starts again; nothing happens past 65535.
    const int next = settings.state().port + 1;
    if (next > 65535)
        co_return;
    settings.setPort(next);
    co_await startServer();
}

QCoro::Task<void> ServerService::stopServer()
{
    // Fails every held proposal with "Cancelled" and drops all tokens, so no further upload is
    // accepted.
    releaseSessionLocks();
    // Let the held proposals write their "Cancelled" answers before the connections go.
    const QPointer<ServerService> self(this);
    // Waits at most 50 times 10 ms, half a second, for m_heldRequests to reach zero.
    for (int i = 0; i < 50 && m_heldRequests > 0; ++i) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        if (!self)
            co_return;
    }
    closeServer();
    m_container.get<ProgressService>().clear();
    // Progress is cleared and the state reset only after the server is closed.
    setState(ServerState{});
}

// ---- info and register ----------------------------------------------------------------------

QCoro::Task<void> ServerService::handleInfo(HttpRequest &request)
{
    // Answers with this device's own description without reading any body.
    co_await SimpleServer::writeJson(request, 200, buildLocalRegisterDto(m_container).toInfoJson());
}

QCoro::Task<void> ServerService::handleRegister(HttpRequest &request)
{
    // Checked after every wait in the handlers: one can wake after the service is gone (its
    // server dropped the connection on the way out) and must then touch nothing of it.
    const QPointer<ServerService> self(this);
    const QString body = co_await SimpleServer::readBody(request);
    if (!self)
        co_return;
    const RegisterDto caller = RegisterDto::fromJson(json::parse(body));
    // A missing remote address is stored as the literal "unknown".
    const QString ip = request.remoteAddress().value_or(QStringLiteral("unknown"));
    const QString own = m_container.get<SettingsService>().state().fingerprint;
    // A caller claiming this device's own fingerprint still gets an answer but is not added to the
    // nearby list.
    if (caller.fingerprint != own)
        m_container.get<NearbyDevicesService>().dispatch(RegisterDeviceAction{caller.toDevice(ip), own});
    RegisterDto local = buildLocalRegisterDto(m_container);
    // Reports the scheme this server actually listens with, replacing whatever
    // buildLocalRegisterDto put there.
    local.protocol = m_http && m_http->isSecure() ? QStringLiteral("https") : QStringLiteral("http");
    co_await SimpleServer::writeJson(request, 200, local.toJson());
}

// ---- receive sessions -----------------------------------------------------------------------

ServerService::PendingSession *ServerService::findPending(const QString &sessionId)
{
    // A sequence of id/session pairs, searched in order.
    for (auto &[id, pending] : m_pendingSessions)
        if (id == sessionId)
            return &pending;
    return nullptr;
}

std::optional<ServerService::PendingSession> ServerService::takePending(const QString &sessionId)
{
    for (auto it = m_pendingSessions.begin(); it != m_pendingSessions.end(); ++it) {
        if (it->first == sessionId) {
            // Moves the entry out before erasing it, so the caller owns the Decision's shared_ptr
            // and can still answer it.
            PendingSession pending = std::move(it->second);
            m_pendingSessions.erase(it);
            return pending;
        }
    }
    return std::nullopt;
}

QHash<QString, QString> ServerService::takeSavedPaths(const QString &sessionId)
{
    // Removes the paths too, so a session's saved files are reported to history once.
    return m_savedPathsBySession.take(sessionId);
}

bool ServerService::isActive(const QString &sessionId) const
{
    return m_state.activeSession && m_state.activeSession->sessionId == sessionId;
}

// A session still has work while a token of it is unused or one of its uploads is arriving.
bool ServerService::hasWorkLeft(const QString &sessionId) const
{
    // A spent token is gone from m_uploadTargets, so this count is what keeps a session busy
    // during its last file.
    if (m_uploadsInFlight.value(sessionId) > 0)
        return true;
    for (const UploadTarget &target : m_uploadTargets)
        if (target.sessionId == sessionId)
            return true;
    return false;
}

QCoro::Task<void> ServerService::handlePrepareUpload(HttpRequest &request)
{
    // Checked before reading the body, so a second proposal gets 409 while one is pending or an
    // accepted session still has tokens or uploads.
    if (isReceivingBusy()) {
        co_await SimpleServer::writeJson(request, 409, messageBody(QStringLiteral("Busy")));
        co_return;
    }
    const QPointer<ServerService> self(this);
    const QString body = co_await SimpleServer::readBody(request);
    if (!self)
        co_return;
    const PrepareUploadRequestDto proposal =
        PrepareUploadRequestDto::fromJson(json::requireObject(json::parse(body), "prepare-upload"));

    const QString sessionId = newUuid();
    const ReceiveSessionState session{
        sessionId, proposal.info, proposal.files, request.remoteAddress(), {}, ReceiveSessionStatus::pending};
    auto decision = std::make_shared<Decision>();
    // createdAt lets healStaleSessions cancel a proposal nobody answers.
    m_pendingSessions.emplace_back(sessionId, PendingSession{session, decision, m_timing.now()});
    // Counted until this handler resumes, so stopServer can wait for the answer to be written.
    ++m_heldRequests;
    update({.activeSession = session});
    m_log.info(
        QStringLiteral("Incoming transfer from %1 (%2 files)").arg(proposal.info.alias).arg(proposal.files.size()));

    // The timer holds only a weak_ptr: once the proposal is answered and its handler ends, the
    // Decision is freed and the timeout does nothing. Even while it is alive, fail is ignored
    // after an answer.
    QTimer::singleShot(m_timing.decisionTimeout, this, [weak = std::weak_ptr<Decision>(decision)] {
        if (auto d = weak.lock())
            d->fail(std::make_exception_ptr(TimeoutError(QStringLiteral("Timed out"))));
    });

    // Over TLS the claimed fingerprint must be the one of the certificate the sender presented;
    // over plain HTTP nothing can check the claim.
    const QString claimed = proposal.info.fingerprint;
    // Auto-accept needs a trusted fingerprint and, over TLS, a matching certificate; otherwise the
    // proposal waits for the user.
    const bool trusted = m_container.get<DevicePreferencesService>().isTrusted(claimed) &&
                         (!request.isSecure() || request.peerCertificateFingerprint() == claimed);
    if (trusted) {
        // Accepting here fires the Decision before the wait below, so await_ready is true and no
        // suspension happens.
        acceptSession(sessionId);
        m_container.get<HomeTabService>().setState(HomeTab::receive);
    }

    std::exception_ptr error;
    bool accepted = false;
    try {
        const PrepareUploadResponseDto response = co_await decision->wait();
        accepted = true;
        // An answer to a sender that is gone is dropped without a word; its tokens would then
        // keep this receiver busy with a session nobody can upload to.
        if (!request.isConnected())
            throw ConnectionClosedError(QStringLiteral("Connection closed before the answer"));
        co_await SimpleServer::writeJson(request, 200, response.toJson());
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    // Decremented once the proposal has an outcome, whether the answer was written or an error was
    // caught.
    --m_heldRequests;
    if (!error)
        co_return;

    // Drops the pending entry if it is still there, for example after a timeout.
    takePending(sessionId);
    bool timedOut = false;
    bool cancelled = false;
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        timedOut = true;
    } catch (const HttpException &e) {
        // Only the message "Cancelled" counts as a cancel; any other error that is not a timeout
        // ends as "Declined".
        cancelled = e.message() == QLatin1String("Cancelled");
    } catch (...) {
    }
    if (timedOut) {
        // A timed-out proposal clears the prompt if it is still shown, and the sender gets 403
        // "Timed out".
        if (isActive(sessionId))
            update({.clearSession = true});
        co_await SimpleServer::writeJson(request, 403, messageBody(QStringLiteral("Timed out")));
        co_return;
    }
    if (isActive(sessionId)) {
        // The answer to an accepted proposal never reached its sender: nothing will arrive for
        // the progress that acceptance started.
        if (accepted)
            m_container.get<ProgressService>().clear();
        if (cancelled)
            update({.clearSession = true});
        else
            update({.activeSession = session.copyWith(ReceiveSessionStatus::declined)});
    }
    co_await SimpleServer::writeJson(request, 403,
                                     messageBody(cancelled ? QStringLiteral("Cancelled") : QStringLiteral("Declined")));
}

void ServerService::acceptSession(const QString &sessionId)
{
    // Ignored when the session is no longer pending, for example after a timeout or cancel.
    std::optional<PendingSession> pending = takePending(sessionId);
    if (!pending)
        return;
    const TokenMap tokens = createFileTokens(pending->state.files);
    for (const auto &[fileId, token] : tokens.entries())
        m_uploadTargets.insert(token, UploadTarget{sessionId, *pending->state.files.find(fileId)});
    update({.activeSession = pending->state.copyWith(ReceiveSessionStatus::accepted, tokens)});
    QList<ProgressFileInfo> files;
    for (const auto &[id, file] : pending->state.files.entries())
        files.append(ProgressFileInfo{id, file.fileName, file.size, file.fileType});
    m_container.get<ProgressService>().startSession(files);
    // Delivered last, so the tokens exist and the progress session has started before the sender
    // can upload.
    pending->decision->deliver(PrepareUploadResponseDto{sessionId, tokens});
}

void ServerService::declineSession(const QString &sessionId)
{
    std::optional<PendingSession> pending = takePending(sessionId);
    if (!pending)
        return;
    const ReceiveSessionState &s = pending->state;
    std::exception_ptr historyError;
    try {
        m_container.get<HistoryService>().recordReceive(TransferOutcome::declined, s.sessionId, s.sender, s.files,
                                                        s.senderIp);
    } catch (...) {
        historyError = std::current_exception();
    }
    // The sender gets its answer and the prompt closes even when the history could not be stored.
    pending->decision->fail(std::make_exception_ptr(SessionEndedError(QStringLiteral("Declined"))));
    // Clears the prompt only if this session is still the one shown.
    if (isActive(sessionId))
        update({.clearSession = true});
    if (historyError)
        std::rethrow_exception(historyError);
}

bool ServerService::isReceivingBusy()
{
    // Stale proposals are cancelled and leftover active sessions cleared before deciding.
    healStaleSessions();
    if (!m_pendingSessions.empty())
        return true;
    if (!m_state.activeSession)
        return false;
    const ReceiveSessionState &active = *m_state.activeSession;
    // Finished or declined sessions do not block; an accepted one blocks while it has work, and a
    // pending one while its proposal is still held.
    switch (active.status) {
    case ReceiveSessionStatus::completed:
    case ReceiveSessionStatus::declined:
        return false;
    case ReceiveSessionStatus::accepted:
        return hasWorkLeft(active.sessionId);
    case ReceiveSessionStatus::pending:
        return findPending(active.sessionId) != nullptr;
    }
    return false;
}

void ServerService::healStaleSessions()
{
    const QDateTime now = m_timing.now();
    QStringList stale;
    for (const auto &[id, pending] : m_pendingSessions)
        if (pending.createdAt.msecsTo(now) > m_timing.staleAfter.count())
            stale.append(id);
    for (const QString &id : stale) {
        // A history error for one stale session is logged and does not stop the others.
        try {
            cancelReceiveSession(id);
        } catch (const std::exception &e) {
            m_log.warning(QStringLiteral("Could not record a stale session"), errorText(e));
        }
    }
    if (!m_state.activeSession)
        return;
    const ReceiveSessionState &active = *m_state.activeSession;
    // Clears a pending status with no held proposal, or an accepted session with no tokens or
    // uploads left; the second case also clears progress.
    if (active.status == ReceiveSessionStatus::pending && !findPending(active.sessionId)) {
        update({.clearSession = true});
    } else if (active.status == ReceiveSessionStatus::accepted && !hasWorkLeft(active.sessionId)) {
        m_container.get<ProgressService>().clear();
        update({.clearSession = true});
    }
}

QCoro::Task<void> ServerService::handleCancel(HttpRequest &request)
{
    // A cancel is always answered 200; a history entry that cannot be stored is only logged.
    if (const auto id = resolveCancelSessionId(request)) {
        try {
            cancelReceiveSession(*id);
        } catch (const std::exception &e) {
            m_log.warning(QStringLiteral("Could not record a cancelled session"), errorText(e));
        }
    }
    co_await SimpleServer::writeEmpty(request);
}

std::optional<QString> ServerService::resolveCancelSessionId(const HttpRequest &request) const
{
    // A non-empty sessionId wins. Otherwise the fingerprint must match a sender at the same remote
    // address, with pending proposals searched before the active session.
    if (const auto id = request.queryParameter(QStringLiteral("sessionId")); id && !id->isEmpty())
        return id;
    const auto fingerprint = request.queryParameter(QStringLiteral("fingerprint"));
    if (!fingerprint || fingerprint->isEmpty())
        return std::nullopt;
    const auto from = request.remoteAddress();
    for (const auto &[id, pending] : m_pendingSessions)
        if (pending.state.sender.fingerprint == *fingerprint && pending.state.senderIp == from)
            return id;
    if (m_state.activeSession && m_state.activeSession->sender.fingerprint == *fingerprint &&
        m_state.activeSession->senderIp == from)
        return m_state.activeSession->sessionId;
    // No match, or no usable parameter, gives nullopt and the cancel does nothing.
    return std::nullopt;
}

void ServerService::cancelReceiveSession(const QString &sessionId)
{
    // Answers a held proposal with "Cancelled"; an already accepted session has no pending entry
    // and skips this.
    if (std::optional<PendingSession> pending = takePending(sessionId))
        pending->decision->fail(std::make_exception_ptr(SessionEndedError(QStringLiteral("Cancelled"))));
    std::exception_ptr historyError;
    if (isActive(sessionId)) {
        const ReceiveSessionState &s = *m_state.activeSession;
        try {
            // History is recorded only for the session on screen, with the paths of the files
            // already saved.
            m_container.get<HistoryService>().recordReceive(TransferOutcome::cancelled, s.sessionId, s.sender, s.files,
                                                            s.senderIp, takeSavedPaths(sessionId));
        } catch (...) {
            historyError = std::current_exception();
        }
    }
    // All its unused tokens go, so further uploads for it get 403 "Invalid token".
    m_uploadTargets.removeIf([&](const auto &it) { return it.value().sessionId == sessionId; });
    m_savedPathsBySession.remove(sessionId);
    // Progress is cleared even when the cancelled session is not the active one.
    m_container.get<ProgressService>().clear();
    if (isActive(sessionId))
        update({.clearSession = true});
    if (historyError)
        std::rethrow_exception(historyError);
}

void ServerService::clearActiveSession()
{
    m_container.get<ProgressService>().clear();
    // Also cancels every held proposal and drops all tokens, not only those of the active session.
    releaseSessionLocks();
    update({.clearSession = true});
}

void ServerService::releaseSessionLocks()
{
    // fail does nothing for decisions already answered.
    for (auto &[id, pending] : m_pendingSessions)
        pending.decision->fail(std::make_exception_ptr(SessionEndedError(QStringLiteral("Cancelled"))));
    m_pendingSessions.clear();
    m_uploadTargets.clear();
    m_savedPathsBySession.clear();
    // Clearing the counts makes hasWorkLeft false even for uploads still streaming.
    m_uploadsInFlight.clear();
}

// ---- uploads --------------------------------------------------------------------------------

QCoro::Task<void> ServerService::handleUpload(HttpRequest &request)
{
    const auto token = request.queryParameter(QStringLiteral("token"));
    // A missing or unknown token, including one already spent, gets 403.
    if (!token || !m_uploadTargets.contains(*token)) {
        co_await SimpleServer::writeJson(request, 403, messageBody(QStringLiteral("Invalid token")));
        co_return;
    }
    // Used up from here on, whatever follows.
    const UploadTarget target = m_uploadTargets.take(*token);
    const QString sessionId = target.sessionId;
    const FileDto file = target.file;
    // Paired with the decrement after saveStream, so the session counts as busy while the file
    // streams.
    ++m_uploadsInFlight[sessionId];

    auto &progress = m_container.get<ProgressService>();
    const QPointer<ServerService> self(this);
    // A late upload of an ended session must not move the progress of another one.
    FileSaver::Progress onProgress = [this, self, &progress, sessionId, id = file.id](double fraction) {
        if (self && isActive(sessionId))
            progress.updateFile(id, fraction);
    };
    FileSaver::ChunkSource body = [&request] { return request.readChunk(); };
    QString path;
    std::exception_ptr error;
    try {
        // saveStream pulls chunks from the request and reports fractions to onProgress; the path
        // it returns is kept only if the session is still active.
        path = co_await m_container.get<FileSaver>().saveStream(file.fileName, file.fileType, std::move(onProgress),
                                                                std::move(body), file.size);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    // The count drops even when the save failed, and it is erased at zero so hasWorkLeft finds no
    // entry.
    if (auto it = m_uploadsInFlight.find(sessionId); it != m_uploadsInFlight.end() && --it.value() <= 0)
        m_uploadsInFlight.erase(it);
    // A failed save is rethrown after the count drops; the session stays, and no history is
    // written here.
    if (error)
        std::rethrow_exception(error);

    const bool active = isActive(sessionId);
    if (active) {
        // Saved paths are kept only for the session still shown.
        m_savedPathsBySession[sessionId].insert(file.id, path);
        progress.completeFile(file.id, path, file.fileType, file.size);
    }
    co_await SimpleServer::writeEmpty(request);
    if (!self)
        co_return;

    // Completes only if this upload belonged to the active session, that session is still active
    // after the write, and no token or upload is left. With three files, whichever upload finishes
    // last completes the session.
    if (!active || !isActive(sessionId) || hasWorkLeft(sessionId))
        co_return;
    const ReceiveSessionState completed = m_state.activeSession->copyWith(ReceiveSessionStatus::completed);
    std::exception_ptr historyError;
    try {
        m_container.get<HistoryService>().recordReceive(TransferOutcome::completed, completed.sessionId,
                                                        completed.sender, completed.files, completed.senderIp,
                                                        takeSavedPaths(sessionId));
    } catch (...) {
        historyError = std::current_exception();
    }
    // The files are in: the session ends even when its history entry could not be stored.
    progress.finalizeSession(true);
    update({.clearSession = true});
    if (historyError)
        std::rethrow_exception(historyError);
}

} // namespace tembrix
