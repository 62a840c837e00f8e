#include "network/http_connection.h"

#include "base/json_read.h"
#include "util/security_helper.h"

#include <QMetaObject>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTcpSocket>
#include <utility>

namespace tembrix {

namespace {

// One socket read; also the most body one parser pass can add beyond the buffering bound.
constexpr qint64 kReadSize = 256 * 1024;
// Body bytes of an unfinished request that may be dropped after its answer with the connection
// kept for the next request; a longer remainder is still drained, then the connection closed.
constexpr qint64 kMaxDiscardBytes = 1024 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return QByteArrayLiteral("Continue");
    case 200:
        return QByteArrayLiteral("OK");
    case 201:
        return QByteArrayLiteral("Created");
    case 204:
        return QByteArrayLiteral("No Content");
    case 206:
        return QByteArrayLiteral("Partial Content");
    case 303:
        return QByteArrayLiteral("See Other");
    case 400:
        return QByteArrayLiteral("Bad Request");
    case 401:
        return QByteArrayLiteral("Unauthorized");
    case 403:
        return QByteArrayLiteral("Forbidden");
    case 404:
        return QByteArrayLiteral("Not Found");
    case 405:
        return QByteArrayLiteral("Method Not Allowed");
    case 408:
        return QByteArrayLiteral("Request Timeout");
    case 409:
        return QByteArrayLiteral("Conflict");
    case 413:
        return QByteArrayLiteral("Payload Too Large");
    case 414:
        return QByteArrayLiteral("URI Too Long");
    case 416:
        return QByteArrayLiteral("Range Not Satisfiable");
    case 429:
        return QByteArrayLiteral("Too Many Requests");
    case 431:
        return QByteArrayLiteral("Request Header Fields Too Large");
    case 500:
        return QByteArrayLiteral("Internal Server Error");
    case 507:
        return QByteArrayLiteral("Insufficient Storage");
    case 501:
        return QByteArrayLiteral("Not Implemented");
    case 503:
        return QByteArrayLiteral("Service Unavailable");
    default:
        return QByteArrayLiteral("Status");
    }
}

HttpHeaderList jsonContentType()
{
    return {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=utf-8")}};
}

QByteArray errorBody(const QString &message)
{
    json::Json body = json::Json::object();
    body["message"] = json::utf8(message);
    return json::dumpUtf8(body);
}

} // namespace

HttpConnection::HttpConnection(HttpServer *server, QTcpSocket *socket, bool tls)
    : QObject(server)
    , m_server(server)
    , m_socket(socket)
    , m_tls(tls)
    , m_peerAddress(socket->peerAddress())
{
    socket->setParent(this);
    // Bounded so that a handler that stops reading also stops the peer (TCP back-pressure).
    // A TLS socket decrypts only into free buffer space, so it gets room for a few reads; a
    // bigger room only makes longer decryption runs on the event loop and more memory.
    socket->setReadBufferSize(tls ? kReadSize * 4 : kReadSize * 2);
    m_remoteAddress = plainRemoteAddress(socket->peerAddress());

    http_parser_init(&m_parser, HTTP_REQUEST);
    m_parser.data = this;

    m_timer.setSingleShot(true);
    m_timer.setInterval(server->limits().headerTimeout);
    // Runs only while waiting for headers, while dropping a body nobody reads, or while
    // closing: a request being handled is never cut by it.
    connect(&m_timer, &QTimer::timeout, this, [this] { teardown(QStringLiteral("Connection timed out")); });
    m_timer.start();
    // A peer that goes silent half-way through a body would otherwise hold the handler (and
    // whatever it keeps busy, such as an upload token) for as long as the socket stays open.
    m_bodyTimer.setSingleShot(true);
    m_bodyTimer.setInterval(server->limits().bodyIdleTimeout);
    connect(&m_bodyTimer, &QTimer::timeout, this, [this] { teardown(QStringLiteral("Connection timed out")); });

    // Queued: a TLS socket signals after every few kilobytes it decrypts, and parsing at once
    // would turn each of them into a body chunk, a handler wake-up and a file write of its own.
    connect(socket, &QIODevice::readyRead, this, &HttpConnection::scheduleProcess);
    connect(socket, &QAbstractSocket::disconnected, this,
            [this] { teardown(QStringLiteral("Connection closed before full request body was received")); });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        teardown(QStringLiteral("Connection closed before full request body was received: ") + m_socket->errorString());
    });
    const auto wakeWriter = [this] {
        if (m_request)
            m_request->wake();
    };
    connect(socket, &QIODevice::bytesWritten, this, wakeWriter);

    if (tls) {
        auto *ssl = static_cast<QSslSocket *>(socket);
        connect(ssl, &QSslSocket::encryptedBytesWritten, this, wakeWriter);
        connect(ssl, &QSslSocket::encrypted, this, [this, ssl] {
            const QSslCertificate peer = ssl->peerCertificate();
            if (!peer.isNull())
                m_peerFingerprint = security_helper::fingerprintFromDer(peer.toDer());
            m_ready = true;
            process();
        });
    } else {
        m_ready = true;
        scheduleProcess();
    }
}

HttpConnection::~HttpConnection()
{
    if (m_request)
        m_request->detach(QStringLiteral("Connection closed by the server"));
}

bool HttpConnection::isIdle() const
{
    return m_idleSince != 0 && m_ready && !m_dead && !m_closing && !m_request && !m_headersDone &&
           m_rawHeaderBytes == 0 && m_input.isEmpty() && m_socket->bytesAvailable() == 0 && pendingWriteBytes() == 0;
}

qint64 HttpConnection::pendingWriteBytes() const
{
    if (m_dead)
        return 0;
    qint64 pending = m_socket->bytesToWrite();
    if (m_tls)
        pending += static_cast<QSslSocket *>(m_socket)->encryptedBytesToWrite();
    return pending;
}

void HttpConnection::write(const QByteArray &bytes)
{
    if (m_dead)
        return;
    m_socket->write(bytes);
    // A "100 Continue" is what a waiting peer sends its body on: the body is due from now.
    updateBodyTimer();
}

void HttpConnection::writeResponse(HttpRequest &request, int status, const HttpHeaderList &headers,
                                   const QByteArray &body, std::optional<qint64> streamedLength)
{
    // A long body the handler did not read would have to be drained before the next request;
    // say up front that the connection ends instead.
    if (!request.m_bodyComplete && request.m_contentLength &&
        *request.m_contentLength - request.m_bufferedBytes > kMaxDiscardBytes)
        m_keepAlive = false;
    // A peer waiting for "100 Continue" that gets a final answer instead does not send its body.
    if (request.m_expectContinue && !request.m_continueSent && !request.m_bodyComplete) {
        m_keepAlive = false;
        m_bodyWithheld = true;
    }

    QByteArray out;
    out.reserve(256 + body.size());
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &[name, value] : headers) {
        const QByteArray lower = name.toLower();
        if (lower == "content-length" || lower == "connection" || lower == "transfer-encoding")
            continue;
        out += name + ": " + value + "\r\n";
    }
    out += "Content-Length: " + QByteArray::number(streamedLength.value_or(body.size())) + "\r\n";
    if (!m_keepAlive)
        out += "Connection: close\r\n";
    else if (m_parser.http_major == 1 && m_parser.http_minor == 0)
        out += "Connection: keep-alive\r\n";
    out += "\r\n";
    if (!request.m_headRequest)
        out += body;
    write(out);
    if (!m_dead)
        m_socket->flush(); // usually hands everything to the kernel now, so respond() need not wait
}

void HttpConnection::bodyConsumed()
{
    if (m_request && m_request->m_bufferedBytes < m_server->limits().maxBufferedBodyBytes)
        scheduleProcess();
}

void HttpConnection::handlerFinished()
{
    // Queued: the handler's own stack may still be unwinding.
    QMetaObject::invokeMethod(
        this, [this] { maybeFinishRequest(); }, Qt::QueuedConnection);
}

QCoro::Task<void> HttpConnection::runHandler(HttpHandler handler, std::shared_ptr<HttpRequest> request)
{
    std::optional<QString> failure;
    try {
        co_await handler(*request);
    } catch (const std::exception &e) {
        failure = errorText(e);
    } catch (...) {
        failure = QStringLiteral("Unknown error");
    }
    if (!request->headersSent()) {
        // The router always answers; this covers a handler that did not, so the peer is not
        // left waiting.
        co_await request->respond(500, jsonContentType(), errorBody(failure.value_or(QStringLiteral("No answer"))));
    }
    request->m_handlerDone = true;
    // A streamed answer cut short must not be taken for a whole one.
    if (request->m_streamRemaining > 0 && request->m_connection) {
        request->m_connection->abort();
        co_return;
    }
    if (request->m_connection)
        request->m_connection->handlerFinished();
}

const http_parser_settings &HttpConnection::settings()
{
    static const http_parser_settings s = [] {
        http_parser_settings v;
        http_parser_settings_init(&v);
        v.on_message_begin = &HttpConnection::onMessageBegin;
        v.on_url = &HttpConnection::onUrl;
        v.on_header_field = &HttpConnection::onHeaderField;
        v.on_header_value = &HttpConnection::onHeaderValue;
        v.on_headers_complete = &HttpConnection::onHeadersComplete;
        v.on_body = &HttpConnection::onBody;
        v.on_message_complete = &HttpConnection::onMessageComplete;
        return v;
    }();
    return s;
}

int HttpConnection::onMessageBegin(http_parser *parser)
{
    auto *self = static_cast<HttpConnection *>(parser->data);
    self->m_url.clear();
    self->m_field.clear();
    self->m_value.clear();
    self->m_inValue = false;
    self->m_headers.clear();
    self->m_headerBytes = 0;
    return 0;
}

bool HttpConnection::countHeaderBytes(size_t length)
{
    m_headerBytes += static_cast<qint64>(length);
    if (m_headerBytes <= m_server->limits().maxHeaderBytes)
        return true;
    m_rejectStatus = 431;
    return false;
}

int HttpConnection::onUrl(http_parser *parser, const char *at, size_t length)
{
    auto *self = static_cast<HttpConnection *>(parser->data);
    if (!self->countHeaderBytes(length))
        return 1;
    self->m_url.append(at, static_cast<qsizetype>(length));
    return 0;
}

void HttpConnection::flushHeader()
{
    if (m_inValue || !m_field.isEmpty())
        m_headers.append({m_field, m_value});
    m_field.clear();
    m_value.clear();
    m_inValue = false;
}

int HttpConnection::onHeaderField(http_parser *parser, const char *at, size_t length)
{
    auto *self = static_cast<HttpConnection *>(parser->data);
    if (!self->countHeaderBytes(length))
        return 1;
    if (self->m_inValue)
        self->flushHeader();
    self->m_field.append(at, static_cast<qsizetype>(length));
    return 0;
}

int HttpConnection::onHeaderValue(http_parser *parser, const char *at, size_t length)
{
    auto *self = static_cast<HttpConnection *>(parser->data);
    if (!self->countHeaderBytes(length))
        return 1;
    self->m_inValue = true;
    self->m_value.append(at, static_cast<qsizetype>(length));
    return 0;
}

int HttpConnection::onHeadersComplete(http_parser *parser)
{
    auto *self = static_cast<HttpConnection *>(parser->data);
    self->flushHeader();
    self->m_headersPending = true;
    // Handled outside the parser, where the handler can be started safely.
    http_parser_pause(parser, 1);
    return 0;
}

int HttpConnection::onBody(http_parser *parser, const char *at, size_t length)
{
    auto *self = static_cast<HttpConnection *>(parser->data);
    if (self->m_discarding || !self->m_request) {
        self->m_discardedBytes += static_cast<qint64>(length);
        return 0;
    }
    // Most reads are body bytes only: hand over the read buffer itself instead of a copy.
    if (at == self->m_input.constData() && static_cast<qsizetype>(length) == self->m_input.size())
        self->m_request->appendBody(self->m_input);
    else
        self->m_request->appendBody(QByteArray(at, static_cast<qsizetype>(length)));
    self->m_bodyArrived = true;
    return 0;
}

int HttpConnection::onMessageComplete(http_parser *parser)
{
    auto *self = static_cast<HttpConnection *>(parser->data);
    self->m_messageDone = true;
    // The next pipelined request waits until this one is answered.
    http_parser_pause(parser, 1);
    return 0;
}

void HttpConnection::normalizeMethod()
{
    // The parser knows method names in upper case only, while peers may send any letter case
    // ("get"). Upper-case the leading token in place and keep it as it was sent.
    for (qsizetype i = 0; i < m_input.size() && m_methodPhase; ++i) {
        const char c = m_input.at(i);
        if (m_methodToken.isEmpty() && (c == '\r' || c == '\n'))
            continue;
        if (c >= 'a' && c <= 'z') {
            m_methodToken.append(c);
            m_input[i] = static_cast<char>(c - 'a' + 'A');
        } else if ((c >= 'A' && c <= 'Z') || c == '-') {
            m_methodToken.append(c);
        } else {
            m_methodPhase = false;
        }
        if (m_methodToken.size() > 32)
            m_methodPhase = false;
    }
}

void HttpConnection::scheduleProcess()
{
    if (m_processScheduled || m_dead)
        return;
    m_processScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_processScheduled = false;
            process();
        },
        Qt::QueuedConnection);
}

void HttpConnection::process()
{
    if (m_inProcess)
        return;
    m_inProcess = true;
    parseInput();
    m_inProcess = false; // teardown only schedules deletion, so this object is still here
    updateBodyTimer();
}

void HttpConnection::updateBodyTimer()
{
    // Counts only while the body is wanted: not while reading waits for the handler to catch
    // up, not before a "100 Continue" the peer waits for, not once the body is in or the
    // handler is done with the request.
    const bool wanted = !m_dead && !m_closing && m_request && !m_discarding && !m_messageDone && !m_readStopped &&
                        !m_request->m_handlerDone &&
                        m_request->m_bufferedBytes < m_server->limits().maxBufferedBodyBytes &&
                        !(m_request->m_expectContinue && !m_request->m_continueSent);
    const bool arrived = std::exchange(m_bodyArrived, false);
    if (!wanted)
        m_bodyTimer.stop();
    else if (arrived || !m_bodyTimer.isActive())
        m_bodyTimer.start();
}

void HttpConnection::parseInput()
{
    const HttpServerLimits &limits = m_server->limits();
    while (m_ready && !m_closing && !m_dead && !m_messageDone && !m_readStopped) {
        if (m_request && !m_discarding && m_request->m_bufferedBytes >= limits.maxBufferedBodyBytes)
            return; // resumed by bodyConsumed()
        if (m_input.isEmpty()) {
            m_input = m_socket->read(kReadSize);
            if (m_input.isEmpty())
                return;
            if (m_methodPhase)
                normalizeMethod();
        }

        const size_t parsed =
            http_parser_execute(&m_parser, &settings(), m_input.constData(), static_cast<size_t>(m_input.size()));
        const auto error = static_cast<http_errno>(m_parser.http_errno);
        if (!m_headersDone) {
            m_rawHeaderBytes += static_cast<qint64>(parsed);
            if (m_rawHeaderBytes > limits.maxHeaderBytes + 2 * 1024)
                m_rejectStatus = 431;
        }
        // clear(), not remove(): the body chunk handed to the request may share this buffer,
        // and removing everything would copy it first.
        if (parsed >= static_cast<size_t>(m_input.size()))
            m_input.clear();
        else
            m_input.remove(0, static_cast<qsizetype>(parsed));
        if (m_rejectStatus != 0 && !m_headersDone && !m_headersPending) {
            reject(m_rejectStatus, QStringLiteral("Request header too large"));
            return;
        }
        if (error != HPE_OK && error != HPE_PAUSED) {
            parseFailed(error);
            return;
        }
        if (error == HPE_PAUSED)
            http_parser_pause(&m_parser, 0);
        if (m_headersPending) {
            m_headersPending = false;
            startRequest();
        }
        if (m_dead || m_closing)
            return;
        if (m_messageDone) {
            // Either the next pipelined request is parsed on this pass, or the loop ends until
            // the handler is done.
            messageDone();
            continue;
        }
        if (m_discarding && m_discardedBytes > kMaxDiscardBytes)
            m_keepAlive = false; // still drained until its end or the timer, then closed
    }
}

void HttpConnection::startRequest()
{
    m_headersDone = true;
    m_timer.stop();

    http_parser_url url;
    http_parser_url_init(&url);
    if (http_parser_parse_url(m_url.constData(), static_cast<size_t>(m_url.size()), m_parser.method == HTTP_CONNECT,
                              &url) != 0) {
        reject(400, QStringLiteral("Bad request: invalid target"));
        return;
    }
    const auto field = [&](http_parser_url_fields which) {
        if (!(url.field_set & (1 << which)))
            return QString();
        return QString::fromUtf8(m_url.constData() + url.field_data[which].off, url.field_data[which].len);
    };

    std::shared_ptr<HttpRequest> request(new HttpRequest);
    request->m_method = m_methodToken.isEmpty()
                            ? QString::fromLatin1(http_method_str(static_cast<http_method>(m_parser.method)))
                            : QString::fromLatin1(m_methodToken);
    request->m_path = field(UF_PATH);
    request->m_query = field(UF_QUERY);
    request->m_headers = m_headers;
    if ((m_parser.flags & F_CONTENTLENGTH) && !(m_parser.flags & F_CHUNKED))
        request->m_contentLength = static_cast<qint64>(m_parser.content_length);
    else if (!(m_parser.flags & F_CHUNKED))
        request->m_contentLength = 0; // no framing header: no body
    request->m_remoteAddress = m_remoteAddress;
    request->m_peerFingerprint = m_peerFingerprint;
    request->m_secure = m_tls;
    request->m_headRequest = m_parser.method == HTTP_HEAD;
    const auto expect = request->header(QByteArrayLiteral("expect"));
    request->m_expectContinue = expect && expect->trimmed().toLower() == "100-continue";
    request->m_connection = this;
    m_keepAlive = http_should_keep_alive(&m_parser) != 0 && !m_parser.upgrade;
    m_request = request;

    runHandler(m_server->m_handler, std::move(request));
}

void HttpConnection::messageDone()
{
    if (m_request && !m_discarding)
        m_request->finishBody();
    maybeFinishRequest();
}

void HttpConnection::maybeFinishRequest()
{
    if (m_dead || m_closing || !m_request || !m_request->m_handlerDone)
        return;
    if (m_readStopped || (m_bodyWithheld && !m_messageDone)) {
        closeGracefully();
        return;
    }
    if (!m_messageDone) {
        if (!m_discarding) {
            // The answer is out but the body is still coming. Read and drop it: the peer then
            // sees the answer instead of a reset, and a short remainder keeps the connection for
            // the next request. The timer bounds how long this may take.
            m_discarding = true;
            m_discardedBytes = 0;
            m_bodyTimer.stop();
            m_request->m_chunks.clear();
            m_request->m_bufferedBytes = 0;
            m_timer.start();
            scheduleProcess();
        }
        return;
    }
    m_request->detach({});
    m_request.reset();
    if (!m_keepAlive) {
        closeGracefully();
        return;
    }
    beginNextMessage();
}

void HttpConnection::beginNextMessage()
{
    m_methodPhase = true;
    m_methodToken.clear();
    m_headersDone = false;
    m_messageDone = false;
    m_discarding = false;
    m_discardedBytes = 0;
    m_bodyWithheld = false;
    m_rawHeaderBytes = 0;
    m_rejectStatus = 0;
    m_idleSince = m_server->nextIdleMark();
    m_timer.start();
    normalizeMethod();
    if (!m_inProcess)
        scheduleProcess();
}

void HttpConnection::parseFailed(http_errno error)
{
    const QString description = QString::fromLatin1(http_errno_description(error));
    if (!m_headersDone) {
        const int status = (m_rejectStatus != 0 || error == HPE_HEADER_OVERFLOW) ? 431 : 400;
        reject(status, status == 431 ? QStringLiteral("Request header too large")
                                     : QStringLiteral("Bad request: ") + description);
        return;
    }
    // Broken framing inside a body: the reader learns of it; the connection cannot be trusted
    // for another request and is closed once the handler is done.
    m_keepAlive = false;
    m_readStopped = true;
    if (m_request && !m_discarding && !m_request->m_handlerDone) {
        m_request->failBody(QStringLiteral("Malformed request body: ") + description);
        return;
    }
    closeGracefully();
}

void HttpConnection::reject(int status, const QString &message)
{
    m_keepAlive = false;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    const QByteArray body = errorBody(message);
    for (const auto &[name, value] : jsonContentType())
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    out += body;
    write(out);
    closeGracefully();
}

void HttpConnection::closeGracefully()
{
    if (m_dead)
        return;
    m_closing = true;
    m_bodyTimer.stop();
    // Bounds how long a peer that does not read can keep the answer (and the socket) pending.
    m_timer.start();
    m_socket->disconnectFromHost();
}

void HttpConnection::teardown(const QString &reason)
{
    if (m_dead)
        return;
    m_dead = true;
    m_timer.stop();
    m_bodyTimer.stop();
    m_socket->disconnect(this);
    m_socket->abort();
    if (m_request) {
        m_request->detach(reason);
        m_request.reset();
    }
    m_server->removeConnection(this);
    deleteLater();
}

} // namespace tembrix
