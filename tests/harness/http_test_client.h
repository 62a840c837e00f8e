#pragma once

#include "base/json_read.h"
#include "model/stored_security_context.h"
#include "network/http_server.h"

#include <QObject>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

struct http_parser;

namespace tembrix::test {

struct HttpTestResponse
{
    int status = 0;
    HttpHeaderList headers;
    QByteArray body;

    std::optional<QByteArray> header(const QByteArray &name) const;
    json::Json json() const { return json::parse(body); }
    // The "message" member of an error body.
    QString message() const;
};

// A raw HTTP/1.1 client for tests: sends any bytes, reads answers with a real parser, and can
// stream a large generated body without holding it. Waits spin the event loop (bounded), so a
// server in the same thread keeps running.
class HttpTestClient : public QObject
{
    Q_OBJECT
public:
    explicit HttpTestClient(QObject *parent = nullptr);
    ~HttpTestClient() override;

    // Connects to 127.0.0.1:port; over TLS when `tls` is given (waits for the handshake).
    bool connectTo(quint16 port, const std::optional<QSslConfiguration> &tls = std::nullopt, int timeoutMs = 5000);
    // Connects from this loopback address (127.0.0.2 and so on) instead of 127.0.0.1.
    void setSourceAddress(const QHostAddress &address) { m_source = address; }
    void send(const QByteArray &bytes);
    // The next complete answer; interim 1xx answers are skipped unless `skipInterim` is false.
    std::optional<HttpTestResponse> waitResponse(int timeoutMs = 10000, bool skipInterim = true);
    bool waitDisconnected(int timeoutMs = 5000);
    bool isConnected() const;
    // True once the bytes received could not be parsed as HTTP answers.
    bool parseFailed() const { return m_parseFailed; }
    int responsesQueued() const { return static_cast<int>(m_responses.size()); }
    QTcpSocket *socket() const { return m_socket; }

    // Writes `total` bytes from `generate(offset, size)`, keeping at most a few MiB queued.
    void streamBody(qint64 total, std::function<QByteArray(qint64 offset, qint64 size)> generate);
    qint64 bodyBytesQueued() const { return m_streamOffset; }
    bool streamDone() const { return m_streamOffset >= m_streamTotal; }

    // Runs the event loop until `done` holds (checked whenever the socket reports something).
    bool waitUntil(const std::function<bool()> &done, int timeoutMs);

    static QByteArray request(const QByteArray &method, const QByteArray &target, const HttpHeaderList &headers = {},
                              const QByteArray &body = {});

Q_SIGNALS:
    void activity();

private:
    void onReadyRead();
    void pump();

    QTcpSocket *m_socket = nullptr;
    QHostAddress m_source;
    std::unique_ptr<http_parser> m_parser;
    std::deque<HttpTestResponse> m_responses;
    HttpTestResponse m_current;
    QByteArray m_field;
    QByteArray m_value;
    bool m_inValue = false;
    bool m_parseFailed = false;

    std::function<QByteArray(qint64, qint64)> m_generate;
    qint64 m_streamTotal = 0;
    qint64 m_streamOffset = 0;

    friend struct HttpTestClientCallbacks;
};

// A client TLS configuration that does not check the server and presents `identity` if given.
QSslConfiguration clientTlsConfiguration(const std::optional<StoredSecurityContext> &identity);

// Deterministic body bytes for streaming tests: the byte at any offset is fixed.
QByteArray patternBytes(qint64 offset, qint64 size);

// One request on a new connection.
std::optional<HttpTestResponse> fetch(quint16 port, const QByteArray &rawRequest,
                                      const std::optional<QSslConfiguration> &tls = std::nullopt);

} // namespace tembrix::test
