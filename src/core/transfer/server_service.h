#pragma once

#include "base/async_event.h"
#include "base/logging.h"
#include "model/state/server_state.h"
#include "network/simple_server.h"
#include "transfer/receive_sessions.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace tembrix {

class HttpServer;
class DevicePreferencesService;
class FileSaver;
class HistoryService;
class LocalDeviceInfoService;
class NearbyDevicesService;
class TransferEngine;
class IncomingTransfer;
class SecurityService;
class SettingsService;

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
        // How long a failed upload's token waits for the sender to try again (it does within
        // about half a second) before the session counts as abandoned.
        std::chrono::milliseconds uploadRetryGrace{10'000};
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    };

    ServerService(SettingsService &settings, SecurityService &security, DevicePreferencesService &preferences,
                  HistoryService &history, FileSaver &saver, NearbyDevicesService &nearby, TransferEngine &engine,
                  LocalDeviceInfoService &local);
    ~ServerService() override;

    const ServerState &state() const { return m_state; }
    void setTiming(Timing timing) { m_timing = std::move(timing); }
    // Every IPv4 address by default; tests keep to loopback.
    void setBindAddress(const QHostAddress &address) { m_bindAddress = address; }
    // The port actually bound, 0 when not running.
    quint16 boundPort() const;

    // Never raises: a failure ends in the state (error, portBlocked) and a SEVERE log line.
    // Starts and stops run one after another, in the order they were asked for.
    QCoro::Task<void> startServer(bool scanAlternatePorts = false);
    QCoro::Task<void> tryNextPort();
    QCoro::Task<void> stopServer();

    void acceptSession(const QString &sessionId);
    void declineSession(const QString &sessionId);
    // Ends every session without history entries (reset).
    void clearActiveSession();

Q_SIGNALS:
    void stateChanged();
    // A proposal from a trusted device was accepted without asking: the window shows it.
    void trustedProposalAccepted();

private:
    void setState(ServerState state);
    void update(const ServerState::Changes &changes);

    QCoro::Task<std::unique_ptr<HttpServer>> bindServer(int port, bool https);
    QCoro::Task<bool> tryAlternatePorts();
    void closeServer();
    static bool isAddressInUse(const std::exception_ptr &error);

    // Route handlers.
    QCoro::Task<void> handleInfo(HttpRequest &request);
    QCoro::Task<void> handleRegister(HttpRequest &request);
    QCoro::Task<void> handlePrepareUpload(HttpRequest &request);
    QCoro::Task<void> handleUpload(HttpRequest &request);
    QCoro::Task<void> handleCancel(HttpRequest &request);
    // Over TLS a claimed fingerprint must be the one of the certificate the peer presented.
    static bool certificateMatches(const HttpRequest &request, const QString &claimed);

    bool isReceivingBusy();
    void healStaleSessions();
    void cancelReceiveSession(const QString &sessionId);
    void awaitUploadRetry(const QString &token, const QString &sessionId, int attempt);
    void releaseSessionLocks();
    bool isActive(const QString &sessionId) const;
    // The incoming transfer of `sessionId` while it is the one on show; null otherwise.
    std::shared_ptr<IncomingTransfer> transferOf(const QString &sessionId) const;

    SettingsService &m_settings;
    SecurityService &m_security;
    DevicePreferencesService &m_preferences;
    HistoryService &m_history;
    FileSaver &m_saver;
    NearbyDevicesService &m_nearby;
    TransferEngine &m_engine;
    LocalDeviceInfoService &m_local;
    Logger m_log{QStringLiteral("ServerService")};
    Timing m_timing;
    QHostAddress m_bindAddress{QHostAddress::AnyIPv4};
    ServerState m_state;
    SimpleServer m_router;
    // Proposal and register bodies held while they arrive: a proposal may be 16 MiB, so many
    // sent slowly at once would otherwise hold gigabytes. One address gets one such body.
    std::shared_ptr<BodyBudget> m_bodyBudget =
        std::make_shared<BodyBudget>(SimpleServer::kDefaultMaxBodyBytes, 4 * SimpleServer::kDefaultMaxBodyBytes);
    std::unique_ptr<HttpServer> m_http;
    AsyncMutex m_lifecycle;

    ReceiveSessions m_sessions;
    // Proposal requests whose answer is still to be written.
    int m_heldRequests = 0;
    bool m_closingServer = false;
};

} // namespace tembrix
