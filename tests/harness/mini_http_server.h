#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QTcpServer;
class QTimer;
class QTcpSocket;

namespace tembrix::test {

using MiniHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct MiniRequest
{
    int id = 0;
    int connectionId = 0;
    QByteArray method;
    QByteArray target;
    MiniHeaders headers;
    QByteArray body; // the first MiniHttpServer::kKeptBodyBytes only
    qint64 bodySize = 0;
    QByteArray bodySha256;
    std::optional<QString> clientFingerprint;

    QByteArray header(QByteArrayView name) const;
};

struct MiniReply
{
    int status = 200;
    QByteArray body;
    MiniHeaders headers;
    bool close = false; // end the connection after the answer
};

inline MiniReply answer(int status, QByteArray body)
{
    MiniReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// A small HTTP/1.1 server for client tests: plain or TLS (asking for a client certificate),
// keep-alive, requests answered by a handler or held until the test answers them.
class MiniHttpServer : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kKeptBodyBytes = 1024 * 1024;

    // Called when a request is complete; no reply holds it until reply() is called.
    using Handler = std::function<std::optional<MiniReply>(const MiniRequest &)>;
    // Called when a request's head has arrived; a reply is sent at once, before the body is
    // read, and the connection closes once the body has been read and dropped.
    using EarlyHandler = std::function<std::optional<MiniReply>(const MiniRequest &)>;

    explicit MiniHttpServer(QObject *parent = nullptr);
    ~MiniHttpServer() override;

    bool listen(const std::optional<QSslConfiguration> &tls = std::nullopt);
    quint16 port() const;
    QUrl url(const QString &pathAndQuery, bool https = false) const;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void setEarlyHandler(EarlyHandler handler) { m_earlyHandler = std::move(handler); }
    // Asked when a request's head has arrived; true makes the server stop reading that
    // connection for good, as a peer that vanished mid-body: the socket buffers fill and the
    // client can send no more. Set before the connection is accepted.
    void setGoSilent(std::function<bool(const MiniRequest &)> filter) { m_goSilent = std::move(filter); }
    // A slow but steady peer: reads at most `bytes` from each connection every `interval`.
    // Set before the connection is accepted.
    void setReadPace(qint64 bytes, std::chrono::milliseconds interval);
    // How many paced reads took data so far.
    int pacedReads() const { return m_pacedReads; }
    void reply(int requestId, const MiniReply &reply);
    // Ends every open connection, as a server does with kept-alive connections it no longer wants.
    void closeConnections();

    const QList<MiniRequest> &requests() const { return m_requests; }
    QList<int> heldRequests() const { return m_held.keys(); }
    int acceptedConnections() const { return m_accepted; }
    int openConnections() const { return m_open; }
    int maxOpenConnections() const { return m_maxOpen; }
    int startedRequests() const { return m_started; }
    qint64 bodyBytesReceived() const { return m_bodyBytes; }

Q_SIGNALS:
    void requestStarted();
    void requestCompleted();
    void bodyBytes(qint64 total);
    void connectionClosed();

private:
    struct Connection;
    friend struct Connection;

    void accept(QTcpSocket *socket);
    void onReadyRead(Connection *connection);
    void send(Connection *connection, const MiniReply &reply);
    void writeReply(Connection *connection, const MiniReply &reply);
    void drop(Connection *connection);

    QTcpServer *m_server = nullptr;
    Handler m_handler;
    EarlyHandler m_earlyHandler;
    std::function<bool(const MiniRequest &)> m_goSilent;
    qint64 m_paceBytes = 0;
    QTimer *m_paceTimer = nullptr;
    int m_pacedReads = 0;
    QList<MiniRequest> m_requests;
    QMap<int, Connection *> m_held;
    QList<Connection *> m_connections;
    QList<Connection *> m_dropped; // closed, freed on the next turn of the event loop
    int m_nextConnectionId = 1;
    int m_nextRequestId = 1;
    int m_accepted = 0;
    int m_open = 0;
    int m_maxOpen = 0;
    int m_started = 0;
    qint64 m_bodyBytes = 0;
};

} // namespace tembrix::test
