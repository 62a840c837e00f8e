#pragma once

#include "base/async_event.h"
#include "base/errors.h"
#include "network/http_client.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QString>
#include <QTimer>
#include <http_parser.h>
#include <optional>
#include <utility>

namespace tembrix {

class HttpClientCore;

// One request/response as seen by the coroutine that runs it. The connection and the timers
// record what happened here and wake the coroutine; the coroutine decides what to do next.
class HttpClientExchange
{
public:
    // The coroutine is resumed from the event loop rather than from inside a socket signal, so
    // it (and the caller it returns to) may drop connections and clients freely.
    void notify() { m_changed.notify(); }
    AsyncEvent::Awaiter changed() { return m_changed.wait(); }

    void fail(HttpFailure failure, const QString &message)
    {
        if (!complete && !this->failure)
            this->failure = std::make_pair(failure, message);
        notify();
    }

    bool ended() const { return complete || failure.has_value(); }

    // Bytes moved in either direction: the stall time-out starts over.
    void progressed()
    {
        if (stallTimer)
            stallTimer->start();
    }

    HttpClientResponse response;
    bool headRequest = false;
    qint64 maxBodySize = 0;
    bool responseStarted = false;
    bool interimResponse = false;
    bool complete = false;
    bool keepAlive = false;
    std::optional<std::pair<HttpFailure, QString>> failure;
    QTimer *stallTimer = nullptr;

    // Header assembly: the parser may hand over a name or value in several pieces.
    QByteArray headerField;
    QByteArray headerValue;
    bool inHeaderValue = false;

private:
    AsyncEvent m_changed;
};

class HttpClientAbortBinding
{
public:
    HttpClientAbortBinding(HttpAbortToken *token, HttpClientExchange *exchange)
        : m_token(token)
    {
        if (m_token) {
            m_token->m_listener = [exchange] {
                exchange->fail(HttpFailure::aborted, QStringLiteral("Request aborted"));
            };
        }
    }
    ~HttpClientAbortBinding()
    {
        if (m_token)
            m_token->m_listener = nullptr;
    }
    HttpClientAbortBinding(const HttpClientAbortBinding &) = delete;
    HttpClientAbortBinding &operator=(const HttpClientAbortBinding &) = delete;

private:
    HttpAbortToken *m_token;
};

// One TCP (and TLS) connection with its response parser.
class HttpClientConnection : public QObject
{
public:
    enum class Phase { connecting, ready, closed };

    HttpClientConnection(HttpClientCore *core, QString key);

    const QString &key() const { return m_key; }
    Phase phase() const { return m_phase; }
    bool wasUsed() const { return m_used; }
    const std::optional<QString> &peerFingerprint() const { return m_peerFingerprint; }

    qint64 pendingWrite() const { return m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite(); }

    void write(const QByteArray &data) { m_socket->write(data); }
    void write(const char *data, qint64 size) { m_socket->write(data, size); }

    // Plain TCP: the socket itself, for bytes that bypass Qt's buffer (which must be empty).
    qintptr socketDescriptor() const { return m_socket->socketDescriptor(); }
    // Wakes the attached exchange once the socket can take more bytes (once per call).
    void notifyWhenWritable(bool on = true);

    void start(const QString &host, quint16 port);
    void attach(HttpClientExchange *exchange);

    // Leaves the connection idle for the next request.
    void detachIdle();

    void detach() { m_exchange = nullptr; }
    bool hasExchange() const { return m_exchange != nullptr; }

    // Ends the connection; the attached request, if any, fails with the given reason.
    void fail(HttpFailure failure, const QString &message);

    // Cuts every tie to the socket so that nothing reaches this object any more.
    void shutdown();

private:
    static HttpClientConnection *of(http_parser *parser) { return static_cast<HttpClientConnection *>(parser->data); }

    static const http_parser_settings &parserSettings();
    void becomeReady();
    void wake();
    void onBytesWritten();
    void onSslErrors(const QList<QSslError> &);
    void onEncrypted();
    bool fingerprintMatches(const QSslCertificate &certificate) const;
    void failMismatch();
    void onError(QAbstractSocket::SocketError error);
    static HttpFailure connectFailure(QAbstractSocket::SocketError error);
    void onReadyRead();
    void onEndOfStream();

    HttpClientCore *m_core;
    QString m_key;
    QSslSocket *m_socket;
    QTimer *m_connectTimer;
    QTimer *m_idleTimer;
    QSocketNotifier *m_writable = nullptr;
    Phase m_phase = Phase::connecting;
    bool m_used = false;
    bool m_fingerprintMismatch = false;
    bool m_tcpConnected = false;
    std::optional<QString> m_peerFingerprint;
    HttpClientExchange *m_exchange = nullptr;
    http_parser m_parser{};
};

} // namespace tembrix
