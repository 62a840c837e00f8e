#pragma once

#include "config/logging.h"
#include "model/state/server_state.h"
#include "util/simple_server.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace tembrix {

class HttpServer;
class ServiceContainer;

// The receive server: binds over HTTP or HTTPS on the configured port (with retries and, at
// start-up, a move to one of the next eight ports), answers the transfer API, holds each
// proposal open while the user decides, hands out upload tokens and streams accepted files to
// disk.
class ServerService : public QObject
{
    Q_OBJECT
public:
    // Waits and limits; tests shorten them.
    struct Timing
    {
        std::chrono::milliseconds decisionTimeout{300'000};
        std::chrono::milliseconds staleAfter{360'000};
        std::chrono::milliseconds bindRetryStep{250};
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    };

    static std::unique_ptr<ServerService> create(ServiceContainer &container);
    explicit ServerService(ServiceContainer &container);
    ~ServerService() override;

    const ServerState &state() const { return m_state; }
    void setTiming(Timing timing) { m_timing = std::move(timing); }
    // The port actually bound, 0 when not running.
    quint16 boundPort() const;

    // Never raises: a failure ends in the state (error, portBlocked) and a SEVERE log line.
    QCoro::Task<void> startServer(bool scanAlternatePorts = false);
    QCoro::Task<void> tryNextPort();
    QCoro::Task<void> stopServer();

    void acceptSession(const QString &sessionId);
    void declineSession(const QString &sessionId);
    // Ends every session without history entries (reset).
    void clearActiveSession();

Q_SIGNALS:
    void stateChanged();

private:
    class Decision;
    struct PendingSession
    {
        ReceiveSessionState state;
        std::shared_ptr<Decision> decision;
        QDateTime createdAt;
    };
    struct UploadTarget
    {
        QString sessionId;
        FileDto file;
    };

    void setState(ServerState state);
    void update(const ServerState::Changes &changes);

    QCoro::Task<std::unique_ptr<HttpServer>> bindServer(int port, bool https);
    QCoro::Task<bool> tryAlternatePorts();
    void closeServer();
    static bool isAddressInUse(const std::exception_ptr &error);

    QCoro::Task<void> handleInfo(HttpRequest &request);
    QCoro::Task<void> handleRegister(HttpRequest &request);
    QCoro::Task<void> handlePrepareUpload(HttpRequest &request);
    QCoro::Task<void> handleUpload(HttpRequest &request);
    QCoro::Task<void> handleCancel(HttpRequest &request);

    bool isReceivingBusy();
    void healStaleSessions();
    std::optional<QString> resolveCancelSessionId(const HttpRequest &request) const;
    void cancelReceiveSession(const QString &sessionId);
    void releaseSessionLocks();
    bool isActive(const QString &sessionId) const;
    bool hasWorkLeft(const QString &sessionId) const;
    PendingSession *findPending(const QString &sessionId);
    std::optional<PendingSession> takePending(const QString &sessionId);
    QHash<QString, QString> takeSavedPaths(const QString &sessionId);

    ServiceContainer &m_container;
    Logger m_log{QStringLiteral("ServerService")};
    Timing m_timing;
    ServerState m_state;
    SimpleServer m_router;
    std::unique_ptr<HttpServer> m_http;

    std::vector<std::pair<QString, PendingSession>> m_pendingSessions; // arrival order
    QHash<QString, UploadTarget> m_uploadTargets;                      // token → target
    QHash<QString, QHash<QString, QString>> m_savedPathsBySession;     // session → file id → path
    // Uploads being received per session: their tokens are used up, their files not yet done.
    QHash<QString, int> m_uploadsInFlight;
    // Proposal requests whose answer is still to be written.
    int m_heldRequests = 0;
};

// A new version-4 UUID per file id, in order.
TokenMap createFileTokens(const FileDtoMap &files);

} // namespace tembrix
