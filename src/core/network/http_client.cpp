#include "network/http_client.h"

#include "base/async_event.h"

#include "util/security_helper.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QMetaObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>
#include <algorithm>
#include <coroutine>
#include <deque>
#include <http_parser.h>
#include <map>
#include <string_view>
#include <vector>

namespace tembrix {

namespace {

// Body bytes allowed to wait in the socket's buffers before the next chunk is read.
constexpr qint64 kWriteHighWater = 1024 * 1024;
constexpr std::chrono::milliseconds kDefaultIdleTimeout{15000};
constexpr int kDefaultMaxConnectionsPerHost = 6;

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    static constexpr std::string_view extra("!#$%&'*+-.^_`|~");
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               extra.find(c) != std::string_view::npos;
    });
}

bool isReservedHeader(QByteArrayView name)
{
    for (const char *reserved : {"host", "content-length", "transfer-encoding", "connection"}) {
        if (name.compare(QByteArrayView(reserved), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

void HttpAbortToken::abort()
{
    m_aborted = true;
    if (m_listener)
        m_listener();
}

QByteArray HttpClientResponse::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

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

    HttpClientResponse response;
    bool headRequest = false;
    qint64 maxBodySize = 0;
    bool responseStarted = false;
    bool interimResponse = false;
    bool complete = false;
    bool keepAlive = false;
    std::optional<std::pair<HttpFailure, QString>> failure;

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

class HttpClientConnection;

// State shared by a client and the coroutines of its requests, which keep it alive after the
// client object is gone.
class HttpClientCore
{
public:
    struct Pool
    {
        std::vector<HttpClientConnection *> connections;
        std::vector<HttpClientExchange *> waiting;
    };

    ~HttpClientCore();

    void closeAll(bool force);
    HttpClientConnection *takeIdle(const QString &key);
    bool canOpen(const QString &key) const;
    // A new connection in the pool, not yet started.
    HttpClientConnection *open(const QString &key);
    // Puts a connection back for reuse, or ends it when it cannot serve another request.
    void release(HttpClientConnection *connection, bool reusable);
    void remove(HttpClientConnection *connection);
    void wakeWaiters(const QString &key);
    int connectionCount() const;

    std::chrono::milliseconds connectTimeout{0};
    std::optional<QSslConfiguration> tls;
    std::optional<QString> expectedFingerprint;
    int maxConnectionsPerHost = kDefaultMaxConnectionsPerHost;
    std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout;
    bool closed = false;
    bool forceClosed = false;
    std::map<QString, Pool> pools;
};

// One TCP (and TLS) connection with its response parser.
class HttpClientConnection : public QObject
{
public:
    enum class Phase { connecting, ready, closed };

    HttpClientConnection(HttpClientCore *core, QString key)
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

    const QString &key() const { return m_key; }
    Phase phase() const { return m_phase; }
    bool wasUsed() const { return m_used; }
    const std::optional<QString> &peerFingerprint() const { return m_peerFingerprint; }

    qint64 pendingWrite() const { return m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite(); }

    void write(const QByteArray &data) { m_socket->write(data); }
    void write(const char *data, qint64 size) { m_socket->write(data, size); }

    void start(const QString &host, quint16 port)
    {
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(m_socket, &QAbstractSocket::connected, this, [this] {
            m_tcpConnected = true;
            if (!m_core->tls)
                becomeReady();
        });
        connect(m_socket, &QSslSocket::sslErrors, this, &HttpClientConnection::onSslErrors);
        connect(m_socket, &QSslSocket::encrypted, this, &HttpClientConnection::onEncrypted);
        connect(m_socket, &QAbstractSocket::errorOccurred, this, &HttpClientConnection::onError);
        connect(m_socket, &QAbstractSocket::disconnected, this, &HttpClientConnection::onEndOfStream);
        connect(m_socket, &QIODevice::readyRead, this, &HttpClientConnection::onReadyRead);
        connect(m_socket, &QIODevice::bytesWritten, this, &HttpClientConnection::wake);
        connect(m_socket, &QSslSocket::encryptedBytesWritten, this, &HttpClientConnection::wake);
        connect(m_connectTimer, &QTimer::timeout, this,
                [this] { fail(HttpFailure::connectTimeout, QStringLiteral("Connection timed out")); });
        connect(m_idleTimer, &QTimer::timeout, this,
                [this] { fail(HttpFailure::closed, QStringLiteral("Idle connection closed")); });

        if (m_core->connectTimeout.count() > 0)
            m_connectTimer->start(m_core->connectTimeout);
        if (m_core->tls) {
            m_socket->setSslConfiguration(*m_core->tls);
            m_socket->connectToHostEncrypted(host, port);
        } else {
            m_socket->connectToHost(host, port);
        }
    }

    void attach(HttpClientExchange *exchange)
    {
        m_idleTimer->stop();
        m_exchange = exchange;
        http_parser_init(&m_parser, HTTP_RESPONSE);
        m_parser.data = this;
    }

    // Leaves the connection idle for the next request.
    void detachIdle()
    {
        m_exchange = nullptr;
        m_used = true;
        if (m_core->idleTimeout.count() > 0)
            m_idleTimer->start(m_core->idleTimeout);
    }

    void detach() { m_exchange = nullptr; }
    bool hasExchange() const { return m_exchange != nullptr; }

    // Ends the connection; the attached request, if any, fails with the given reason.
    void fail(HttpFailure failure, const QString &message)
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

    // Cuts every tie to the socket so that nothing reaches this object any more.
    void shutdown()
    {
        m_phase = Phase::closed;
        m_connectTimer->stop();
        m_idleTimer->stop();
        m_socket->disconnect(this);
        m_socket->abort();
    }

private:
    static HttpClientConnection *of(http_parser *parser) { return static_cast<HttpClientConnection *>(parser->data); }

    static const http_parser_settings &parserSettings()
    {
        static const http_parser_settings settings = [] {
            http_parser_settings s;
            http_parser_settings_init(&s);
            s.on_message_begin = [](http_parser *p) {
                auto *ex = of(p)->m_exchange;
                ex->response.headers.clear();
                ex->response.body.clear();
                ex->headerField.clear();
                ex->headerValue.clear();
                ex->inHeaderValue = false;
                return 0;
            };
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
                if (ex->inHeaderValue || !ex->headerField.isEmpty())
                    ex->response.headers.append({ex->headerField, ex->headerValue});
                ex->response.statusCode = int(p->status_code);
                ex->interimResponse = p->status_code >= 100 && p->status_code < 200 && p->status_code != 101;
                // An answer to HEAD announces a length but carries no body.
                return ex->headRequest && !ex->interimResponse ? 1 : 0;
            };
            s.on_body = [](http_parser *p, const char *at, size_t length) {
                auto *ex = of(p)->m_exchange;
                if (ex->response.body.size() + qint64(length) > ex->maxBodySize) {
                    ex->fail(HttpFailure::protocol, QStringLiteral("Response body is too large"));
                    return -1;
                }
                ex->response.body.append(at, qsizetype(length));
                return 0;
            };
            s.on_message_complete = [](http_parser *p) {
                auto *ex = of(p)->m_exchange;
                if (ex->interimResponse) {
                    ex->interimResponse = false;
                    return 0;
                }
                ex->keepAlive = http_should_keep_alive(p) != 0;
                ex->complete = true;
                http_parser_pause(p, 1);
                ex->notify();
                return 0;
            };
            return s;
        }();
        return settings;
    }

    void becomeReady()
    {
        m_connectTimer->stop();
        m_phase = Phase::ready;
        wake();
    }

    void wake()
    {
        if (m_exchange)
            m_exchange->notify();
    }

    void onSslErrors(const QList<QSslError> &)
    {
        // No authority is trusted, so every server certificate arrives here; the fingerprint
        // alone decides. Errors left unignored make the handshake fail.
        const QSslCertificate certificate = m_socket->peerCertificate();
        if (certificate.isNull())
            return;
        if (!fingerprintMatches(certificate)) {
            m_fingerprintMismatch = true;
            return;
        }
        m_socket->ignoreSslErrors();
    }

    void onEncrypted()
    {
        const QSslCertificate certificate = m_socket->peerCertificate();
        if (certificate.isNull() || !fingerprintMatches(certificate)) {
            failMismatch();
            return;
        }
        m_peerFingerprint = security_helper::fingerprintFromDer(certificate.toDer());
        becomeReady();
    }

    bool fingerprintMatches(const QSslCertificate &certificate) const
    {
        if (!m_core->expectedFingerprint)
            return true;
        const QString actual = security_helper::fingerprintFromDer(certificate.toDer());
        // Exact, as everywhere a fingerprint names a device: another spelling is another claim.
        return actual == *m_core->expectedFingerprint;
    }

    void failMismatch()
    {
        fail(HttpFailure::fingerprintMismatch,
             QStringLiteral("Server certificate does not match the expected fingerprint"));
    }

    void onError(QAbstractSocket::SocketError error)
    {
        if (m_phase == Phase::closed)
            return;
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
        if (error == QAbstractSocket::RemoteHostClosedError) {
            onEndOfStream();
            return;
        }
        fail(HttpFailure::connectionFailed, m_socket->errorString());
    }

    static HttpFailure connectFailure(QAbstractSocket::SocketError error)
    {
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

    void onReadyRead()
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
        m_exchange->responseStarted = true;
        const size_t parsed = http_parser_execute(&m_parser, &parserSettings(), data.constData(), size_t(data.size()));
        const auto error = HTTP_PARSER_ERRNO(&m_parser);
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

    void onEndOfStream()
    {
        if (m_phase == Phase::closed)
            return;
        if (m_phase == Phase::connecting) {
            onError(QAbstractSocket::RemoteHostClosedError);
            return;
        }
        if (m_exchange && !m_exchange->complete && m_phase == Phase::ready) {
            onReadyRead();
            // An answer without a length ends with the connection.
            if (m_phase != Phase::closed && HTTP_PARSER_ERRNO(&m_parser) == HPE_OK)
                http_parser_execute(&m_parser, &parserSettings(), nullptr, 0);
        }
        if (m_exchange && m_exchange->complete)
            m_exchange->keepAlive = false;
        // Qt reports a reset (ECONNRESET) and an orderly close alike; either way the answer is lost.
        fail(HttpFailure::reset, QStringLiteral("The remote host closed the connection"));
    }

    HttpClientCore *m_core;
    QString m_key;
    QSslSocket *m_socket;
    QTimer *m_connectTimer;
    QTimer *m_idleTimer;
    Phase m_phase = Phase::connecting;
    bool m_used = false;
    bool m_fingerprintMismatch = false;
    bool m_tcpConnected = false;
    std::optional<QString> m_peerFingerprint;
    HttpClientExchange *m_exchange = nullptr;
    http_parser m_parser{};
};

HttpClientCore::~HttpClientCore()
{
    for (auto &[key, pool] : pools) {
        for (HttpClientConnection *connection : pool.connections) {
            connection->shutdown();
            connection->deleteLater();
        }
    }
}

void HttpClientCore::closeAll(bool force)
{
    closed = true;
    forceClosed = forceClosed || force;
    for (auto &[key, pool] : pools) {
        // Copies: failing a connection can take it out of the pool.
        const auto connections = pool.connections;
        for (HttpClientConnection *connection : connections) {
            if (force || !connection->hasExchange())
                connection->fail(HttpFailure::closed, QStringLiteral("HTTP client was closed"));
        }
        if (force) {
            const auto waiting = pool.waiting;
            for (HttpClientExchange *exchange : waiting)
                exchange->fail(HttpFailure::closed, QStringLiteral("HTTP client was closed"));
        }
    }
}

HttpClientConnection *HttpClientCore::takeIdle(const QString &key)
{
    auto it = pools.find(key);
    if (it == pools.end())
        return nullptr;
    for (HttpClientConnection *connection : it->second.connections) {
        if (!connection->hasExchange() && connection->phase() == HttpClientConnection::Phase::ready)
            return connection;
    }
    return nullptr;
}

bool HttpClientCore::canOpen(const QString &key) const
{
    auto it = pools.find(key);
    return it == pools.end() || int(it->second.connections.size()) < maxConnectionsPerHost;
}

HttpClientConnection *HttpClientCore::open(const QString &key)
{
    auto *connection = new HttpClientConnection(this, key);
    pools[key].connections.push_back(connection);
    return connection;
}

void HttpClientCore::release(HttpClientConnection *connection, bool reusable)
{
    if (reusable && !closed && connection->phase() == HttpClientConnection::Phase::ready) {
        connection->detachIdle();
        wakeWaiters(connection->key());
        return;
    }
    connection->detach();
    connection->shutdown();
    remove(connection);
}

void HttpClientCore::remove(HttpClientConnection *connection)
{
    const QString key = connection->key();
    auto it = pools.find(key);
    if (it != pools.end()) {
        auto &list = it->second.connections;
        list.erase(std::remove(list.begin(), list.end(), connection), list.end());
    }
    connection->shutdown();
    connection->deleteLater();
    wakeWaiters(key);
}

void HttpClientCore::wakeWaiters(const QString &key)
{
    auto it = pools.find(key);
    if (it == pools.end())
        return;
    for (HttpClientExchange *exchange : it->second.waiting)
        exchange->notify();
}

int HttpClientCore::connectionCount() const
{
    int count = 0;
    for (const auto &[key, pool] : pools)
        count += int(pool.connections.size());
    return count;
}

namespace {

// Holds the connection (or the place in the queue) of one exchange and gives it back on every
// way out, exceptions from the caller's progress callback included.
class ConnectionLease
{
public:
    ConnectionLease(HttpClientCore *core, HttpClientExchange *exchange, QString key)
        : m_core(core)
        , m_exchange(exchange)
        , m_key(std::move(key))
    {}
    ~ConnectionLease()
    {
        leaveQueue();
        if (m_connection)
            m_core->release(m_connection, false);
    }
    ConnectionLease(const ConnectionLease &) = delete;
    ConnectionLease &operator=(const ConnectionLease &) = delete;

    void attach(HttpClientConnection *connection)
    {
        m_connection = connection;
        connection->attach(m_exchange);
    }

    void joinQueue() { m_core->pools[m_key].waiting.push_back(m_exchange); }

    void leaveQueue()
    {
        auto it = m_core->pools.find(m_key);
        if (it == m_core->pools.end())
            return;
        auto &waiting = it->second.waiting;
        waiting.erase(std::remove(waiting.begin(), waiting.end(), m_exchange), waiting.end());
    }

    void release(bool reusable) { m_core->release(std::exchange(m_connection, nullptr), reusable); }

    HttpClientConnection *connection() const { return m_connection; }

private:
    HttpClientCore *m_core;
    HttpClientExchange *m_exchange;
    QString m_key;
    HttpClientConnection *m_connection = nullptr;
};

struct Target
{
    QString host;
    quint16 port = 0;
    QString key;
    QString uri;
};

struct Outcome
{
    std::optional<HttpClientResponse> response;
    HttpFailure failure = HttpFailure::connectionFailed;
    QString message;
    bool retryable = false;
};

QByteArray requestHead(const HttpClientRequest &request, qint64 contentLength, bool chunked)
{
    QByteArray target = request.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty())
        target = QByteArrayLiteral("/");

    QByteArray head = request.method + ' ' + target + QByteArrayLiteral(" HTTP/1.1\r\n");
    head += QByteArrayLiteral("Host: ") + request.url.authority(QUrl::FullyEncoded | QUrl::RemoveUserInfo).toUtf8() +
            QByteArrayLiteral("\r\n");
    for (const auto &[name, value] : request.headers) {
        if (isReservedHeader(name))
            continue;
        head += name + QByteArrayLiteral(": ") + value + QByteArrayLiteral("\r\n");
    }
    if (chunked)
        head += QByteArrayLiteral("Transfer-Encoding: chunked\r\n");
    else if (contentLength >= 0)
        head += QByteArrayLiteral("Content-Length: ") + QByteArray::number(contentLength) + QByteArrayLiteral("\r\n");
    head += QByteArrayLiteral("\r\n");
    return head;
}

void checkRequest(const HttpClientRequest &request, bool https)
{
    if (!isToken(request.method))
        throw TembrixError(QStringLiteral("Invalid HTTP method"));
    const QString scheme = request.url.scheme().toLower();
    const QString expected = https ? QStringLiteral("https") : QStringLiteral("http");
    if (scheme != expected || request.url.host().isEmpty())
        throw TembrixError(QStringLiteral("URL does not fit this client: ") + request.url.toString());
    for (const auto &[name, value] : request.headers) {
        if (!isToken(name) || value.contains('\r') || value.contains('\n'))
            throw TembrixError(QStringLiteral("Invalid HTTP header: ") + QString::fromLatin1(name));
    }
}

// Sends the body from a device, waiting whenever the socket already holds enough. Returns
// false when the exchange ended (or failed) before the whole body went out.
QCoro::Task<bool> streamBody(HttpClientExchange &exchange, HttpClientConnection &connection,
                             const HttpClientRequest &request, qint64 length, bool chunked)
{
    QIODevice *device = request.bodyDevice;
    const qint64 chunkSize = std::max<qint64>(1, request.chunkSize);
    QByteArray buffer;
    qint64 sent = 0;
    for (;;) {
        while (!exchange.ended() && connection.pendingWrite() > kWriteHighWater)
            co_await exchange.changed();
        if (exchange.ended())
            co_return false;

        const qint64 want = length >= 0 ? std::min(chunkSize, length - sent) : chunkSize;
        if (want == 0) {
            if (!device->peek(1).isEmpty()) {
                exchange.fail(HttpFailure::requestBody,
                              QStringLiteral("Request body is longer than its declared length"));
                co_return false;
            }
            break;
        }
        buffer.resize(want);
        const qint64 got = device->read(buffer.data(), want);
        if (got < 0) {
            exchange.fail(HttpFailure::requestBody,
                          QStringLiteral("Could not read the request body: ") + device->errorString());
            co_return false;
        }
        if (got == 0) {
            if (device->isSequential() && !device->atEnd()) {
                // More may come later: wait for the device as well as for the connection.
                auto onData =
                    QObject::connect(device, &QIODevice::readyRead, device, [&exchange] { exchange.notify(); });
                auto onEnd = QObject::connect(device, &QIODevice::readChannelFinished, device,
                                              [&exchange] { exchange.notify(); });
                co_await exchange.changed();
                QObject::disconnect(onData);
                QObject::disconnect(onEnd);
                continue;
            }
            if (length >= 0 && sent < length) {
                exchange.fail(HttpFailure::requestBody,
                              QStringLiteral("Request body ended before its declared length"));
                co_return false;
            }
            break;
        }

        if (chunked)
            connection.write(QByteArray::number(got, 16) + QByteArrayLiteral("\r\n"));
        connection.write(buffer.constData(), got);
        if (chunked)
            connection.write(QByteArrayLiteral("\r\n"));
        sent += got;
        if (request.onBodyProgress)
            request.onBodyProgress(sent);
    }
    if (chunked)
        connection.write(QByteArrayLiteral("0\r\n\r\n"));
    co_return true;
}

QCoro::Task<Outcome> exchangeOnce(HttpClientCore *core, const HttpClientRequest &request, const Target &target,
                                  bool mayReuse)
{
    HttpClientExchange exchange;
    exchange.headRequest = request.method == "HEAD";
    exchange.maxBodySize = request.maxResponseBodySize;
    HttpClientAbortBinding abortBinding(request.abortToken.get(), &exchange);
    ConnectionLease lease(core, &exchange, target.key);
    std::unique_ptr<QTimer> responseTimer;

    const auto failed = [&exchange] {
        Outcome outcome;
        outcome.failure = exchange.failure->first;
        outcome.message = exchange.failure->second;
        return outcome;
    };

    if (request.abortToken && request.abortToken->isAborted())
        exchange.fail(HttpFailure::aborted, QStringLiteral("Request aborted"));

    // A free connection: an idle one, a new one while the host is under its limit, or the
    // next one given back.
    while (!exchange.failure) {
        HttpClientConnection *connection = mayReuse ? core->takeIdle(target.key) : nullptr;
        const bool fresh = !connection && core->canOpen(target.key);
        if (fresh)
            connection = core->open(target.key);
        if (connection) {
            lease.attach(connection);
            // Started only once attached: a connect that fails at once (no route to the host)
            // reports to this exchange instead of leaving it waiting on a dead connection.
            if (fresh)
                connection->start(target.host, target.port);
            break;
        }
        lease.joinQueue();
        co_await exchange.changed();
        lease.leaveQueue();
        if (core->forceClosed)
            exchange.fail(HttpFailure::closed, QStringLiteral("HTTP client was closed"));
    }
    if (exchange.failure)
        co_return failed();

    HttpClientConnection &connection = *lease.connection();
    const bool reused = connection.wasUsed();
    while (!exchange.failure && connection.phase() == HttpClientConnection::Phase::connecting)
        co_await exchange.changed();
    if (exchange.failure)
        co_return failed();

    if (request.responseTimeout.count() > 0) {
        responseTimer = std::make_unique<QTimer>();
        responseTimer->setSingleShot(true);
        QObject::connect(responseTimer.get(), &QTimer::timeout, responseTimer.get(), [&exchange] {
            exchange.fail(HttpFailure::responseTimeout, QStringLiteral("Timed out waiting for the response"));
        });
        responseTimer->start(request.responseTimeout);
    }

    QIODevice *device = request.bodyDevice;
    qint64 length = device ? request.bodyLength : request.body.size();
    if (device && length < 0 && !device->isSequential())
        length = std::max<qint64>(0, device->size() - device->pos());
    const bool chunked = device && length < 0;
    const bool bodyless = !device && request.body.isEmpty() &&
                          (request.method == "GET" || request.method == "HEAD" || request.method == "DELETE" ||
                           request.method == "OPTIONS");

    connection.write(requestHead(request, bodyless ? -1 : length, chunked));
    bool bodySent = true;
    if (device) {
        bodySent = co_await streamBody(exchange, connection, request, length, chunked);
    } else if (!request.body.isEmpty()) {
        connection.write(request.body);
        if (request.onBodyProgress)
            request.onBodyProgress(request.body.size());
    }

    while (!exchange.ended())
        co_await exchange.changed();

    if (exchange.complete) {
        Outcome outcome;
        exchange.response.peerFingerprint = connection.peerFingerprint();
        outcome.response = std::move(exchange.response);
        lease.release(exchange.keepAlive && bodySent);
        co_return outcome;
    }
    Outcome outcome = failed();
    // A kept-alive connection may have been closed by the server just before it was reused.
    outcome.retryable = reused &&
                        (outcome.failure == HttpFailure::reset || outcome.failure == HttpFailure::connectionFailed) &&
                        !exchange.responseStarted;
    co_return outcome;
}

QCoro::Task<HttpClientResponse> sendOn(std::shared_ptr<HttpClientCore> core, HttpClientRequest request)
{
    const QString uri = request.url.toString();
    if (core->closed)
        throw HttpTransportException(HttpFailure::closed, QStringLiteral("HTTP client is closed"), uri);
    checkRequest(request, core->tls.has_value());

    Target target;
    target.host = request.url.host();
    target.port = quint16(request.url.port(core->tls ? 443 : 80));
    target.key = target.host.toLower() + QLatin1Char(':') + QString::number(target.port);
    target.uri = uri;

    QIODevice *device = request.bodyDevice;
    const bool replayable = !device || !device->isSequential();
    const qint64 startPosition = device && !device->isSequential() ? device->pos() : 0;

    for (int attempt = 0;; ++attempt) {
        Outcome outcome = co_await exchangeOnce(core.get(), request, target, attempt == 0);
        if (outcome.response)
            co_return std::move(*outcome.response);
        const bool retry = attempt == 0 && outcome.retryable && replayable && (!device || device->seek(startPosition));
        if (!retry)
            throw HttpTransportException(outcome.failure, outcome.message, uri);
    }
}

} // namespace

HttpClient::HttpClient(std::chrono::milliseconds connectTimeout, std::optional<HttpTlsOptions> tls)
    : m_core(std::make_shared<HttpClientCore>())
{
    m_core->connectTimeout = connectTimeout;
    if (tls) {
        const QSslCertificate certificate(tls->identity.certificate.toUtf8(), QSsl::Pem);
        const QSslKey key(tls->identity.privateKey.toUtf8(), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
        if (certificate.isNull() || key.isNull())
            throw StateError(QStringLiteral("The stored security context cannot be loaded for TLS"));
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setCaCertificates({});
        config.setLocalCertificate(certificate);
        config.setPrivateKey(key);
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        config.setProtocol(QSsl::TlsV1_2OrLater);
        m_core->tls = config;
        m_core->expectedFingerprint = tls->expectedFingerprint;
    }
}

HttpClient::~HttpClient()
{
    m_core->closeAll(true);
}

QCoro::Task<HttpClientResponse> HttpClient::send(HttpClientRequest request)
{
    // The coroutine holds the shared state, not this object, so it may outlive the client.
    return sendOn(m_core, std::move(request));
}

void HttpClient::setMaxConnectionsPerHost(int count)
{
    m_core->maxConnectionsPerHost = std::max(1, count);
}

void HttpClient::setIdleTimeout(std::chrono::milliseconds timeout)
{
    m_core->idleTimeout = timeout;
}

void HttpClient::close(bool force)
{
    m_core->closeAll(force);
}

bool HttpClient::isHttps() const
{
    return m_core->tls.has_value();
}

bool HttpClient::isClosed() const
{
    return m_core->closed;
}

std::chrono::milliseconds HttpClient::connectTimeout() const
{
    return m_core->connectTimeout;
}

int HttpClient::openConnectionCount() const
{
    return m_core->connectionCount();
}

} // namespace tembrix
