/*
 * Implements a raw HTTP/1.1 test client. Bytes go out unchanged through a QTcpSocket or
 * QSslSocket, and whatever comes back is fed to an http_parser. The parser's callbacks, in
 * HttpTestClientCallbacks, build HttpTestResponse records into a queue. Socket events funnel into
 * the activity signal, and waitUntil spins the event loop on that signal until a condition holds
 * or a deadline passes; connectTo, waitResponse and waitDisconnected are built on it. streamBody
 * hands writing to pump, which the socket's bytesWritten signals call again, so a generated body
 * goes out in pieces with only a bounded amount queued.
 */
#include "http_test_client.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTest>
#include <http_parser.h>

namespace tembrix::test {

namespace {
// pump stops writing while 4 MiB or more sit queued on the socket, counting bytes still to be
// encrypted over TLS. Each generate call asks for at most kStreamPiece (256 KiB).
constexpr qint64 kStreamWindow = 4 * 1024 * 1024;
constexpr qint64 kStreamPiece = 256 * 1024;
} // namespace

std::optional<QByteArray> HttpTestResponse::header(const QByteArray &name) const
{
    // Names compare case-insensitively and the first match wins, so a repeated header yields its
    // first value.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QString HttpTestResponse::message() const
{
    // Exceptions derived from std::exception while reading the body are swallowed. Such a body, or
    // one without a string "message" member, gives an empty string.
    try {
        const json::Json value = json();
        if (value.is_object() && value.contains("message") && value["message"].is_string())
            return json::text(value["message"].get<std::string>());
    } catch (const std::exception &) {
    }
    return {};
}

// http_parser calls plain functions with only the parser pointer. These static members recover the
// client from parser->data, which the constructor sets, and fill its private fields as a friend.
struct HttpTestClientCallbacks
{
    static HttpTestClient *self(http_parser *p) { return static_cast<HttpTestClient *>(p->data); }
    // A header's name and value may each arrive over several callbacks. flush stores the pair
    // gathered so far and resets for the next one; nothing is stored when neither a name nor a
    // value was gathered.
    static void flush(HttpTestClient *c)
    {
        if (c->m_inValue || !c->m_field.isEmpty())
            c->m_current.headers.append({c->m_field, c->m_value});
        c->m_field.clear();
        c->m_value.clear();
        c->m_inValue = false;
    }
    static int messageBegin(http_parser *p)
    {
        self(p)->m_current = {};
        return 0;
    }
    static int headerField(http_parser *p, const char *at, size_t n)
    {
        auto *c = self(p);
        // A name callback after value callbacks means a new header has begun, so the previous pair
        // is stored first. Consecutive name callbacks keep appending to the same name.
        if (c->m_inValue)
            flush(c);
        c->m_field.append(at, static_cast<qsizetype>(n));
        return 0;
    }
    static int headerValue(http_parser *p, const char *at, size_t n)
    {
        auto *c = self(p);
        c->m_inValue = true;
        c->m_value.append(at, static_cast<qsizetype>(n));
        return 0;
    }
    static int headersComplete(http_parser *p)
    {
        flush(self(p));
        // The status code is taken once the headers are complete, along with the last pending
        // header.
        self(p)->m_current.status = static_cast<int>(p->status_code);
        return 0;
    }
    static int body(http_parser *p, const char *at, size_t n)
    {
        self(p)->m_current.body.append(at, static_cast<qsizetype>(n));
        return 0;
    }
    static int messageComplete(http_parser *p)
    {
        auto *c = self(p);
        // Every complete message is queued, interim 1xx ones included; waitResponse filters those.
        c->m_responses.push_back(std::move(c->m_current));
        c->m_current = {};
        return 0;
    }
    static const http_parser_settings &settings()
    {
        // Built once and shared by every client, since the callbacks keep their state in the
        // client, not here.
        static const http_parser_settings s = [] {
            http_parser_settings v;
            http_parser_settings_init(&v);
            v.on_message_begin = &messageBegin;
            v.on_header_field = &headerField;
            v.on_header_value = &headerValue;
            v.on_headers_complete = &headersComplete;
            v.on_body = &body;
            v.on_message_complete = &messageComplete;
            return v;
        }();
        return s;
    }
};

HttpTestClient::HttpTestClient(QObject *parent)
    : QObject(parent)
    , m_parser(std::make_unique<http_parser>())
{
    // The parser lives as long as the client, so one connection can carry several answers in a
    // row, such as interim 1xx answers before the final one.
    http_parser_init(m_parser.get(), HTTP_RESPONSE);
    m_parser->data = this;
}

HttpTestClient::~HttpTestClient()
{
    // The socket is a child of the client and is deleted with it; abort drops the connection
    // without waiting to flush.
    if (m_socket)
        m_socket->abort();
}

bool HttpTestClient::connectTo(quint16 port, const std::optional<QSslConfiguration> &tls, int timeoutMs)
{
    if (tls) {
        auto *ssl = new QSslSocket(this);
        ssl->setSslConfiguration(*tls);
        m_socket = ssl;
    } else {
        m_socket = new QTcpSocket(this);
    }
    // A source address set with setSourceAddress is bound before connecting. A failed bind makes
    // connectTo return false without attempting the connection.
    if (!m_source.isNull() && !m_socket->bind(m_source))
        return false;
    connect(m_socket, &QIODevice::readyRead, this, &HttpTestClient::onReadyRead);
    connect(m_socket, &QAbstractSocket::stateChanged, this, &HttpTestClient::activity);
    // bytesWritten, and encryptedBytesWritten over TLS, call pump, so a streamed body is refilled
    // as the queue drains.
    connect(m_socket, &QIODevice::bytesWritten, this, &HttpTestClient::pump);
    if (tls) {
        auto *ssl = static_cast<QSslSocket *>(m_socket);
        connect(ssl, &QSslSocket::encryptedBytesWritten, this, &HttpTestClient::pump);
        ssl->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        connect(ssl, &QSslSocket::encrypted, this, &HttpTestClient::activity);
        // Waits for either the end of the handshake or a fall back to the unconnected state. Only
        // an encrypted socket counts as success, so a timeout and a failed handshake both return
        // false.
        return waitUntil([ssl] { return ssl->isEncrypted() || ssl->state() == QAbstractSocket::UnconnectedState; },
                         timeoutMs) &&
               ssl->isEncrypted();
    }
    m_socket->connectToHost(QHostAddress::LocalHost, port);
    return waitUntil(
               [this] {
                   return m_socket->state() == QAbstractSocket::ConnectedState ||
                          m_socket->state() == QAbstractSocket::UnconnectedState;
               },
               timeoutMs) &&
           m_socket->state() == QAbstractSocket::ConnectedState;
}

void HttpTestClient::send(const QByteArray &bytes)
{
    m_socket->write(bytes);
}

void HttpTestClient::onReadyRead()
{
    const QByteArray data = m_socket->readAll();
    // After a parse failure, later bytes are still drained from the socket but never given to the
    // parser.
    if (m_parseFailed || data.isEmpty())
        return;
    const size_t parsed = http_parser_execute(m_parser.get(), &HttpTestClientCallbacks::settings(), data.constData(),
                                              static_cast<size_t>(data.size()));
    // Either an error code or bytes the parser did not consume mark the stream as failed.
    if (m_parser->http_errno != HPE_OK || parsed != static_cast<size_t>(data.size()))
        m_parseFailed = true;
    // Emitted after parsing, so a waiter woken by it already sees the newly queued responses.
    Q_EMIT activity();
}

bool HttpTestClient::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // The condition is checked before any waiting, so one that already holds returns at once.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // A new spy each round catches only activity from this wait. The loop rechecks after each
        // signal or when the remaining time runs out, waiting at least 1 ms each round.
        QSignalSpy spy(this, &HttpTestClient::activity);
        spy.wait(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
    return true;
}

std::optional<HttpTestResponse> HttpTestClient::waitResponse(int timeoutMs, bool skipInterim)
{
    // With skipInterim, 1xx answers at the head of the queue are discarded first, so a final
    // answer queued behind them counts as ready.
    const auto ready = [this, skipInterim] {
        while (skipInterim && !m_responses.empty() && m_responses.front().status < 200)
            m_responses.pop_front();
        return !m_responses.empty();
    };
    // Waiting also stops when the connection closes, since no later answer can arrive.
    if (!waitUntil([&] { return ready() || !isConnected(); }, timeoutMs) || !ready()) {
        // A last look at bytes that arrived together with the close.
        if (m_socket && m_socket->bytesAvailable() > 0)
            onReadyRead();
        if (!ready())
            return std::nullopt;
    }
    HttpTestResponse response = std::move(m_responses.front());
    m_responses.pop_front();
    return response;
}

bool HttpTestClient::isConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool HttpTestClient::waitDisconnected(int timeoutMs)
{
    return waitUntil([this] { return !isConnected(); }, timeoutMs);
}

void HttpTestClient::streamBody(qint64 total, std::function<QByteArray(qint64, qint64)> generate)
{
    // Replaces any earlier stream and restarts at offset 0. This first pump fills the window;
    // later calls follow bytesWritten.
    m_generate = std::move(generate);
    m_streamTotal = total;
    m_streamOffset = 0;
    pump();
}

void HttpTestClient::pump()
{
    // A stream cut short by a close stays unfinished: streamDone stays false and bodyBytesQueued
    // shows how far it got.
    if (!m_generate || !isConnected())
        return;
    const auto queued = [this] {
        qint64 n = m_socket->bytesToWrite();
        if (auto *ssl = qobject_cast<QSslSocket *>(m_socket))
            n += ssl->encryptedBytesToWrite();
        return n;
    };
    while (m_streamOffset < m_streamTotal && queued() < kStreamWindow) {
        // Example: a total of 600 KiB gives pieces of 256, 256 and 88 KiB, each requested at its
        // own offset, as long as less than 4 MiB stays queued.
        const qint64 size = std::min(kStreamPiece, m_streamTotal - m_streamOffset);
        m_socket->write(m_generate(m_streamOffset, size));
        m_streamOffset += size;
    }
    Q_EMIT activity();
}

QByteArray HttpTestClient::request(const QByteArray &method, const QByteArray &target, const HttpHeaderList &headers,
                                   const QByteArray &body)
{
    // Host is always sent. Content-Length is added only for a non-empty body when the caller gave
    // neither Content-Length nor Transfer-Encoding, so a test can send any framing it chooses.
    QByteArray out = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    bool hasFraming = false;
    for (const auto &[name, value] : headers) {
        const QByteArray lower = name.toLower();
        hasFraming = hasFraming || lower == "content-length" || lower == "transfer-encoding";
        out += name + ": " + value + "\r\n";
    }
    if (!hasFraming && !body.isEmpty())
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "\r\n" + body;
    return out;
}

QSslConfiguration clientTlsConfiguration(const std::optional<StoredSecurityContext> &identity)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    if (identity) {
        config.setLocalCertificate(QSslCertificate(identity->certificate.toUtf8(), QSsl::Pem));
        // The certificate and the key are read as PEM text, and the key as an RSA private key.
        config.setPrivateKey(QSslKey(identity->privateKey.toUtf8(), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey));
    }
    return config;
}

QByteArray patternBytes(qint64 offset, qint64 size)
{
    // A block whose length is not a power of two, so equal offsets modulo any read size
    // still carry different bytes.
    static const QByteArray block = [] {
        QByteArray b(1024 * 1024 + 13, Qt::Uninitialized);
        // A 32-bit xorshift generator run from a fixed seed, so the block, and with it every byte,
        // is the same on every run.
        quint32 x = 2463534242u;
        for (char &c : b) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x & 0xff);
        }
        return b;
    }();
    QByteArray out(size, Qt::Uninitialized);
    qint64 written = 0;
    while (written < size) {
        // The byte at offset k is the block's byte at k modulo the block size. Example: with a
        // block size of 1048589, offset 1048580 and size 20, the first copy takes the block's last
        // 9 bytes and the second takes 11 from its start.
        const qint64 at = (offset + written) % block.size();
        const qint64 n = std::min(size - written, block.size() - at);
        memcpy(out.data() + written, block.constData() + at, static_cast<size_t>(n));
        written += n;
    }
    return out;
}

std::optional<HttpTestResponse> fetch(quint16 port, const QByteArray &rawRequest,
                                      const std::optional<QSslConfiguration> &tls)
{
    // Uses the default 5 s connect and 10 s response waits; the connection ends when the client
    // goes out of scope on return.
    HttpTestClient client;
    if (!client.connectTo(port, tls))
        return std::nullopt;
    client.send(rawRequest);
    return client.waitResponse();
}

} // namespace tembrix::test
