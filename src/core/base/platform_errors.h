#pragma once

#include "base/errors.h"

#include <QAbstractSocket>
#include <optional>

namespace tembrix {

// Errors raised where the operating system or the host refuses something. Their text forms name
// their kind ("SocketException", "FileSystemException", ...) because the friendly messages and
// the logs recognise them by it.

// A socket could not be bound, connected or used. `osErrorCode` is the errno value when known.
class SocketError : public TembrixError
{
public:
    explicit SocketError(const QString &message, std::optional<int> osErrorCode = std::nullopt);

    // Wraps a Qt socket failure, adding the errno that the failure stands for where there is one.
    static SocketError fromQt(QAbstractSocket::SocketError error, const QString &errorString);

    std::optional<int> osErrorCode() const { return m_osErrorCode; }
    QString text() const override;

private:
    std::optional<int> m_osErrorCode;
};

// An exchange that gave up waiting.
class TimeoutError : public TembrixError
{
public:
    using TembrixError::TembrixError;
    QString text() const override;
};

// A file or folder could not be found, created, read or written.
class FileSystemError : public TembrixError
{
public:
    FileSystemError(const QString &message, const QString &path, std::optional<int> osErrorCode = std::nullopt);

    const QString &path() const { return m_path; }
    std::optional<int> osErrorCode() const { return m_osErrorCode; }
    QString text() const override;

private:
    QString m_path;
    std::optional<int> m_osErrorCode;
};

// A failure reported by host-side code (share intake, file opener), with an optional message
// meant for the user.
class PlatformChannelError : public TembrixError
{
public:
    explicit PlatformChannelError(const QString &code, std::optional<QString> message = std::nullopt);

    const QString &code() const { return m_code; }
    const std::optional<QString> &platformMessage() const { return m_platformMessage; }
    QString text() const override;

private:
    QString m_code;
    std::optional<QString> m_platformMessage;
};

} // namespace tembrix
