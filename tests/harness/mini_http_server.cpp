#include "mini_http_server.h"

#include "util/security_helper.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <http_parser.h>
#include <utility>

namespace tembrix::test {

QByteArray MiniRequest::header(QByteArrayView name) const
{
    // Case-insensitive and first match wins; an absent header gives an empty array, the same as an
    // empty value.
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Per-socket parse state. parser.data points back at it, so the callbacks in settings() reach both
// the request being built and the owning server.
struct MiniHttpServer::Connection
{
    MiniHttpServer *server = nullptr;
    QTcpSocket *socket = nullptr;
    int id = 0;
    http_parser parser{};
    MiniRequest request;
    QByteArray field;
    QByteArray value;
    bool inValue = false;
    // Covers the whole body, including any part beyond kKeptBodyBytes that is not stored; reset at
    // the start of each message.
    QCryptographicHash hash{QCryptographicHash::Sha256};
    std::optional<QString> clientFingerprint;
    // Set when a request is complete and its reply is pending. While set, arriving bytes are only
    // buffered in unparsed.
    bool waitingForReply = false;
    // Set once the early handler has answered at the headers; the connection is then closed once
    // the body is done or parsing fails.
    bool answeredEarly = false;
    // A silent connection is never read again, so the client's writes back up against the small
    // buffers chosen in accept.
    bool silent = false;
    QByteArray unparsed;

    static Connection *of(http_parser *p) { return static_cast<Connection *>(p->data); }

    void flushHeader()
    {
        if (inValue || !field.isEmpty())
            request.headers.append({field, value});
        field.clear();
        value.clear();
        inValue = false;
    }

    static const http_parser_settings &settings()
    {
        static const http_parser_settings s = [] {
            http_parser_settings s;
            http_parser_settings_init(&s);
            s.on_message_begin = [](http_parser *p) {
                auto *c = of(p);
                // Each message starts a fresh request stamped with the connection's id and TLS
                // client fingerprint, which stay the same for every request on that connection.
                c->request = MiniRequest{};
                c->request.connectionId = c->id;
                c->request.clientFingerprint = c->clientFingerprint;
                c->hash.reset();
                return 0;
            };
            s.on_url = [](http_parser *p, const char *at, size_t n) {
                of(p)->request.target.append(at, qsizetype(n));
                return 0;
            };
            s.on_header_field = [](http_parser *p, const char *at, size_t n) {
                auto *c = of(p);
                if (c->inValue)
                    c->flushHeader();
                c->field.append(at, qsizetype(n));
                return 0;
            };
            s.on_header_value = [](http_parser *p, const char *at, size_t n) {
                auto *c = of(p);
                c->inValue = true;
                c->value.append(at, qsizetype(n));
                return 0;
            };
            s.on_headers_complete = [](http_parser *p) {
                auto *c = of(p);
                c->flushHeader();
                c->request.method = http_method_str(http_method(p->method));
                ++c->server->m_started;
                // Silence is decided as soon as the headers are known, before any body byte is
                // read.
                if (c->server->m_goSilent && c->server->m_goSilent(c->request))
                    c->silent = true;
                Q_EMIT c->server->requestStarted();
                if (c->server->m_earlyHandler) {
                    if (auto reply = c->server->m_earlyHandler(c->request)) {
                        // The rest of the body is still read (and dropped) so that the answer
                        // is not lost to a reset; the connection closes after it.
                        reply->close = true;
                        c->answeredEarly = true;
                        c->server->writeReply(c, *reply);
                    }
                }
                return 0;
            };
            s.on_body = [](http_parser *p, const char *at, size_t n) {
                auto *c = of(p);
                c->request.bodySize += qint64(n);
                c->server->m_bodyBytes += qint64(n);
                c->hash.addData(QByteArrayView(at, qsizetype(n)));
                // Only the first kKeptBodyBytes are stored, while bodySize and the hash cover
                // every byte. Example: with 10 bytes of room left, a 30-byte chunk stores 10 and
                // counts 30.
                const qint64 room = kKeptBodyBytes - c->request.body.size();
                if (room > 0)
                    c->request.body.append(at, qsizetype(std::min<qint64>(room, qint64(n))));
                return 0;
            };
            s.on_message_complete = [](http_parser *p) {
                auto *c = of(p);
                c->request.bodySha256 = c->hash.result();
                // Ids follow completion order and are the keys that reply() looks up.
                c->request.id = c->server->m_nextRequestId++;
                c->server->m_requests.append(c->request);
                c->waitingForReply = true;
                // Pausing makes http_parser_execute stop right after this message, so pipelined
                // bytes behind it wait until the reply is sent.
                http_parser_pause(p, 1);
                return 0;
            };
            return s;
        }();
        return s;
    }
};

MiniHttpServer::MiniHttpServer(QObject *parent)
    : QObject(parent)
{}

MiniHttpServer::~MiniHttpServer()
{
    // Each socket is disconnected from this server before its abort, so its disconnected signal
    // cannot call drop while the list is being walked.
    for (Connection *connection : std::as_const(m_connections)) {
        connection->socket->disconnect(this);
        connection->socket->abort();
        delete connection;
    }
    // Connections dropped but not yet freed are freed here as well.
    qDeleteAll(m_dropped);
}

bool MiniHttpServer::listen(const std::optional<QSslConfiguration> &tls)
{
    if (tls) {
        auto *server = new QSslServer(this);
        server->setSslConfiguration(*tls);
        // The client's certificate is self-signed: only its fingerprint matters here.
        connect(server, &QSslServer::sslErrors, this,
                [](QSslSocket *socket, const QList<QSslError> &) { socket->ignoreSslErrors(); });
        m_server = server;
    } else {
        m_server = new QTcpServer(this);
    }
    // Takes every pending connection each time the signal fires.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            accept(socket);
    });
    // Port 0 lets the system choose; port() reports the chosen port once listening succeeds.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 MiniHttpServer::port() const
{
    return m_server->serverPort();
}

QUrl MiniHttpServer::url(const QString &pathAndQuery, bool https) const
{
    return QUrl((https ? QStringLiteral("https") : QStringLiteral("http")) + QStringLiteral("://127.0.0.1:") +
                QString::number(port()) + pathAndQuery);
}

void MiniHttpServer::accept(QTcpSocket *socket)
{
    auto *connection = new Connection;
    connection->server = this;
    connection->socket = socket;
    connection->id = m_nextConnectionId++;
    http_parser_init(&connection->parser, HTTP_REQUEST);
    connection->parser.data = connection;
    if (auto *ssl = qobject_cast<QSslSocket *>(socket)) {
        const QSslCertificate certificate = ssl->peerCertificate();
        if (!certificate.isNull())
            connection->clientFingerprint = security_helper::fingerprintFromDer(certificate.toDer());
    }
    // When paced, readyRead is ignored and only the pace timer reads. Whether a connection is
    // paced is fixed here, when it is accepted.
    const bool paced = m_paceTimer != nullptr;
    if (m_goSilent || paced) {
        // Small buffers, in Qt and in the kernel, so that a reader that stops or slows down
        // holds the client back at once rather than after megabytes.
        const qint64 limit = paced ? std::max<qint64>(m_paceBytes, 1) : 64 * 1024;
        socket->setReadBufferSize(limit);
        socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, int(std::max<qint64>(limit, 4096)));
    }
    m_connections.append(connection);
    ++m_accepted;
    // m_maxOpen keeps the largest number of connections open at the same time.
    m_maxOpen = std::max(m_maxOpen, ++m_open);
    connect(socket, &QIODevice::readyRead, this, [this, connection, paced] {
        if (!paced)
            onReadyRead(connection);
    });
    connect(socket, &QAbstractSocket::disconnected, this, [this, connection] { drop(connection); });
    // Reads bytes that may already be waiting, rather than leaving them until the next readyRead.
    onReadyRead(connection);
}

void MiniHttpServer::setReadPace(qint64 bytes, std::chrono::milliseconds interval)
{
    // Buffer sizes and the ignoring of readyRead are set in accept, so they apply only to
    // connections accepted after the first call. The timer reads every open connection.
    m_paceBytes = bytes;
    if (!m_paceTimer) {
        m_paceTimer = new QTimer(this);
        connect(m_paceTimer, &QTimer::timeout, this, [this] {
            // Iterates over a copy, since a read can drop connections through a handler or a
            // close; connections already removed are skipped.
            const QList<Connection *> connections = m_connections;
            for (Connection *connection : connections) {
                if (!m_connections.contains(connection))
                    continue;
                // Counts the rounds in which a connection had data waiting.
                if (connection->socket->bytesAvailable() > 0)
                    ++m_pacedReads;
                onReadyRead(connection);
            }
        });
    }
    m_paceTimer->start(interval);
}

void MiniHttpServer::onReadyRead(Connection *connection)
{
    if (connection->silent)
        return;
    // Bytes left over from an earlier pause go in front of the new ones, keeping the stream in
    // order.
    QByteArray data = connection->unparsed + connection->socket->readAll();
    connection->unparsed.clear();
    if (data.isEmpty())
        return;
    if (connection->waitingForReply) {
        // A reply is still pending, so the bytes are kept for afterwards instead of being parsed.
        connection->unparsed = data;
        return;
    }
    const qint64 before = m_bodyBytes;
    const size_t parsed =
        http_parser_execute(&connection->parser, &Connection::settings(), data.constData(), size_t(data.size()));
    if (m_bodyBytes != before)
        Q_EMIT bodyBytes(m_bodyBytes);
    // A handler or slot run during the parse may have dropped this connection. Its memory stays
    // valid because freeing is deferred, but handling stops here.
    if (!m_connections.contains(connection))
        return; // closed meanwhile
    const auto error = HTTP_PARSER_ERRNO(&connection->parser);
    // After an early answer the request is not passed to the handler. Instead the connection
    // closes gracefully once the body is done or parsing fails, so the answer still reaches the
    // client.
    if (connection->answeredEarly && (error != HPE_OK || connection->waitingForReply)) {
        connection->socket->disconnectFromHost();
        return;
    }
    // HPE_PAUSED only means the message-complete callback paused the parser; any other error
    // resets the connection.
    if (error != HPE_OK && error != HPE_PAUSED) {
        connection->socket->abort();
        return;
    }
    if (!connection->waitingForReply)
        return;
    // Bytes past the paused message are kept for the next request.
    connection->unparsed = data.mid(qsizetype(parsed));
    // The newest recorded request is the one the message-complete callback appended during this
    // parse.
    const MiniRequest request = m_requests.last();
    Q_EMIT requestCompleted();
    // With no handler, or a handler that returns nothing, the request is held under its id until
    // reply() answers it.
    std::optional<MiniReply> answer = m_handler ? m_handler(request) : std::nullopt;
    if (answer)
        send(connection, *answer);
    else
        m_held.insert(request.id, connection);
}

void MiniHttpServer::reply(int requestId, const MiniReply &reply)
{
    // take removes the entry, so a second reply for the same id does nothing, and so does a reply
    // after the connection has closed.
    Connection *connection = m_held.take(requestId);
    if (connection && m_connections.contains(connection))
        send(connection, reply);
}

void MiniHttpServer::writeReply(Connection *connection, const MiniReply &reply)
{
    // The reason phrase is always "Status". Content-Length always comes from the body, and a
    // Content-Length among the reply headers would be sent in addition to it.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
    for (const auto &[name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    if (reply.close)
        out += "Connection: close\r\n";
    out += "\r\n" + reply.body;
    connection->socket->write(out);
}

void MiniHttpServer::closeConnections()
{
    // A graceful close: each socket's disconnected signal then drops its connection.
    for (Connection *connection : std::as_const(m_connections))
        connection->socket->disconnectFromHost();
}

void MiniHttpServer::send(Connection *connection, const MiniReply &reply)
{
    writeReply(connection, reply);
    // A closing reply ends the connection without resuming the parser, so pipelined requests
    // behind it are never handled.
    if (reply.close) {
        connection->socket->disconnectFromHost();
        return;
    }
    connection->waitingForReply = false;
    // Resuming and then reparsing the buffered bytes handles a pipelined request that arrived
    // while this one waited.
    http_parser_pause(&connection->parser, 0);
    if (!connection->unparsed.isEmpty())
        onReadyRead(connection);
}

void MiniHttpServer::drop(Connection *connection)
{
    // A connection is dropped only once; later calls for it return here.
    if (!m_connections.removeOne(connection))
        return;
    // Any held requests on this connection are forgotten, so reply() never writes to it.
    for (auto it = m_held.begin(); it != m_held.end();) {
        if (it.value() == connection)
            it = m_held.erase(it);
        else
            ++it;
    }
    --m_open;
    connection->socket->disconnect(this);
    connection->socket->deleteLater();
    // Freed on the next turn of the event loop: a close can come from inside a parser callback
    // or a read of this very connection (a handler or a slot closing it), which go on using it
    // until they return.
    m_dropped.append(connection);
    // Only the first drop since the last deletion queues one; later drops join the same batch.
    if (m_dropped.size() == 1)
        QMetaObject::invokeMethod(this, [this] { qDeleteAll(std::exchange(m_dropped, {})); }, Qt::QueuedConnection);
    Q_EMIT connectionClosed();
}

} // namespace tembrix::test
