#include "util/user_messages.h"

#include "util/errors.h"
#include "util/platform_errors.h"

#include <initializer_list>

namespace tembrix {

namespace {

// What the rules need to know about one error.
struct ErrorFacts
{
    bool cancelled = false;
    bool socket = false;
    bool timeout = false;
    bool http = false;
    bool state = false;
    bool fileSystem = false;
    bool platform = false;
    std::optional<QString> platformMessage;
    QString text; // as produced, not lower-cased
};

ErrorFacts factsOf(const std::exception &e)
{
    ErrorFacts f;
    f.cancelled = dynamic_cast<const SessionCancelledException *>(&e) != nullptr;
    f.socket = dynamic_cast<const SocketError *>(&e) != nullptr;
    f.timeout = dynamic_cast<const TimeoutError *>(&e) != nullptr;
    f.http = dynamic_cast<const HttpException *>(&e) != nullptr;
    f.state = dynamic_cast<const StateError *>(&e) != nullptr;
    f.fileSystem = dynamic_cast<const FileSystemError *>(&e) != nullptr;
    if (const auto *p = dynamic_cast<const PlatformChannelError *>(&e)) {
        f.platform = true;
        f.platformMessage = p->platformMessage();
    }
    f.text = errorText(e);
    return f;
}

bool containsAny(const QString &lower, std::initializer_list<const char *> words)
{
    for (const char *w : words) {
        if (lower.contains(QLatin1String(w)))
            return true;
    }
    return false;
}

QString defaultSentence(UserMessageContext context)
{
    switch (context) {
    case UserMessageContext::send:
        return QStringLiteral("Could not send the files. Please try again.");
    case UserMessageContext::receive:
        return QStringLiteral("Could not receive the files. Please try again.");
    case UserMessageContext::openFile:
        return QStringLiteral("Could not open this file.");
    case UserMessageContext::server:
        break;
    }
    return QStringLiteral("Something went wrong with this device. Please try again.");
}

QString defaultHttpSentence(UserMessageContext context)
{
    if (context == UserMessageContext::server)
        return QStringLiteral("Tembrix could not start on this device. Try changing the port in Settings.");
    return defaultSentence(context);
}

QString busySentence()
{
    return QStringLiteral("The other device is busy with another transfer. Try again in a moment.");
}

QString declinedSentence()
{
    return QStringLiteral("The receiver declined the transfer.");
}

QString cancelledSentence()
{
    return QStringLiteral("Transfer was cancelled.");
}

QString fallbackOrDefault(const std::optional<QString> &fallback, UserMessageContext context)
{
    return fallback ? *fallback : defaultSentence(context);
}

// The sentence for an HTTP error, from its text form in any letter case. The fallback plays no
// part here.
QString friendlyHttpMessage(const QString &errorText, UserMessageContext context)
{
    const QString lower = errorText.toLower();
    if (containsAny(lower, {"409", "busy"}))
        return busySentence();
    if (lower.contains(QLatin1String("declined")))
        return declinedSentence();
    if (containsAny(lower, {"timed out", "timeout"}))
        return QStringLiteral("The other device did not respond in time. Please try again.");
    if (containsAny(lower, {"invalid token", "forbidden"})) {
        if (lower.contains(QLatin1String("prepare upload")))
            return QStringLiteral("The receiver did not accept the transfer in time. Please try again.");
        return QStringLiteral("This transfer is no longer valid. Please send the files again.");
    }
    // Tested before "upload failed", which it contains.
    if (lower.contains(QLatin1String("prepare upload failed"))) {
        if (lower.contains(QLatin1String("403")))
            return QStringLiteral("The receiver declined the transfer or did not respond in time.");
        if (lower.contains(QLatin1String("404")))
            return QStringLiteral("Could not reach the other device. Make sure Tembrix is running on it.");
        if (containsAny(lower, {"500", "502", "503"}))
            return QStringLiteral("The other device had a problem receiving files. Please try again.");
        return QStringLiteral("Could not start the transfer. Please try again.");
    }
    if (lower.contains(QLatin1String("upload failed")))
        return QStringLiteral("Could not finish sending the file. Check your connection and try again.");
    return defaultHttpSentence(context);
}

QString messageFor(const ErrorFacts &f, UserMessageContext context, const std::optional<QString> &fallback,
                   bool portBlocked)
{
    const QString lower = f.text.toLower();

    if (f.cancelled)
        return cancelledSentence();

    if (f.socket || lower.contains(QLatin1String("socketexception"))) {
        if (!portBlocked && context != UserMessageContext::server)
            return QStringLiteral("Could not reach the other device. Make sure both devices are "
                                  "on the same Wi‑Fi network.");
        if (portBlocked || containsAny(lower, {"address already in use", "eaddrinuse"}))
            return QStringLiteral("This port is already in use on this device — often by "
                                  "Farrowlet or another file-sharing app. Tap Use next port, or "
                                  "change it in Settings.");
        return QStringLiteral("Tembrix could not start on this device. Check your Wi‑Fi and try again.");
    }

    if (f.timeout || lower.contains(QLatin1String("timeout"))) {
        switch (context) {
        case UserMessageContext::send:
            return QStringLiteral("The other device took too long to respond. Please try again.");
        case UserMessageContext::receive:
            return QStringLiteral("The sender stopped responding. Please try again.");
        default:
            return QStringLiteral("The connection timed out. Please try again.");
        }
    }

    if (f.http || lower.contains(QLatin1String("httpexception")))
        return friendlyHttpMessage(f.text, context);

    if (f.state) {
        if (lower.contains(QLatin1String("security context")))
            return QStringLiteral("Secure connection is not ready on this device. Try resetting "
                                  "the app in Settings.");
        if (lower.contains(QLatin1String("no path or bytes")))
            return QStringLiteral("One of the selected files could not be read.");
    }

    if (f.fileSystem || lower.contains(QLatin1String("filesystemexception")))
        return QStringLiteral("Could not save the file on this device. Check available storage and try again.");

    if (f.platform) {
        // The host's own message is already meant for the user; no fallback here.
        if (f.platformMessage && !f.platformMessage->isEmpty())
            return *f.platformMessage;
        return defaultSentence(context);
    }

    if (containsAny(lower, {"certificate", "handshake", "tls", "ssl"}))
        return QStringLiteral("Secure connection failed. Try matching HTTPS settings on both devices.");
    if (containsAny(lower, {"connection refused", "connection reset"}))
        return QStringLiteral("Could not connect to the other device. Make sure Tembrix is open on both devices.");
    if (containsAny(lower, {"network is unreachable", "no route to host"}))
        return QStringLiteral("Network unavailable. Check your Wi‑Fi connection and try again.");
    if (lower.contains(QLatin1String("file not found"))) {
        if (context == UserMessageContext::openFile)
            return QStringLiteral("This file is no longer available on your device.");
        return QStringLiteral("A file could not be found. Please try again.");
    }
    if (lower.contains(QLatin1String("busy")))
        return busySentence();
    if (lower.contains(QLatin1String("declined")))
        return declinedSentence();
    if (containsAny(lower, {"cancelled", "canceled"}))
        return cancelledSentence();

    return fallbackOrDefault(fallback, context);
}

} // namespace

QString friendlyErrorMessage(const std::exception &error, UserMessageContext context,
                             const std::optional<QString> &fallback, bool portBlocked)
{
    return messageFor(factsOf(error), context, fallback, portBlocked);
}

QString friendlyErrorMessage(const std::optional<QString> &error, UserMessageContext context,
                             const std::optional<QString> &fallback, bool portBlocked)
{
    if (!error)
        return fallbackOrDefault(fallback, context);
    ErrorFacts f;
    f.text = *error;
    return messageFor(f, context, fallback, portBlocked);
}

QString friendlyErrorMessage(const std::exception_ptr &error, UserMessageContext context,
                             const std::optional<QString> &fallback, bool portBlocked)
{
    if (!error)
        return fallbackOrDefault(fallback, context);
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return friendlyErrorMessage(e, context, fallback, portBlocked);
    } catch (...) {
        // Nothing to go on: no kind, no text.
        return fallbackOrDefault(fallback, context);
    }
}

QString friendlyOpenFileMessage(const std::optional<QString> &message)
{
    return friendlyErrorMessage(message, UserMessageContext::openFile, QStringLiteral("Could not open this file."));
}

} // namespace tembrix
