/*
 * Handler-side half of one request. The connection pushes body data and outcomes in through
 * appendBody, finishBody, failBody and detach, and each of these wakes the single reader parked on
 * m_news. readChunk drains the chunk queue and turns recorded outcomes into exceptions. respond
 * and writeBody write through the connection and then wait on that same event until its unsent
 * bytes drop to a bound. Once detach clears m_connection, later calls see a lost peer instead of
 * writing.
 */
#include "network/http_request.h"

#include "network/http_connection.h"

#include <QUrlQuery>

namespace tembrix {

std::optional<QString> plainRemoteAddress(const QHostAddress &address)
{
    if (address.isNull())
        return std::nullopt;
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    return address.toString();
}

HttpRequest::~HttpRequest() = default;

std::optional<QString> HttpRequest::queryParameter(const QString &name) const
{
    if (m_query.isEmpty())
        return std::nullopt;
    // Form encoding: '+' stands for a space; a literal plus arrives as %2B.
    QString query = m_query;
    // QUrlQuery does not read '+' as a space, so it is turned into %20 first. "q=a+b%2Bc" thus
    // yields "a b+c".
    query.replace(QLatin1Char('+'), QStringLiteral("%20"));
    const QUrlQuery parsed(query);
    if (!parsed.hasQueryItem(name))
        return std::nullopt;
    return parsed.queryItemValue(name, QUrl::FullyDecoded);
}

std::optional<QByteArray> HttpRequest::header(const QByteArray &name) const
{
    // A linear scan that stops at the first match, so later duplicates are never returned.
    for (const auto &[key, value] : m_headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

void HttpRequest::appendBody(QByteArray chunk)
{
    // This counter is lowered again in readChunk when the chunk is handed out.
    m_bufferedBytes += chunk.size();
    m_chunks.push_back(std::move(chunk));
    wake();
}

void HttpRequest::finishBody()
{
    m_bodyComplete = true;
    wake();
}

void HttpRequest::failBody(const QString &message)
{
    // Only the first failure is kept, and none is recorded once the body is complete.
    if (!m_bodyComplete && !m_bodyError)
        m_bodyError = message;
    wake();
}

void HttpRequest::abandonBody(const QString &reason)
{
    // A later abandonment does not replace the first reason.
    if (!m_abandonedBody)
        m_abandonedBody = reason;
    wake();
}

void HttpRequest::detach(const QString &reason)
{
    // A second detach returns here, so clientDisconnected is emitted at most once.
    if (!m_connection)
        return;
    m_connection = nullptr;
    // m_bodyClosed makes readChunk raise ConnectionClosedError rather than DecodeError for this
    // error.
    if (!m_bodyComplete && !m_bodyError) {
        m_bodyError = reason.isEmpty() ? QStringLiteral("Connection closed") : reason;
        m_bodyClosed = true;
    }
    wake();
    if (!m_handlerDone)
        Q_EMIT clientDisconnected();
}

QCoro::Task<std::optional<QByteArray>> HttpRequest::readChunk()
{
    // 100 Continue goes out at most once, on the first read. It is skipped if an answer has
    // started, the body is in or the peer is gone.
    if (m_expectContinue && !m_continueSent && !m_headersSent && !m_bodyComplete && m_connection) {
        m_continueSent = true;
        m_connection->write(QByteArrayLiteral("HTTP/1.1 100 Continue\r\n\r\n"));
    }
    while (true) {
        // Abandonment is checked before buffered chunks, so even data already held is no longer
        // handed out.
        if (m_abandonedBody)
            throw ConnectionClosedError(*m_abandonedBody);
        if (!m_chunks.empty()) {
            QByteArray chunk = std::move(m_chunks.front());
            m_chunks.pop_front();
            m_bufferedBytes -= chunk.size();
            if (m_connection)
                m_connection->bodyConsumed();
            co_return chunk;
        }
        // Queued chunks are delivered before completion or an error is reported.
        if (m_bodyComplete)
            co_return std::nullopt;
        if (m_bodyError) {
            if (m_bodyClosed)
                throw ConnectionClosedError(*m_bodyError);
            throw DecodeError(*m_bodyError);
        }
        // Any wake re-runs the checks above, whatever the news was.
        co_await m_news.wait();
    }
}

QCoro::Task<void> HttpRequest::respond(int status, HttpHeaderList headers, QByteArray body)
{
    if (m_headersSent)
        throw TembrixError(QStringLiteral("Header already sent"));
    if (status < 100 || status > 999)
        throw TembrixError(QStringLiteral("Invalid status code %1").arg(status));
    // Marked before the connection check, so a second call throws even after the peer left.
    m_headersSent = true;
    if (!m_connection)
        co_return;
    m_connection->writeResponse(*this, status, headers, body);
    // Resumes once everything is handed to the socket or the connection goes away.
    while (m_connection && m_connection->pendingWriteBytes() > 0)
        co_await m_news.wait();
}

QCoro::Task<void> HttpRequest::respondStreamed(int status, HttpHeaderList headers, qint64 length)
{
    if (m_headersSent)
        throw TembrixError(QStringLiteral("Header already sent"));
    if (status < 100 || status > 999 || length < 0)
        throw TembrixError(QStringLiteral("Invalid status code %1").arg(status));
    m_headersSent = true;
    // For HEAD nothing is budgeted, and writeBody returns without writing.
    m_streamRemaining = m_headRequest ? 0 : length;
    if (!m_connection)
        throw ConnectionClosedError(QStringLiteral("Connection closed before the answer"));
    m_connection->writeResponse(*this, status, headers, {}, length);
    co_return;
}

QCoro::Task<void> HttpRequest::writeBody(QByteArray bytes)
{
    // Unsent bytes held per streamed answer: enough to keep a fast link busy between wake-ups.
    constexpr qint64 kMaxUnsentBytes = 4 * 1024 * 1024;
    if (m_headRequest)
        co_return;
    // Example: a declared length of 10 with 6 already written leaves 4, so a 5-byte piece throws
    // before anything is sent.
    if (bytes.size() > m_streamRemaining)
        throw TembrixError(QStringLiteral("Body is longer than its declared length"));
    if (!m_connection)
        throw ConnectionClosedError(QStringLiteral("Connection closed during the answer"));
    m_streamRemaining -= bytes.size();
    m_connection->write(bytes);
    while (m_connection && m_connection->pendingWriteBytes() > kMaxUnsentBytes)
        co_await m_news.wait();
    // The connection can be lost during the wait.
    if (!m_connection)
        throw ConnectionClosedError(QStringLiteral("Connection closed during the answer"));
}

} // namespace tembrix
