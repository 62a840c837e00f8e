#pragma once

// Internal to the server: one accepted socket, its request parser and the answers written on it.

#include "network/http_server.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <http_parser.h>
#include <memory>
#include <optional>

class QTcpSocket;

namespace tembrix {

class HttpConnection : public QObject
{
public:
    HttpConnection(HttpServer *server, QTcpSocket *socket, bool tls);
    ~HttpConnection() override;

    void abort() { teardown(QStringLiteral("Connection closed by the server")); }
    qint64 pendingWriteBytes() const;
    const QHostAddress &peerAddress() const { return m_peerAddress; }
    // Between requests on a kept-alive connection: an answer went out, nothing of the next
    // request has arrived and nothing is left to write. Such a connection may be closed to make
    // room without cutting anyone off. A connection that has not finished a request yet is not
    // idle: its first request is due.
    bool isIdle() const;
    // Orders idle connections: the lower, the longer idle.
    quint64 idleSince() const { return m_idleSince; }
    void write(const QByteArray &bytes);
    // With `streamedLength` the body follows in writes of its own and `body` is empty.
    void writeResponse(HttpRequest &request, int status, const HttpHeaderList &headers, const QByteArray &body,
                       std::optional<qint64> streamedLength = std::nullopt);
    void bodyConsumed();
    void handlerFinished();

    static QCoro::Task<void> runHandler(HttpHandler handler, std::shared_ptr<HttpRequest> request);

private:
    static int onMessageBegin(http_parser *parser);
    static int onUrl(http_parser *parser, const char *at, size_t length);
    static int onHeaderField(http_parser *parser, const char *at, size_t length);
    static int onHeaderValue(http_parser *parser, const char *at, size_t length);
    static int onHeadersComplete(http_parser *parser);
    static int onBody(http_parser *parser, const char *at, size_t length);
    static int onMessageComplete(http_parser *parser);
    static const http_parser_settings &settings();

    bool countHeaderBytes(size_t length);
    void flushHeader();
    void normalizeMethod();
    void scheduleProcess();
    void process();
    void parseInput();
    void startRequest();
    void messageDone();
    void maybeFinishRequest();
    void beginNextMessage();
    void parseFailed(http_errno error);
    void reject(int status, const QString &message);
    void closeGracefully();
    void teardown(const QString &reason);
    void updateBodyTimer();

    HttpServer *m_server;
    QTcpSocket *m_socket;
    bool m_tls;
    QHostAddress m_peerAddress;
    bool m_ready = false;
    QTimer m_timer;
    QTimer m_bodyTimer;
    bool m_bodyArrived = false;
    std::optional<QString> m_remoteAddress;
    std::optional<QString> m_peerFingerprint;

    http_parser m_parser;
    QByteArray m_input;
    bool m_processScheduled = false;
    bool m_inProcess = false;
    bool m_closing = false;
    bool m_dead = false;
    bool m_keepAlive = true;
    bool m_readStopped = false;
    // Set from the server's counter each time an answer is done; 0 until the first one.
    quint64 m_idleSince = 0;

    // State of the message being parsed.
    bool m_methodPhase = true;
    QByteArray m_methodToken;
    QByteArray m_url;
    QByteArray m_field;
    QByteArray m_value;
    bool m_inValue = false;
    HttpHeaderList m_headers;
    qint64 m_headerBytes = 0;
    qint64 m_rawHeaderBytes = 0;
    int m_rejectStatus = 0;
    bool m_headersPending = false;
    bool m_headersDone = false;
    bool m_messageDone = false;
    bool m_discarding = false;
    qint64 m_discardedBytes = 0;
    bool m_bodyWithheld = false;
    std::shared_ptr<HttpRequest> m_request;
};

} // namespace tembrix
