#include "network/http_client.h"

#include "network/http_client_connection.h"
#include "network/http_client_pool.h"

#include <QIODevice>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <string_view>

#if defined(Q_OS_LINUX)
#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#endif

namespace tembrix {

namespace {

// Body bytes allowed to wait in the socket's buffers before the next chunk is read.
constexpr qint64 kWriteHighWater = 1024 * 1024;
// A file body sent by the kernel goes back to the event loop after this many bytes, even while
// the socket keeps taking them: answers, aborts and timers are seen, the thread is never held
// for long, and a peer in the same thread (a proxy, a receiver) keeps pace.
constexpr qint64 kFileBytesPerTurn = kWriteHighWater;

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
        // A block of its own for every chunk: the socket keeps it as it is, shared, instead of
        // copying it into its buffer (which a reused block would need).
        QByteArray buffer(want, Qt::Uninitialized);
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
        // A short read keeps only what it read: a large block kept for a few bytes would let
        // the buffered bytes cost far more memory than they count for.
        if (got < want)
            buffer = QByteArray(buffer.constData(), got);
        connection.write(buffer);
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

#if defined(Q_OS_LINUX)
// sendfile(2) has no MSG_NOSIGNAL: writing to a connection the peer has closed would raise
// SIGPIPE, which ends the process. Blocked around the call; one the call raised is taken off
// before the old mask comes back.
ssize_t sendFileQuietly(int socket, int file, off_t *offset, size_t count, int &error)
{
    sigset_t pipe;
    sigset_t old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    const ssize_t moved = ::sendfile(socket, file, offset, count);
    error = moved < 0 ? errno : 0;
    if (error == EPIPE && !sigismember(&old, SIGPIPE)) {
        const timespec none{0, 0};
        sigtimedwait(&pipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return moved;
}

enum class FileSend {
    sent,
    stopped,    // the exchange ended (or failed) before the whole body went out
    unsupported // the kernel cannot send from this descriptor; nothing went out
};

// Sends the body from a file range by sendfile(2): the bytes go from the page cache to the
// socket without a copy through this process, in as few calls as the socket's buffer allows.
// Progress is told at the same chunk boundaries as for a device.
QCoro::Task<FileSend> sendFileBody(HttpClientExchange &exchange, HttpClientConnection &connection,
                                   const HttpClientRequest &request, qint64 length)
{
    // The head waits in Qt's buffer: it must be on its way before bytes that bypass it.
    while (!exchange.ended() && connection.pendingWrite() > 0)
        co_await exchange.changed();
    if (exchange.ended())
        co_return FileSend::stopped;

    const int socket = int(connection.socketDescriptor());
    const int file = request.bodyFile->descriptor;
    const qint64 chunkSize = std::max<qint64>(1, request.chunkSize);
    const qint64 end = request.bodyFile->offset + length;
    off_t position = off_t(request.bodyFile->offset);
    qint64 sent = 0;
    qint64 thisTurn = 0;
    const auto bodyFailed = [&exchange](const QString &message) {
        exchange.fail(HttpFailure::requestBody, message);
        return FileSend::stopped;
    };
    // The file must not have grown by the time only its last byte is left: that byte goes out
    // only after the check, so a longer file never reaches the receiver as complete.
    const auto grewPastEnd = [&] {
        struct stat status;
        return ::fstat(file, &status) == 0 && qint64(status.st_size) > end;
    };

    while (sent < length) {
        if (exchange.ended()) {
            connection.notifyWhenWritable(false);
            co_return FileSend::stopped;
        }
        if (thisTurn >= kFileBytesPerTurn) {
            thisTurn = 0;
            QTimer::singleShot(0, &connection, [&exchange] { exchange.notify(); });
            co_await exchange.changed();
            continue;
        }
        const qint64 mark = std::min(length, (sent / chunkSize + 1) * chunkSize);
        qint64 want = mark - sent;
        if (sent + want == length) {
            if (want == 1 && grewPastEnd())
                co_return bodyFailed(QStringLiteral("Request body is longer than its declared length"));
            if (want > 1)
                --want;
        }
        int error = 0;
        const ssize_t moved = sendFileQuietly(socket, file, &position, size_t(want), error);
        if (moved > 0) {
            sent += moved;
            thisTurn += moved;
            exchange.progressed();
            if (sent == mark && request.onBodyProgress)
                request.onBodyProgress(sent);
            continue;
        }
        if (moved == 0)
            co_return bodyFailed(QStringLiteral("Request body ended before its declared length"));
        if (error == EAGAIN || error == EWOULDBLOCK) {
            connection.notifyWhenWritable();
            co_await exchange.changed();
            continue;
        }
        if (error == EINTR)
            continue;
        if (error == EPIPE || error == ECONNRESET) {
            // The peer is gone, perhaps after answering early: the connection reads what it
            // left (an answer wins over the reset) and then reports the end.
            co_return FileSend::stopped;
        }
        // A file system (or a kind of file) that cannot be spliced from: read it instead.
        if (sent == 0 && (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ESPIPE))
            co_return FileSend::unsupported;
        co_return bodyFailed(QStringLiteral("Could not read the request body: ") +
                             QString::fromLocal8Bit(std::strerror(error)));
    }
    connection.notifyWhenWritable(false);
    co_return FileSend::sent;
}
#endif

QCoro::Task<Outcome> exchangeOnce(HttpClientCore *core, const HttpClientRequest &request, const Target &target,
                                  bool mayReuse)
{
    HttpClientExchange exchange;
    exchange.headRequest = request.method == "HEAD";
    exchange.maxBodySize = request.maxResponseBodySize;
    HttpClientAbortBinding abortBinding(request.abortToken.get(), &exchange);
    // Outlives the lease: the connection may report progress until it is given back.
    std::unique_ptr<QTimer> stallTimer;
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
    if (request.stallTimeout.count() > 0) {
        stallTimer = std::make_unique<QTimer>();
        stallTimer->setSingleShot(true);
        stallTimer->setInterval(request.stallTimeout);
        QTimer *timer = stallTimer.get();
        QObject::connect(timer, &QTimer::timeout, timer, [&exchange, timer] {
            exchange.fail(HttpFailure::responseTimeout,
                          QStringLiteral("Timed out: nothing moved for %1 ms").arg(timer->interval()));
        });
        exchange.stallTimer = stallTimer.get();
        stallTimer->start();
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
    bool readDevice = device != nullptr;
#if defined(Q_OS_LINUX)
    // Small bodies go out with their head in one write instead.
    if (device && request.bodyFile && !core->tls && length > request.chunkSize) {
        const FileSend sent = co_await sendFileBody(exchange, connection, request, length);
        bodySent = sent == FileSend::sent;
        readDevice = sent == FileSend::unsupported;
    }
#endif
    if (readDevice) {
        bodySent = co_await streamBody(exchange, connection, request, length, chunked);
    } else if (!request.body.isEmpty()) {
        connection.write(request.body);
        if (request.onBodyProgress)
            request.onBodyProgress(request.body.size());
    }

    if (bodySent && (request.answerTimeout.count() > 0 || request.onBodyWritten)) {
        while (!exchange.ended() && connection.pendingWrite() > 0)
            co_await exchange.changed();
        if (!exchange.ended()) {
            if (stallTimer && request.answerTimeout.count() > 0) {
                stallTimer->setInterval(request.answerTimeout);
                stallTimer->start();
            }
            if (request.onBodyWritten)
                request.onBodyWritten();
        }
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
