#pragma once

#include "base/errors.h"
#include "model/stored_security_context.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QIODevice;

namespace tembrix {

class HttpClientCore;
class HttpClientAbortBinding;

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// The body's bytes as a range of an open file, for the kernel to move from the file to a plain
// TCP socket itself (sendfile), so that they never pass through this process. The descriptor
// stays owned by the caller. The file must hold exactly the body's length from `offset` on:
// running short, or finding more once the last byte but one is out, fails the request with
// HttpFailure::requestBody before the body is complete.
struct HttpFileRange
{
    int descriptor = -1;
    qint64 offset = 0;
};

// Stops one request from outside its coroutine: the request fails with HttpFailure::aborted and
// its connection is dropped, so the server sees an incomplete body. Aborting before the request
// starts makes it fail at once.
class HttpAbortToken
{
public:
    void abort();
    bool isAborted() const { return m_aborted; }

private:
    friend class HttpClientAbortBinding;
    bool m_aborted = false;
    std::function<void()> m_listener;
};

struct HttpClientRequest
{
    QByteArray method = QByteArrayLiteral("GET");
    QUrl url;
    // Host, Content-Length, Transfer-Encoding and Connection are written by the client; entries
    // with those names are left out.
    HttpHeaders headers;

    // The body: `body`, or, when `bodyDevice` is set, read from it chunk by chunk as the
    // connection takes it, so a large file never sits in memory. The device stays owned by the
    // caller and must outlive the request. `bodyLength` is sent as Content-Length; left at -1 it
    // is the rest of a random-access device, and a sequential device is sent chunked.
    QByteArray body;
    QIODevice *bodyDevice = nullptr;
    qint64 bodyLength = -1;
    qint64 chunkSize = 64 * 1024;
    // The same body as a file range, used instead of reading `bodyDevice` where the kernel can
    // send it (plain HTTP on Linux, a body longer than one chunk with a known length); HTTPS
    // and everything else read the device. Progress is still told per chunk.
    std::optional<HttpFileRange> bodyFile;
    // Called with the running count of body bytes handed to the connection, after each chunk.
    // An exception thrown here aborts the request (its connection is dropped) and comes out of
    // send() unchanged.
    std::function<void(qint64 bytesSent)> onBodyProgress;

    // Longest answer body accepted; a larger one fails with HttpFailure::protocol.
    qint64 maxResponseBodySize = 4 * 1024 * 1024;
    // Limit from the moment the connection is ready until the answer is complete; zero means
    // none (a prepare-upload may be held open for minutes).
    std::chrono::milliseconds responseTimeout{0};
    // Limit on a stretch without progress once the connection is ready: no body bytes taken by
    // the socket and no answer bytes read. Running out fails the request with
    // HttpFailure::responseTimeout. Zero means none. Unlike responseTimeout it never cuts an
    // exchange that keeps moving, however slowly, so a large upload to a peer that vanished
    // ends instead of waiting forever.
    std::chrono::milliseconds stallTimeout{0};
    // Once the socket has taken the whole body, the stall limit gives way to this one: a server
    // may act on a complete body for long before it answers (a large file flushed to slow
    // storage). Zero keeps the stall limit to the end.
    std::chrono::milliseconds answerTimeout{0};
    // Called once the socket has taken the whole body and the answer is awaited.
    std::function<void()> onBodyWritten;
    std::shared_ptr<HttpAbortToken> abortToken;
};

struct HttpClientResponse
{
    int statusCode = 0;
    HttpHeaders headers;
    QByteArray body;
    // HTTPS only: the fingerprint of the certificate the server presented.
    std::optional<QString> peerFingerprint;

    // First header of that name, compared without case; empty when absent.
    QByteArray header(QByteArrayView name) const;
};

struct HttpTlsOptions
{
    // Presented as client certificate when the server asks for one.
    StoredSecurityContext identity;
    // The server is accepted only with exactly this certificate fingerprint; without one any
    // certificate is accepted and its fingerprint comes back with every response.
    std::optional<QString> expectedFingerprint;
};

// An HTTP/1.1 client for one exchange or one upload session. It keeps up to
// maxConnectionsPerHost connections per host and reuses idle ones. HTTPS trusts no certificate
// authority: the server is checked by its certificate fingerprint only.
class HttpClient
{
public:
    HttpClient(std::chrono::milliseconds connectTimeout, std::optional<HttpTlsOptions> tls);
    ~HttpClient(); // closes forcefully
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Any status comes back as a response; a transport failure raises HttpTransportException.
    QCoro::Task<HttpClientResponse> send(HttpClientRequest request);

    void setMaxConnectionsPerHost(int count);
    void setIdleTimeout(std::chrono::milliseconds timeout);

    // Forced: every connection ends now and every request in flight or waiting fails with
    // HttpFailure::closed. Not forced: requests already started finish, then their connections
    // close. Either way later send() calls fail.
    void close(bool force = false);

    bool isHttps() const;
    bool isClosed() const;
    std::chrono::milliseconds connectTimeout() const;
    int openConnectionCount() const;

private:
    std::shared_ptr<HttpClientCore> m_core;
};

} // namespace tembrix
