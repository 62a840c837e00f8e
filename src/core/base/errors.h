#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

namespace tembrix {

// Base of every error the application raises on purpose. The text is what ends up in logs,
// 500 answers and (after translation into a friendly sentence) on screen.
class TembrixError : public std::runtime_error
{
public:
    explicit TembrixError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {}
    const QString &message() const { return m_message; }
    virtual QString text() const { return m_message; }

private:
    QString m_message;
};

// An operation called in a state that does not allow it ("Upload session is closed").
class StateError : public TembrixError
{
public:
    using TembrixError::TembrixError;
};

// A stored or received value that breaks its reading rules.
class DecodeError : public TembrixError
{
public:
    using TembrixError::TembrixError;
};

// A non-success HTTP answer or a failed HTTP exchange. `statusCode` is the answer's status when
// there was an answer; callers tell answers apart by it, never by digits in the text.
class HttpException : public TembrixError
{
public:
    HttpException(const QString &message, const QString &uri, std::optional<int> statusCode = std::nullopt)
        : TembrixError(message)
        , m_uri(uri)
        , m_statusCode(statusCode)
    {}
    const QString &uri() const { return m_uri; }
    std::optional<int> statusCode() const { return m_statusCode; }
    QString text() const override
    {
        return QStringLiteral("HttpException: ") + message() + QStringLiteral(", uri = ") + m_uri;
    }

private:
    QString m_uri;
    std::optional<int> m_statusCode;
};

// Why an exchange ended without a complete answer.
enum class HttpFailure {
    refused,             // nothing listens on the peer's port
    unreachable,         // no route to the peer's network or host
    hostNotFound,        // the peer's name did not resolve
    connectTimeout,      // no connection (TCP, and TLS for HTTPS) within the connect time-out
    reset,               // the peer reset or closed the connection before the answer was complete
    connectionFailed,    // any other socket failure
    tls,                 // the TLS handshake failed (typically a peer that does not speak TLS)
    fingerprintMismatch, // the server's certificate is not the one the caller expected
    responseTimeout,     // the request's own response time-out ran out
    aborted,             // the request's abort token fired
    closed,              // the client was closed
    protocol,            // the answer was not valid HTTP/1.1, or larger than allowed
    requestBody,         // a streamed body could not be read or did not match its length
};

// A transport failure: the exchange ended without an answer the caller could look at.
class HttpTransportException : public HttpException
{
public:
    HttpTransportException(HttpFailure failure, const QString &message, const QString &uri)
        : HttpException(message, uri)
        , m_failure(failure)
    {}
    HttpFailure failure() const { return m_failure; }

private:
    HttpFailure m_failure;
};

// The user stopped a send.
class SessionCancelledException : public TembrixError
{
public:
    SessionCancelledException()
        : TembrixError(QStringLiteral("Transfer cancelled"))
    {}
};

// The ordinary text form of any error, as used in logs and 500 answers.
inline QString errorText(const std::exception &e)
{
    if (const auto *t = dynamic_cast<const TembrixError *>(&e))
        return t->text();
    return QString::fromUtf8(e.what());
}

} // namespace tembrix
