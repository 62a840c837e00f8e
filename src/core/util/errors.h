#pragma once

#include <QString>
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

// A non-success HTTP answer or a failed HTTP exchange.
class HttpException : public TembrixError
{
public:
    HttpException(const QString &message, const QString &uri)
        : TembrixError(message)
        , m_uri(uri)
    {}
    const QString &uri() const { return m_uri; }
    QString text() const override
    {
        return QStringLiteral("HttpException: ") + message() + QStringLiteral(", uri = ") + m_uri;
    }

private:
    QString m_uri;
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
