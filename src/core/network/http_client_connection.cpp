/*
 * Runs one pooled TCP or TLS connection for HttpClientCore: start() opens the socket, and the
 * connection becomes ready on TCP connect for plain HTTP or, for HTTPS, only after the handshake
 * and the fingerprint check. attach() binds one exchange at a time and resets the response parser;
 * socket reads feed http_parser, whose shared callbacks fill that exchange's response and notify
 * it when complete. detachIdle() returns the connection to the pool under an idle timer. Every
 * failure goes through fail(), which closes the socket once and reports to the attached exchange,
 * or asks the core to remove the connection when none is attached.
 */
#include "network/http_client_connection.h"

#include "network/http_client_pool.h"
#include "util/security_helper.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

namespace tembrix {

// The socket and both timers are children of this object, so they are destroyed with it.
HttpClientConnection::HttpClientConnection(HttpClientCore *core, QString key)
    : m_core(core)
    , m_key(std::move(key))
    , m_socket(new QSslSocket(this))
    , m_connectTimer(new QTimer(this))
    , m_idleTimer(new QTimer(this))
{
    m_connectTimer->setSingleShot(true);
    m_idleTimer->setSingleShot(true);
    http_parser_init(&m_parser, HTTP_RESPONSE);
}

void HttpClientConnection::start(const QString &host, quint16 port)
{
    // Disables Nagle's algorithm so that small writes such as the request head go out at once.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(m_socket, &QAbstractSocket::connected, this, [this] {
        m_tcpConnected = true;
        // Plain HTTP is ready at TCP connect; with TLS, readiness waits for onEncrypted.
        if (!m_core->tls)
            becomeReady();
    });
    connect(m_socket, &QSslSocket::sslErrors, this, &HttpClientConnection::onSslErrors);
    connect(m_socket, &QSslSocket::encrypted, this, &HttpClientConnection::onEncrypted);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &HttpClientConnection::onError);
    connect(m_socket, &QAbstractSocket::disconnected, this, &HttpClientConnection::onEndOfStream);
    connect(m_socket, &QIODevice::readyRead, this, &HttpClientConnection::onReadyRead);
    // Both plain and encrypted write counts go to onBytesWritten, so upload progress and waking
    // work the same over HTTP and HTTPS.
    connect(m_socket, &QIODevice::bytesWritten, this, &HttpClientConnection::onBytesWritten);
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, &HttpClientConnection::onBytesWritten);
    connect(m_connectTimer, &QTimer::timeout, this,
            [this] { fail(HttpFailure::connectTimeout, QStringLiteral("Connection timed out")); });
    connect(m_idleTimer, &QTimer::timeout, this,
            [this] { fail(HttpFailure::closed, QStringLiteral("Idle connection closed")); });

    // A zero or negative connect timeout sets no limit; the timer is stopped only in becomeReady,
    // so it covers the TLS handshake as well as the TCP connect.
    if (m_core->connectTimeout.count() > 0)
        m_connectTimer->start(m_core->connectTimeout);
    if (m_core->tls) {
        m_socket->setSslConfiguration(*m_core->tls);
        m_socket->connectToHostEncrypted(host, port);
    } else {
        m_socket->connectToHost(host, port);
    }
}

// Stops the idle timer so an idle close cannot fire during a request. The parser is re-initialised
// because the previous answer left it paused; its data pointer lets the static callbacks find this
// connection.
void HttpClientConnection::attach(HttpClientExchange *exchange)
{
    m_idleTimer->stop();
    m_exchange = exchange;
    http_parser_init(&m_parser, HTTP_RESPONSE);
    m_parser.data = this;
}

// When the idle timer fires with no exchange attached, fail() asks the core to remove this
// connection.
void HttpClientConnection::detachIdle()
{
    m_exchange = nullptr;
    m_used = true;
    if (m_core->idleTimeout.count() > 0)
        m_idleTimer->start(m_core->idleTimeout);
}

// Idempotent: the first call marks the connection closed, so later calls, such as a disconnect
// signal after an error, do nothing. Shutdown comes before reporting so the socket is already gone
// when the exchange or core reacts.
void HttpClientConnection::fail(HttpFailure failure, const QString &message)
{
    if (m_phase == Phase::closed)
        return;
    m_phase = Phase::closed;
    shutdown();
    if (m_exchange)
        m_exchange->fail(failure, message);
    else
        m_core->remove(this);
}

// A one-shot write watch on the raw descriptor: it is created once, disables itself on each
// activation and wakes the exchange; a caller must call this again to wait for the next writable
// moment.
void HttpClientConnection::notifyWhenWritable(bool on)
{
    if (!on) {
        if (m_writable)
            m_writable->setEnabled(false);
        return;
    }
    if (!m_writable) {
        // Qt's own write notifier is off while its buffer is empty, which it is whenever this
        // is used, so the two never watch the descriptor at once.
        m_writable = new QSocketNotifier(m_socket->socketDescriptor(), QSocketNotifier::Write, this);
        connect(m_writable, &QSocketNotifier::activated, this, [this] {
            m_writable->setEnabled(false);
            wake();
        });
    }
    m_writable->setEnabled(true);
}

void HttpClientConnection::shutdown()
{
    m_phase = Phase::closed;
    // Before the descriptor closes: a notifier on a closed descriptor would misfire.
    if (m_writable)
        m_writable->setEnabled(false);
    m_connectTimer->stop();
    m_idleTimer->stop();
    // Detaching every socket signal first keeps abort()'s own error and disconnect signals from
    // re-entering onError or onEndOfStream.
    m_socket->disconnect(this);
    m_socket->abort();
}

const http_parser_settings &HttpClientConnection::parserSettings()
{
    // Built once and shared by all connections; the callbacks reach per-connection state only
    // through the parser's data pointer.
    static const http_parser_settings settings = [] {
        http_parser_settings s;
        http_parser_settings_init(&s);
        // Also runs for the final answer after a 1xx answer, discarding the interim answer's
        // headers.
        s.on_message_begin = [](http_parser *p) {
            auto *ex = of(p)->m_exchange;
            ex->response.headers.clear();
            ex->response.body.clear();
            ex->headerField.clear();
            ex->headerValue.clear();
            ex->inHeaderValue = false;
            return 0;
        };
        // Names and values may arrive in fragments: "Content-" then "Length" are appended, then
        // value "12"; the next name's start pushes ("Content-Length", "12") and begins a new pair.
        s.on_header_field = [](http_parser *p, const char *at, size_t length) {
            auto *ex = of(p)->m_exchange;
            if (ex->inHeaderValue) {
                ex->response.headers.append({ex->headerField, ex->headerValue});
                ex->headerField.clear();
                ex->headerValue.clear();
                ex->inHeaderValue = false;
            }
            ex->headerField.append(at, qsizetype(length));
            return 0;
        };
        s.on_header_value = [](http_parser *p, const char *at, size_t length) {
            auto *ex = of(p)->m_exchange;
            ex->inHeaderValue = true;
            ex->headerValue.append(at, qsizetype(length));
            return 0;
        };
        s.on_headers_complete = [](http_parser *p) {
            auto *ex = of(p)->m_exchange;
            // The last pair is pushed here, since no further name follows it.
            if (ex->inHeaderValue || !ex->headerField.isEmpty())
                ex->response.headers.append({ex->headerField, ex->headerValue});
            ex->response.statusCode = int(p->status_code);
            // 1xx answers other than 101, such as 100 Continue, are followed by the real answer on
            // the same connection.
            ex->interimResponse = p->status_code >= 100 && p->status_code < 200 && p->status_code != 101;
            // An answer to HEAD announces a length but carries no body.
            return ex->headRequest && !ex->interimResponse ? 1 : 0;
        };
        s.on_body = [](http_parser *p, const char *at, size_t length) {
            auto *ex = of(p)->m_exchange;
            // With the 4 MiB default, a body already 10 bytes short of the limit fails on a
            // 20-byte piece; -1 stops the parser with an error.
            if (ex->response.body.size() + qint64(length) > ex->maxBodySize) {
                ex->fail(HttpFailure::protocol, QStringLiteral("Response body is too large"));
                return -1;
            }
            ex->response.body.append(at, qsizetype(length));
            return 0;
        };
        s.on_message_complete = [](http_parser *p) {
            auto *ex = of(p)->m_exchange;
            // An interim answer ends without completing the exchange; parsing continues into the
            // real answer.
            if (ex->interimResponse) {
                ex->interimResponse = false;
                return 0;
            }
            // The keep-alive result follows the answer's version and Connection header.
            ex->keepAlive = http_should_keep_alive(p) != 0;
            ex->complete = true;
            // Pausing stops parsing right after the answer, so onReadyRead can tell whether any
            // bytes follow it.
            http_parser_pause(p, 1);
            ex->notify();
            return 0;
        };
        return s;
    }();
    return settings;
}

void HttpClientConnection::becomeReady()
{
    m_connectTimer->stop();
    m_phase = Phase::ready;
    wake();
}

void HttpClientConnection::wake()
{
    if (m_exchange)
        m_exchange->notify();
}

// The written bytes count as progress for the exchange, which is then woken to write more.
void HttpClientConnection::onBytesWritten()
{
    if (m_exchange)
        m_exchange->progressed();
    wake();
}

void HttpClientConnection::onSslErrors(const QList<QSslError> &)
{
    // No authority is trusted, so every server certificate arrives here; the fingerprint
    // alone decides. Errors left unignored make the handshake fail.
    const QSslCertificate certificate = m_socket->peerCertificate();
    // Without a certificate nothing is ignored, so the handshake fails.
    if (certificate.isNull())
        return;
    if (!fingerprintMatches(certificate)) {
        // Flagged so onError reports a fingerprint mismatch instead of a generic TLS failure.
        m_fingerprintMismatch = true;
        return;
    }
    m_socket->ignoreSslErrors();
}

void HttpClientConnection::onEncrypted()
{
    const QSslCertificate certificate = m_socket->peerCertificate();
    // Checked again here because onSslErrors is not the only path to an encrypted connection; the
    // stored fingerprint is the one returned with responses.
    if (certificate.isNull() || !fingerprintMatches(certificate)) {
        failMismatch();
        return;
    }
    m_peerFingerprint = security_helper::fingerprintFromDer(certificate.toDer());
    becomeReady();
}

bool HttpClientConnection::fingerprintMatches(const QSslCertificate &certificate) const
{
    // Without an expected fingerprint any certificate passes.
    if (!m_core->expectedFingerprint)
        return true;
    const QString actual = security_helper::fingerprintFromDer(certificate.toDer());
    // Exact, as everywhere a fingerprint names a device: another spelling is another claim.
    return actual == *m_core->expectedFingerprint;
}

void HttpClientConnection::failMismatch()
{
    fail(HttpFailure::fingerprintMismatch,
         QStringLiteral("Server certificate does not match the expected fingerprint"));
}

void HttpClientConnection::onError(QAbstractSocket::SocketError error)
{
    if (m_phase == Phase::closed)
        return;
    // Failures before readiness are classified: a flagged mismatch first, then a TLS handshake
    // failure or a connect failure.
    if (m_phase == Phase::connecting) {
        if (m_fingerprintMismatch) {
            failMismatch();
            return;
        }
        // Once TCP is up, anything that ends a connection still connecting is the TLS
        // handshake failing, typically a peer that does not speak TLS.
        const bool handshake = m_tcpConnected || error == QAbstractSocket::SslHandshakeFailedError ||
                               error == QAbstractSocket::SslInternalError ||
                               error == QAbstractSocket::SslInvalidUserDataError;
        if (handshake)
            fail(HttpFailure::tls, QStringLiteral("TLS handshake failed: ") + m_socket->errorString());
        else
            fail(connectFailure(error), m_socket->errorString());
        return;
    }
    // After readiness a remote close is end of stream, so an answer delimited by the close can
    // still complete.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onEndOfStream();
        return;
    }
    fail(HttpFailure::connectionFailed, m_socket->errorString());
}

HttpFailure HttpClientConnection::connectFailure(QAbstractSocket::SocketError error)
{
    // Anything not listed here becomes HttpFailure::connectionFailed.
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return HttpFailure::refused;
    case QAbstractSocket::NetworkError:
        // How Qt reports ENETUNREACH and EHOSTUNREACH from connect().
        return HttpFailure::unreachable;
    case QAbstractSocket::HostNotFoundError:
        return HttpFailure::hostNotFound;
    case QAbstractSocket::SocketTimeoutError:
        return HttpFailure::connectTimeout;
    default:
        return HttpFailure::connectionFailed;
    }
}

void HttpClientConnection::onReadyRead()
{
    if (m_phase == Phase::closed)
        return;
    const QByteArray data = m_socket->readAll();
    if (data.isEmpty())
        return;
    if (!m_exchange || m_exchange->complete) {
        // Nothing was asked on this connection: it is out of step and cannot be reused.
        fail(HttpFailure::protocol, QStringLiteral("Unexpected data from the server"));
        return;
    }
    // Any bytes read count as progress and mark the answer as started before parsing.
    m_exchange->responseStarted = true;
    m_exchange->progressed();
    const size_t parsed = http_parser_execute(&m_parser, &parserSettings(), data.constData(), size_t(data.size()));
    const auto error = HTTP_PARSER_ERRNO(&m_parser);
    // HPE_PAUSED is the pause set on a complete answer; other parser errors end the connection as
    // a protocol failure.
    if (error == HPE_PAUSED) {
        // The answer is complete; anything after it would belong to no request.
        if (parsed < size_t(data.size()))
            m_exchange->keepAlive = false;
        return;
    }
    if (error != HPE_OK) {
        fail(HttpFailure::protocol,
             QStringLiteral("Invalid HTTP response: ") + QString::fromLatin1(http_errno_description(error)));
    }
}

void HttpClientConnection::onEndOfStream()
{
    if (m_phase == Phase::closed)
        return;
    // During connecting this goes through onError, which yields a TLS failure once TCP was up and
    // connectionFailed otherwise.
    if (m_phase == Phase::connecting) {
        onError(QAbstractSocket::RemoteHostClosedError);
        return;
    }
    // Remaining bytes are parsed first; a zero-length execute then tells the parser the stream
    // ended, completing an answer that had no length.
    if (m_exchange && !m_exchange->complete && m_phase == Phase::ready) {
        onReadyRead();
        // An answer without a length ends with the connection.
        if (m_phase != Phase::closed && HTTP_PARSER_ERRNO(&m_parser) == HPE_OK)
            http_parser_execute(&m_parser, &parserSettings(), nullptr, 0);
    }
    // A completed answer is not reused after a close, and the connection always ends here.
    if (m_exchange && m_exchange->complete)
        m_exchange->keepAlive = false;
    // Qt reports a reset (ECONNRESET) and an orderly close alike; either way the answer is lost.
    fail(HttpFailure::reset, QStringLiteral("The remote host closed the connection"));
}

} // namespace tembrix
