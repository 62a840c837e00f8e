/*
 * Builds the text forms of the platform error kinds, which callers read back through text(). Each
 * form begins with its kind's name, then the message. Socket and file-system errors add an OS part
 * only when they hold an errno. fromQt is the one place that converts a Qt socket failure code
 * into an errno, and it does so for only a few failures.
 */
#include "base/platform_errors.h"

#include <cerrno>

namespace tembrix {

namespace {

QString osErrorSuffix(std::optional<int> code)
{
    // With no code the suffix is empty, so the text ends at the message (or at the quoted path for
    // a file-system error).
    if (!code)
        return QString();
    // Reads as " (OS Error: <the system's description of the code>, errno = <the code as a
    // number>)", appended directly after the message or path.
    return QStringLiteral(" (OS Error: ") + qt_error_string(*code) + QStringLiteral(", errno = ") +
           QString::number(*code) + QLatin1Char(')');
}

} // namespace

SocketError::SocketError(const QString &message, std::optional<int> osErrorCode)
    : TembrixError(message)
    , m_osErrorCode(osErrorCode)
{}

SocketError SocketError::fromQt(QAbstractSocket::SocketError error, const QString &errorString)
{
    std::optional<int> code;
    // Only these three Qt failures get an errno; any other, such as a host that cannot be found,
    // keeps the Qt error string with no OS suffix.
    switch (error) {
    case QAbstractSocket::AddressInUseError:
        code = EADDRINUSE;
        break;
    case QAbstractSocket::ConnectionRefusedError:
        code = ECONNREFUSED;
        break;
    case QAbstractSocket::SocketAccessError:
        code = EACCES;
        break;
    default:
        break;
    }
    return SocketError(errorString, code);
}

QString SocketError::text() const
{
    return QStringLiteral("SocketException: ") + message() + osErrorSuffix(m_osErrorCode);
}

QString TimeoutError::text() const
{
    return QStringLiteral("TimeoutException: ") + message();
}

FileSystemError::FileSystemError(const QString &message, const QString &path, std::optional<int> osErrorCode)
    : TembrixError(message)
    , m_path(path)
    , m_osErrorCode(osErrorCode)
{}

QString FileSystemError::text() const
{
    return QStringLiteral("FileSystemException: ") + message() + QStringLiteral(", path = '") + m_path +
           QLatin1Char('\'') + osErrorSuffix(m_osErrorCode);
}

// message() falls back to the code when the host gave no message, so the base error is never left
// without text.
PlatformChannelError::PlatformChannelError(const QString &code, std::optional<QString> message)
    : TembrixError(message.value_or(code))
    , m_code(code)
    , m_platformMessage(std::move(message))
{}

QString PlatformChannelError::text() const
{
    // An absent platform message prints as the word null. For example,
    // PlatformChannelError("denied") gives "PlatformException(denied, null)", while its message()
    // is "denied".
    return QStringLiteral("PlatformException(") + m_code + QStringLiteral(", ") +
           m_platformMessage.value_or(QStringLiteral("null")) + QLatin1Char(')');
}

} // namespace tembrix
