/*
 * Turns an error into one sentence for the user, chosen by the error's kind, what its text says
 * and the context it happened in. factsOf records the error's kinds by dynamic_cast together with
 * its text, while factsOfText records only a text. messageFor then tries rules in a fixed order:
 * cancellation, transport failure, socket, timeout, HTTP, a few state errors, file system and
 * platform. After those come key words over the text, and last the fallback or a default for the
 * context. Key words are matched on the lower-cased text with any HTTP address part cut off.
 */
#include "util/user_messages.h"

#include "base/errors.h"
#include "base/platform_errors.h"

#include <cerrno>
#include <initializer_list>

namespace tembrix {

namespace {

// What the rules need to know about one error.
struct ErrorFacts
{
    bool cancelled = false;
    // Set only for an HttpTransportException, which factsOf also records as an HTTP error.
    std::optional<HttpFailure> transport;
    bool socket = false;
    // Meaningful only together with socket: the OS error code was EADDRINUSE.
    bool addressInUse = false;
    bool timeout = false;
    bool http = false;
    std::optional<int> httpStatus;
    bool state = false;
    bool fileSystem = false;
    bool platform = false;
    // May be present yet empty, in which case messageFor uses the context's default.
    std::optional<QString> platformMessage;
    QString text;        // the text form, as produced, not lower-cased
    QString httpMessage; // what an HTTP error says, without its address

    // Key words tell the kind only when the type does not: texts, and errors of no known kind.
    // A state error without its own key words goes on to them as well.
    bool kindFromText() const
    {
        // An error built by factsOfText has all these flags false and so is judged wholly by its
        // words.
        return !(cancelled || transport || socket || timeout || http || fileSystem || platform);
    }
};

// The part of an HTTP error's text form before its address: a port such as 54090 or a host
// name in the address says nothing about the failure.
QString withoutAddress(const QString &text)
{
    const qsizetype at = text.lastIndexOf(QLatin1String(", uri = "), -1, Qt::CaseInsensitive);
    return at < 0 ? text : text.left(at);
}

ErrorFacts factsOf(const std::exception &e)
{
    ErrorFacts f;
    // The casts are independent, so an exception deriving from several of these types sets several
    // flags, and messageFor's order decides which one wins.
    f.cancelled = dynamic_cast<const SessionCancelledException *>(&e) != nullptr;
    if (const auto *s = dynamic_cast<const SocketError *>(&e)) {
        f.socket = true;
        f.addressInUse = s->osErrorCode() == EADDRINUSE;
    }
    f.timeout = dynamic_cast<const TimeoutError *>(&e) != nullptr;
    if (const auto *h = dynamic_cast<const HttpException *>(&e)) {
        f.http = true;
        f.httpStatus = h->statusCode();
        f.httpMessage = h->message();
        if (const auto *t = dynamic_cast<const HttpTransportException *>(&e))
            f.transport = t->failure();
    }
    f.state = dynamic_cast<const StateError *>(&e) != nullptr;
    f.fileSystem = dynamic_cast<const FileSystemError *>(&e) != nullptr;
    if (const auto *p = dynamic_cast<const PlatformChannelError *>(&e)) {
        f.platform = true;
        f.platformMessage = p->platformMessage();
    }
    f.text = errorText(e);
    return f;
}

ErrorFacts factsOfText(const QString &text)
{
    ErrorFacts f;
    f.text = text;
    // A text has no known kind; its HTTP message is the same text without the address, used only
    // when the text names an httpexception.
    f.httpMessage = withoutAddress(text);
    return f;
}

// Expects lower to be lower-cased already; every word passed in is lower case.
bool containsAny(const QString &lower, std::initializer_list<const char *> words)
{
    for (const char *w : words) {
        if (lower.contains(QLatin1String(w)))
            return true;
    }
    return false;
}

// A status code written as a number of its own, so that 409 is found in "(409)" but not in
// "54090" or "40900".
bool mentionsStatus(const QString &text, int code)
{
    const QString digits = QString::number(code);
    // Tries each occurrence in turn. In "(409)" the neighbours are "(" and ")", so it counts; in
    // "54090" the match at index 1 follows "5" and fails.
    for (qsizetype at = text.indexOf(digits); at >= 0; at = text.indexOf(digits, at + 1)) {
        const qsizetype end = at + digits.size();
        if ((at == 0 || !text.at(at - 1).isDigit()) && (end == text.size() || !text.at(end).isDigit()))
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
    // The server context falls through to the generic device sentence.
    case UserMessageContext::server:
        break;
    }
    return QStringLiteral("Something went wrong with this device. Please try again.");
}

QString defaultHttpSentence(UserMessageContext context)
{
    // In the server context an HTTP failure gets a sentence about starting and the port instead of
    // the generic one.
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

QString secureConnectionSentence()
{
    return QStringLiteral("Secure connection failed. Try matching HTTPS settings on both devices.");
}

QString fileSystemSentence()
{
    return QStringLiteral("Could not save the file on this device. Check available storage and try again.");
}

QString fallbackOrDefault(const std::optional<QString> &fallback, UserMessageContext context)
{
    return fallback ? *fallback : defaultSentence(context);
}

QString socketMessage(const ErrorFacts &f, const QString &lower, UserMessageContext context, bool portBlocked)
{
    // Outside the server context a socket failure is about reaching the peer, unless portBlocked
    // is set, which always gives the port-in-use sentence.
    if (!portBlocked && context != UserMessageContext::server)
        return QStringLiteral("Could not reach the other device. Make sure both devices are "
                              "on the same Wi‑Fi network.");
    // Either the OS code or the text can show that the port is taken.
    if (portBlocked || f.addressInUse || containsAny(lower, {"address already in use", "eaddrinuse"}))
        return QStringLiteral("This port is already in use on this device — often by another "
                              "file-sharing app. Click Use next port, or change it in Settings.");
    return QStringLiteral("Tembrix could not start on this device. Check your Wi‑Fi and try again.");
}

QString timeoutMessage(UserMessageContext context)
{
    switch (context) {
    case UserMessageContext::send:
        return QStringLiteral("The other device took too long to respond. Please try again.");
    case UserMessageContext::receive:
        return QStringLiteral("The sender stopped responding. Please try again.");
    // The server and openFile contexts share the generic timeout sentence.
    default:
        return QStringLiteral("The connection timed out. Please try again.");
    }
}

// The sentence for an HTTP error, from what it says (without its address) in any letter case
// and its status: the known one, else a status number written in the message. The fallback
// plays no part here.
QString friendlyHttpMessage(const QString &message, std::optional<int> status, UserMessageContext context)
{
    const QString lower = message.toLower();
    const auto answered = [&](std::initializer_list<int> codes) {
        for (int code : codes) {
            // A known status decides on its own; only without one is the number looked for in the
            // text. E.g. status 500 with "409" in the text is not busy.
            if (status ? *status == code : mentionsStatus(lower, code))
                return true;
        }
        return false;
    };
    // Rules are checked in order and the first match wins, so a 409 that also says "declined" is
    // reported as busy.
    if (answered({409}) || lower.contains(QLatin1String("busy")))
        return busySentence();
    if (lower.contains(QLatin1String("declined")))
        return declinedSentence();
    if (containsAny(lower, {"timed out", "timeout"}))
        return QStringLiteral("The other device did not respond in time. Please try again.");
    if (containsAny(lower, {"invalid token", "forbidden"})) {
        // Within a rejected token, a prepare-upload step means the receiver did not answer in
        // time.
        if (lower.contains(QLatin1String("prepare upload")))
            return QStringLiteral("The receiver did not accept the transfer in time. Please try again.");
        return QStringLiteral("This transfer is no longer valid. Please send the files again.");
    }
    // Tested before "upload failed", which it contains.
    if (lower.contains(QLatin1String("prepare upload failed"))) {
        if (answered({403}))
            return QStringLiteral("The receiver declined the transfer or did not respond in time.");
        if (answered({404}))
            return QStringLiteral("Could not reach the other device. Make sure Tembrix is running on it.");
        if (answered({507}))
            return QStringLiteral("The other device does not have enough free space for these files.");
        if (answered({500, 502, 503}))
            return QStringLiteral("The other device had a problem receiving files. Please try again.");
        return QStringLiteral("Could not start the transfer. Please try again.");
    }
    // Only with both phrases does the storage sentence win over the general upload sentence below.
    if (lower.contains(QLatin1String("upload failed")) && lower.contains(QLatin1String("no space left")))
        return QStringLiteral("The other device ran out of storage space. Free some space on it and try again.");
    if (lower.contains(QLatin1String("upload failed")))
        return QStringLiteral("Could not finish sending the file. Check your connection and try again.");
    return defaultHttpSentence(context);
}

// An exchange that ended without an answer, by why it ended.
QString transportMessage(HttpFailure failure, const ErrorFacts &f, const QString &lower, UserMessageContext context,
                         bool portBlocked)
{
    // Failures while connecting get the same sentences as socket errors, including the port-in-use
    // case when portBlocked is set.
    switch (failure) {
    case HttpFailure::refused:
    case HttpFailure::unreachable:
    case HttpFailure::hostNotFound:
    case HttpFailure::connectTimeout:
    case HttpFailure::reset:
    case HttpFailure::connectionFailed:
        return socketMessage(f, lower, context, portBlocked);
    case HttpFailure::tls:
    case HttpFailure::fingerprintMismatch:
        return secureConnectionSentence();
    case HttpFailure::responseTimeout:
        return timeoutMessage(context);
    case HttpFailure::requestBody:
        // The file being sent could not be read.
        return fileSystemSentence();
    case HttpFailure::aborted:
    case HttpFailure::closed:
    case HttpFailure::protocol:
        // These get the context's HTTP default.
        break;
    }
    return defaultHttpSentence(context);
}

QString messageFor(const ErrorFacts &f, UserMessageContext context, const std::optional<QString> &fallback,
                   bool portBlocked)
{
    // An address names where the exchange went, not what went wrong.
    const QString lower = withoutAddress(f.text).toLower();
    // True only for texts, for errors of no known kind, or for a state error alone; it gates every
    // key-word test below.
    const bool byText = f.kindFromText();

    // Cancellation outranks every other kind, even when the error is also an HTTP or socket error.
    if (f.cancelled)
        return cancelledSentence();

    if (f.transport)
        return transportMessage(*f.transport, f, lower, context, portBlocked);

    // For texts, the exception's type name written in the message serves as its kind.
    if (f.socket || (byText && lower.contains(QLatin1String("socketexception"))))
        return socketMessage(f, lower, context, portBlocked);

    if (f.timeout || (byText && lower.contains(QLatin1String("timeout"))))
        return timeoutMessage(context);

    // Reads f.httpMessage with the known status, not lower; a text has no status, so status
    // numbers come from its words.
    if (f.http || (byText && lower.contains(QLatin1String("httpexception"))))
        return friendlyHttpMessage(f.httpMessage, f.httpStatus, context);

    if (f.state) {
        if (lower.contains(QLatin1String("security context")))
            return QStringLiteral("Secure connection is not ready on this device. Try resetting "
                                  "the app in Settings.");
        if (lower.contains(QLatin1String("no path or bytes")))
            return QStringLiteral("One of the selected files could not be read.");
        // Refused before anything started: its own text already says what to do.
        if (lower.contains(QLatin1String("another transfer is still running")))
            return QStringLiteral("Another transfer is still running. Wait for it to end or cancel it first.");
    }

    if (f.fileSystem || (byText && lower.contains(QLatin1String("filesystemexception")))) {
        // A sender only reads its files: nothing is being saved on this device.
        if (context == UserMessageContext::send)
            return QStringLiteral("One of the selected files could not be read.");
        // Every other context, including openFile and server, gets the saving sentence.
        return fileSystemSentence();
    }

    if (f.platform) {
        // The host's own message is already meant for the user; no fallback here.
        if (f.platformMessage && !f.platformMessage->isEmpty())
            return *f.platformMessage;
        // An absent or empty platform message gives the context's default.
        return defaultSentence(context);
    }

    // Only errors still judged by their text reach this point, since every other kind has returned
    // above. The order matters: a text naming both "tls" and "busy" gets the secure-connection
    // sentence.
    if (containsAny(lower, {"certificate", "handshake", "tls", "ssl"}))
        return secureConnectionSentence();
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
    // Both spellings are accepted.
    if (containsAny(lower, {"cancelled", "canceled"}))
        return cancelledSentence();

    // Nothing matched, so the caller's fallback is used, else the context's default.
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
    // No error at all yields the fallback; an empty text matches no rule and ends there too.
    if (!error)
        return fallbackOrDefault(fallback, context);
    return messageFor(factsOfText(*error), context, fallback, portBlocked);
}

QString friendlyErrorMessage(const std::exception_ptr &error, UserMessageContext context,
                             const std::optional<QString> &fallback, bool portBlocked)
{
    if (!error)
        return fallbackOrDefault(fallback, context);
    try {
        // Rethrown to reach the stored object. A std::exception goes through the exception
        // overload, while anything else has no text to read.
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
    // The fallback is the same sentence as the openFile default, so an unmatched message ends
    // there either way.
    return friendlyErrorMessage(message, UserMessageContext::openFile, QStringLiteral("Could not open this file."));
}

} // namespace tembrix
