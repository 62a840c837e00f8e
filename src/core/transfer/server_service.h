#pragma once

#include "base/async_event.h"
#include "base/logging.h"
#include "model/state/server_state.h"
#include "network/simple_server.h"
#include "transfer/receive_routes.h"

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
// start-up, a move to one of the next eight ports), starts and stops, and hands every request to
// its routes. Its state is the server's and the routes' session on show, in one record.
class ServerService : public QObject
{
    Q_OBJECT
public:
    using Timing = ReceiveRoutes::Timing;

    ServerService(SettingsService &settings, SecurityService &security, DevicePreferencesService &preferences,
                  HistoryService &history, FileSaver &saver, NearbyDevicesService &nearby, TransferEngine &engine,
                  LocalDeviceInfoService &local);
    ~ServerService() override;

    const ServerState &state() const { return m_state; }
    void setTiming(Timing timing);
    // Every IPv4 address by default; tests keep to loopback.
    void setBindAddress(const QHostAddress &address) { m_bindAddress = address; }
    // The port actually bound, 0 when not running.
    quint16 boundPort() const;

    // Never raises: a failure ends in the state (error, portBlocked) and a SEVERE log line.
    // Starts and stops run one after another, in the order they were asked for. The configured
    // port is retried for a few seconds (a previous run may still be letting it go); the scan's
    // other ports are tried once each, as nothing of ours held them.
    QCoro::Task<void> startServer(bool scanAlternatePorts = false);
    // Moves the configured port up by one and starts there. A start still waiting for a busy
    // port gives up at its next pause rather than delay the move.
    QCoro::Task<void> tryNextPort();
    QCoro::Task<void> stopServer();

    void acceptSession(const QString &sessionId);
    void declineSession(const QString &sessionId);
    // Ends every session without history entries (reset).
    void clearActiveSession();

    ReceiveRoutes &routes() { return m_routes; }

Q_SIGNALS:
    void stateChanged();
    // A bind found `port` taken and waits before trying it again.
    void portBusy(int port);
    // Ends the pause of a bind that is given up.
    void bindAbandoned();
    // A proposal from a trusted device was accepted without asking: the window shows it.
    void trustedProposalAccepted();

private:
    void setState(ServerState state);
    void update(const ServerState::Changes &changes);

    QCoro::Task<void> startLocked(bool scanAlternatePorts);
    QCoro::Task<std::unique_ptr<HttpServer>> bindServer(int port, bool https, int attempts = 6);
    QCoro::Task<bool> tryAlternatePorts();
    void closeServer();
    static bool isAddressInUse(const std::exception_ptr &error);

    SettingsService &m_settings;
    SecurityService &m_security;
    Logger m_log{QStringLiteral("ServerService")};
    Timing m_timing;
    QHostAddress m_bindAddress{QHostAddress::AnyIPv4};
    ServerState m_state;
    // Declared before the HTTP server: requests in flight reach them until the server is gone.
    ReceiveRoutes m_routes;
    std::unique_ptr<HttpServer> m_http;
    AsyncMutex m_lifecycle;
    // Bumped to make a bind that waits for a busy port give up.
    quint64 m_bindGeneration = 0;
};

} // namespace tembrix
