/*
 * Runs the server side: HttpListener passes each accepted descriptor to acceptDescriptor, which
 * builds a plain or TLS socket and wraps it in an HttpConnection. The server tracks these
 * connections in m_connections, and removeConnection takes them out again. Admission enforces
 * per-address and total limits; over a limit it evicts the longest-idle matching connection and
 * refuses the newcomer only when none is idle. close aborts all listed connections.
 */
#include "network/http_server.h"

#include "network/http_connection.h"

#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cerrno>

namespace tembrix {

// With an OS error code the text stays fixed; otherwise Qt's error string is appended.
SocketBindError::SocketBindError(QAbstractSocket::SocketError error, const QString &errorString,
                                 const QHostAddress &address, quint16 port)
    : SocketError(SocketError::fromQt(error, errorString).osErrorCode()
                      ? QStringLiteral("Failed to create server socket")
                      : QStringLiteral("Failed to create server socket: ") + errorString,
                  SocketError::fromQt(error, errorString).osErrorCode())
    , m_address(address.toString())
    , m_port(port)
{}

bool SocketBindError::isAddressInUse() const
{
    return osErrorCode() == EADDRINUSE;
}

QString SocketBindError::text() const
{
    return SocketError::text() + QStringLiteral(", address = ") + m_address + QStringLiteral(", port = ") +
           QString::number(m_port);
}

class HttpListener : public QTcpServer
{
public:
    explicit HttpListener(HttpServer *owner)
        : QTcpServer(owner)
        , m_owner(owner)
    {}

protected:
    // Replaces QTcpServer's default handling, so no socket is queued for nextPendingConnection;
    // the server builds its own socket instead.
    void incomingConnection(qintptr descriptor) override { m_owner->acceptDescriptor(descriptor); }

private:
    HttpServer *m_owner;
};

HttpServer::HttpServer(HttpHandler handler, HttpServerLimits limits, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_limits(limits)
{}

HttpServer::~HttpServer()
{
    close();
}

void HttpServer::listen(quint16 port, std::optional<QSslConfiguration> tls, const QHostAddress &address)
{
    // Rebinding first drops all current connections. The listener object is reused.
    close();
    m_tls.reset();
    if (!m_listener)
        m_listener = new HttpListener(this);
    if (!m_listener->listen(address, port))
        throw SocketBindError(m_listener->serverError(), m_listener->errorString(), address, port);
    // TLS is stored only after a successful bind, so a failed listen leaves m_tls empty.
    m_tls = std::move(tls);
}

void HttpServer::close()
{
    if (m_listener)
        m_listener->close();
    // Iterates a copy, so the loop does not depend on m_connections changing while connections are
    // aborted.
    const std::vector<HttpConnection *> open = m_connections;
    for (HttpConnection *connection : open)
        connection->abort();
}

bool HttpServer::isListening() const
{
    return m_listener && m_listener->isListening();
}

quint16 HttpServer::port() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

int HttpServer::idleConnectionCount() const
{
    return static_cast<int>(
        std::count_if(m_connections.begin(), m_connections.end(), [](const HttpConnection *c) { return c->isIdle(); }));
}

bool HttpServer::closeLongestIdle(const std::optional<QHostAddress> &peer)
{
    HttpConnection *longest = nullptr;
    for (HttpConnection *c : m_connections)
        if ((!peer || c->peerAddress() == *peer) && c->isIdle() && (!longest || c->idleSince() < longest->idleSince()))
            longest = c;
    if (!longest)
        return false;
    longest->abort();
    return true;
}

void HttpServer::acceptDescriptor(qintptr descriptor)
{
    QTcpSocket *socket = nullptr;
    if (m_tls) {
        auto *ssl = new QSslSocket;
        // A descriptor that cannot be adopted is dropped without a trace.
        if (!ssl->setSocketDescriptor(descriptor)) {
            delete ssl;
            return;
        }
        // The configuration must be in place before startServerEncryption below.
        ssl->setSslConfiguration(*m_tls);
        socket = ssl;
    } else {
        socket = new QTcpSocket;
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
    }
    // Over a limit, an idle connection makes room; only when every one counted is busy is the
    // new one refused.
    const QHostAddress peer = socket->peerAddress();
    const auto fromPeer = std::count_if(m_connections.begin(), m_connections.end(),
                                        [&](const HttpConnection *c) { return c->peerAddress() == peer; });
    // Eviction runs only when a count is at its limit. For example, a peer holding 32 of 32 is
    // admitted only if one of its own connections is idle and gets closed, and then the total
    // check applies in the same way.
    const bool admitted = (fromPeer < m_limits.maxConnectionsPerAddress || closeLongestIdle(peer)) &&
                          (connectionCount() < m_limits.maxConnections || closeLongestIdle(std::nullopt));
    if (!admitted) {
        socket->abort();
        delete socket;
        return;
    }
    m_connections.push_back(new HttpConnection(this, socket, m_tls.has_value()));
    Q_EMIT connectionCountChanged();
    // The handshake starts only after the HttpConnection has been created and listed.
    if (m_tls)
        static_cast<QSslSocket *>(socket)->startServerEncryption();
}

void HttpServer::removeConnection(HttpConnection *connection)
{
    const auto it = std::find(m_connections.begin(), m_connections.end(), connection);
    // Unknown pointers are ignored, and no signal is emitted for them.
    if (it == m_connections.end())
        return;
    m_connections.erase(it);
    Q_EMIT connectionCountChanged();
}

} // namespace tembrix
