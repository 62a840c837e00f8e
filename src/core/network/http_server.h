#pragma once

#include "base/platform_errors.h"
#include "network/http_request.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tembrix {

class HttpConnection;
class HttpListener;

// Answers one request. The request stays valid until the returned task completes.
using HttpHandler = std::function<QCoro::Task<void>(HttpRequest &)>;

// Bounds that keep one misbehaving peer from starving the others. None of them changes the
// answer to a well-formed request.
struct HttpServerLimits
{
    // Request line and headers of one request together.
    qint64 maxHeaderBytes = 64 * 1024;
    // From accepting a connection (or finishing the previous answer on it) until a request's
    // headers are complete. A request being handled or streaming its body is never timed out
    // by it.
    std::chrono::milliseconds headerTimeout{30'000};
    // Longest silence of a peer in the middle of a request body while the server wants more of
    // it; the connection is then dropped and the handler's read fails. Not counted while reading
    // is held back for a handler that has yet to take what is buffered, nor once the body is in.
    std::chrono::milliseconds bodyIdleTimeout{30'000};
    // Open connections. One beyond this takes the place of the connection idle the longest
    // (kept alive between requests); when none is idle it is closed at once.
    int maxConnections = 512;
    // Open connections from one address, so that a single host (slow clients holding their
    // slots until the header time-out) cannot take them all. A sender needs about eight: six
    // uploads, its proposal and a probe. As above, one beyond this takes the place of that
    // address's connection idle the longest, so lingering keep-alive connections never lock
    // their own host out.
    int maxConnectionsPerAddress = 32;
    // Unread body bytes held for one request; past this the socket is not read until the
    // handler catches up.
    qint64 maxBufferedBodyBytes = 1024 * 1024;
};

// The listening socket could not be bound. A socket error, so its text names "SocketException"
// and, for a taken port, "Address already in use" with errno 98.
class SocketBindError : public SocketError
{
public:
    SocketBindError(QAbstractSocket::SocketError error, const QString &errorString, const QHostAddress &address,
                    quint16 port);

    bool isAddressInUse() const;
    QString text() const override;

private:
    QString m_address;
    quint16 m_port;
};

// HTTP/1.1 server over plain TCP or TLS on the Qt event loop. Every request runs its own
// handler; a slow handler holds back nothing but later requests on its own connection.
class HttpServer : public QObject
{
    Q_OBJECT
public:
    explicit HttpServer(HttpHandler handler, HttpServerLimits limits = {}, QObject *parent = nullptr);
    ~HttpServer() override;

    // Binds and starts serving; plain HTTP when `tls` is none. Over TLS clients are asked for
    // a certificate as the configuration says (QueryPeer: asked, not required). Port 0 picks a
    // free port. Raises SocketBindError when the socket cannot be bound.
    void listen(quint16 port, std::optional<QSslConfiguration> tls = std::nullopt,
                const QHostAddress &address = QHostAddress(QHostAddress::AnyIPv4));
    // Stops listening and drops every open connection at once, uploads in flight included;
    // their handlers see the loss on their next read. Done when it returns.
    void close();

    bool isListening() const;
    bool isSecure() const { return m_tls.has_value(); }
    quint16 port() const;
    int connectionCount() const { return static_cast<int>(m_connections.size()); }
    // Open connections waiting between requests (see the limits above).
    int idleConnectionCount() const;
    const HttpServerLimits &limits() const { return m_limits; }

Q_SIGNALS:
    void connectionCountChanged();

private:
    friend class HttpListener;
    friend class HttpConnection;

    void acceptDescriptor(qintptr descriptor);
    void removeConnection(HttpConnection *connection);
    // Closes the connection idle the longest among those from `peer` (any address when none);
    // false when none of them is idle.
    bool closeLongestIdle(const std::optional<QHostAddress> &peer);
    quint64 nextIdleMark() { return ++m_idleMarks; }

    HttpHandler m_handler;
    HttpServerLimits m_limits;
    std::optional<QSslConfiguration> m_tls;
    HttpListener *m_listener = nullptr;
    std::vector<HttpConnection *> m_connections;
    quint64 m_idleMarks = 0;
};

} // namespace tembrix
