#pragma once

#include "base/async_event.h"
#include "base/errors.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <deque>
#include <optional>
#include <utility>

namespace tembrix {

class HttpConnection;
class HttpServer;

// Header name/value pairs in the order they were sent or are to be written.
using HttpHeaderList = QList<std::pair<QByteArray, QByteArray>>;

// The connection broke (or the server was closed) before the request body was complete.
class ConnectionClosedError : public TembrixError
{
public:
    using TembrixError::TembrixError;
};

// A peer's address as handlers see it: an IPv4-mapped IPv6 address (a dual-stack socket's view
// of an IPv4 peer) in plain dotted form; none for a null address.
std::optional<QString> plainRemoteAddress(const QHostAddress &address);

// One request as a handler sees it: what was asked, a body that arrives in chunks, and the
// one answer the handler gives.
class HttpRequest : public QObject
{
    Q_OBJECT
public:
    ~HttpRequest() override;

    // The method as sent (its letter case kept); the path without the query, not decoded; the
    // raw query text after "?", empty when there is none.
    const QString &method() const { return m_method; }
    const QString &path() const { return m_path; }
    const QString &query() const { return m_query; }
    // Value of the first query member of that name, '+' and percent escapes decoded.
    std::optional<QString> queryParameter(const QString &name) const;

    const HttpHeaderList &headers() const { return m_headers; }
    // First header of that name, compared without regard to case.
    std::optional<QByteArray> header(const QByteArray &name) const;
    // The declared length; none for a chunked body.
    std::optional<qint64> contentLength() const { return m_contentLength; }

    // The peer's IPv4 address in dotted form (an IPv4-mapped IPv6 address is given as plain
    // IPv4); none when the connection does not tell it.
    const std::optional<QString> &remoteAddress() const { return m_remoteAddress; }
    // SHA-256 fingerprint of the certificate the client presented over TLS, if any.
    const std::optional<QString> &peerCertificateFingerprint() const { return m_peerFingerprint; }
    bool isSecure() const { return m_secure; }

    // The next piece of the body in arrival order; none at its end. Raises
    // ConnectionClosedError when the connection is lost first, DecodeError when the body breaks
    // HTTP framing. One reader at a time.
    QCoro::Task<std::optional<QByteArray>> readChunk();
    // The handler gives up on the rest of the body: a reader waiting for it, and any later one,
    // raises ConnectionClosedError with `reason`. What still arrives is drained after the answer.
    void abandonBody(const QString &reason);
    // Body bytes received but not yet read by the handler.
    qint64 bufferedBytes() const { return m_bufferedBytes; }
    bool isBodyComplete() const { return m_bodyComplete; }

    // Writes the whole answer (Content-Length framing; Content-Length and Connection headers
    // are set here) and completes once it has been handed to the network. Raises TembrixError
    // "Header already sent" on a second call. An answer to a peer that is gone is dropped
    // silently.
    QCoro::Task<void> respond(int status, HttpHeaderList headers = {}, QByteArray body = {});
    bool headersSent() const { return m_headersSent; }
    // An answer too big to hold: writes the status line and headers of a body of exactly
    // `length` bytes, which then follows through writeBody(). A handler that ends before all of
    // it was written has its connection closed, so no peer takes a short body for a whole one.
    QCoro::Task<void> respondStreamed(int status, HttpHeaderList headers, qint64 length);
    // The next piece of a streamed body; completes once little enough is left unsent that
    // memory stays flat however long the body. Raises ConnectionClosedError when the peer is
    // gone, TembrixError when the pieces run past the declared length.
    QCoro::Task<void> writeBody(QByteArray bytes);

    // False once the peer has gone away or the server closed the connection.
    bool isConnected() const { return m_connection != nullptr; }

Q_SIGNALS:
    // Emitted once, when the connection goes away before the handler is done with it.
    void clientDisconnected();

private:
    friend class HttpConnection;
    friend class HttpServer;

    HttpRequest() = default;
    // Resumes the reader waiting for body or connection news.
    void wake() { m_news.notify(); }
    void appendBody(QByteArray chunk);
    void finishBody();
    void failBody(const QString &message);
    void detach(const QString &reason);

    QString m_method;
    QString m_path;
    QString m_query;
    HttpHeaderList m_headers;
    std::optional<qint64> m_contentLength;
    std::optional<QString> m_remoteAddress;
    std::optional<QString> m_peerFingerprint;
    bool m_secure = false;
    bool m_expectContinue = false;
    bool m_headRequest = false;

    std::deque<QByteArray> m_chunks;
    qint64 m_bufferedBytes = 0;
    bool m_bodyComplete = false;
    std::optional<QString> m_bodyError;
    bool m_bodyClosed = false;
    std::optional<QString> m_abandonedBody;

    bool m_headersSent = false;
    qint64 m_streamRemaining = 0;
    bool m_continueSent = false;
    bool m_handlerDone = false;
    HttpConnection *m_connection = nullptr;
    AsyncEvent m_news;
};

} // namespace tembrix
