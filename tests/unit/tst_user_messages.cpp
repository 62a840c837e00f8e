/*
 * Tests for friendlyErrorMessage and friendlyOpenFileMessage, which turn an error into one
 * sentence for the user. The error arrives as a thrown object behind an exception_ptr, as the
 * object itself, as stored text such as a history entry, or as nothing, and the sentence depends
 * on its kind, the UserMessageContext (send, receive, server or openFile), an optional fallback
 * and a port-blocked flag. makeError turns a row's kind name into a real thrown exception so that
 * the exception_ptr overload sees its dynamic type. The data functions pin the rules: HTTP
 * exchanges are judged by failure reason or status rather than by digits or words in their
 * address, key words in text match in any case, and a fallback replaces the default for some
 * unmatched errors but never for HTTP ones.
 */
#include "base/errors.h"
#include "base/platform_errors.h"
#include "util/user_messages.h"

#include <QTest>

using namespace tembrix;

// Registers the types so QTest data columns and QFETCH can carry them.
Q_DECLARE_METATYPE(tembrix::UserMessageContext)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(tembrix::HttpFailure)

namespace {

using Ctx = UserMessageContext;
// An empty fallback lets the function choose the context's own default sentence.
const std::optional<QString> noFallback;

// Addresses that the prepareHttp and uploadHttp kinds attach to their HttpException.
const QString prepareUri = QStringLiteral("http://127.0.0.1:53317/api/tembrix/v2/prepare-upload");
const QString uploadUri =
    QStringLiteral("http://127.0.0.1:53317/api/tembrix/v2/upload?sessionId=s1&fileId=f1&token=t1");

// Expected sentences shared by several rows; results are compared exactly, so a wording change in
// the messages must be made here too.
const QString couldNotReach =
    QStringLiteral("Could not reach the other device. Make sure both devices are on the same Wi‑Fi network.");
const QString portInUse =
    QStringLiteral("This port is already in use on this device — often by another file-sharing app. Click Use "
                   "next port, or change it in Settings.");
const QString busy = QStringLiteral("The other device is busy with another transfer. Try again in a moment.");
const QString declined = QStringLiteral("The receiver declined the transfer.");
const QString cancelled = QStringLiteral("Transfer was cancelled.");
const QString sendDefault = QStringLiteral("Could not send the files. Please try again.");
const QString noAnswerInTime = QStringLiteral("The other device did not respond in time. Please try again.");
const QString secureFailed = QStringLiteral("Secure connection failed. Try matching HTTPS settings on both devices.");
const QString uploadFailed = QStringLiteral("Could not finish sending the file. Check your connection and try again.");
const QString cannotSave =
    QStringLiteral("Could not save the file on this device. Check available storage and try again.");
const QString serverHttpDefault =
    QStringLiteral("Tembrix could not start on this device. Try changing the port in Settings.");

// Receivers on ports whose digits hold status codes: 409 in 54090, 409 in 40900, 503 in 50300.
const QString busyLookingUri = QStringLiteral("http://192.168.1.20:54090/api/tembrix/v2/prepare-upload");
const QString busyLookingUploadUri =
    QStringLiteral("http://192.168.1.20:40900/api/tembrix/v2/upload?sessionId=s1&fileId=f1&token=t1");
const QString serverErrorLookingUri = QStringLiteral("http://192.168.1.20:50300/api/tembrix/v2/prepare-upload");

// The error a row stands for; "text" rows are handed over as plain text, "none" as no error.
std::exception_ptr makeError(const QString &kind, const QString &text)
{
    // Throwing and catching turns each kind into an exception_ptr holding the real dynamic type,
    // which the exception_ptr overload has to inspect.
    try {
        if (kind == QLatin1String("cancel"))
            throw SessionCancelledException();
        if (kind == QLatin1String("socket"))
            throw SocketError(text);
        if (kind == QLatin1String("addressInUse"))
            throw SocketError::fromQt(QAbstractSocket::AddressInUseError, text);
        if (kind == QLatin1String("timeout"))
            throw TimeoutError(text);
        if (kind == QLatin1String("prepareHttp"))
            throw HttpException(text, prepareUri);
        if (kind == QLatin1String("uploadHttp"))
            throw HttpException(text, uploadUri);
        if (kind == QLatin1String("state"))
            throw StateError(text);
        if (kind == QLatin1String("fs"))
            throw FileSystemError(text, QStringLiteral("/home/u/a.txt"));
        // PlatformChannelError with a message of its own; the bare form below has none, leaving
        // the context to decide.
        if (kind == QLatin1String("platform"))
            throw PlatformChannelError(QStringLiteral("ERR"), text);
        if (kind == QLatin1String("platformBare"))
            throw PlatformChannelError(QStringLiteral("ERR"));
        if (kind == QLatin1String("std"))
            throw std::runtime_error(text.toStdString());
        // A thrown int is not a std::exception and exercises the catch-all path.
        if (kind == QLatin1String("nonStd"))
            throw 42;
    } catch (...) {
        return std::current_exception();
    }
    // Kinds with no branch, such as none and text, yield an empty pointer; friendly never passes
    // them here.
    return nullptr;
}

} // namespace

class TestUserMessages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row names an error kind with its text, the context, an optional fallback, whether the
    // port is known to be blocked, and the exact sentence expected.
    void friendly_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<Ctx>("context");
        QTest::addColumn<std::optional<QString>>("fallback");
        QTest::addColumn<bool>("portBlocked");
        QTest::addColumn<QString>("expected");
        // A recognisable fallback: a result of X proves it was used, while other results in rows
        // given x show it was ignored.
        const std::optional<QString> x = QStringLiteral("X");

        // Shortens QTest::newRow so each row reads as one stream of column values.
        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };

        // With no error and no fallback the context's own default sentence is returned.
        row("none openFile") << "none" << QString() << Ctx::openFile << noFallback << false
                             << QStringLiteral("Could not open this file.");
        row("none server") << "none" << QString() << Ctx::server << noFallback << false
                           << QStringLiteral("Something went wrong with this device. Please try again.");
        // With no error a given fallback wins over the default in any context.
        row("none receive fallback") << "none" << QString() << Ctx::receive << x << false << "X";
        row("none server fallback") << "none" << QString() << Ctx::server << x << false << "X";

        // Cancellation outranks the fallback.
        row("cancel object") << "cancel" << QString() << Ctx::send << x << false << cancelled;
        // Text forms are recognised as cancellation in either spelling and in any case.
        row("cancel text form") << "text"
                                << "Transfer cancelled" << Ctx::send << noFallback << false << cancelled;
        row("canceled text") << "text"
                             << "Request CANCELED by peer" << Ctx::receive << noFallback << false << cancelled;

        // The same error reads as a port in use only in the server context; in send it reads as an
        // unreachable device.
        row("address in use, server") << "addressInUse"
                                      << "The bound address is already in use" << Ctx::server << noFallback << false
                                      << portInUse;
        row("address in use, send") << "addressInUse"
                                    << "The bound address is already in use" << Ctx::send << noFallback << false
                                    << couldNotReach;
        // EADDRINUSE in plain text is enough in the server context.
        row("eaddrinuse text, server") << "text"
                                       << "SocketException: bind failed (EADDRINUSE)" << Ctx::server << noFallback
                                       << false << portInUse;
        // portBlocked true turns even a plain send socket error into the port sentence.
        row("socket, send, port blocked") << "socket"
                                          << "Connection failed" << Ctx::send << noFallback << true << portInUse;
        // A server socket error other than address in use gets the start-failure sentence that
        // points at Wi‑Fi, not at the port.
        row("socket, server, plain") << "socket"
                                     << "Permission denied" << Ctx::server << noFallback << false
                                     << QStringLiteral(
                                            "Tembrix could not start on this device. Check your Wi‑Fi and try again.");
        row("socket text, receive") << "text"
                                    << "SocketException: Connection refused" << Ctx::receive << noFallback << false
                                    << couldNotReach;

        // A timeout's sentence follows the context: the peer when sending, the sender when
        // receiving, a neutral one for the server.
        row("timeout send") << "timeout"
                            << "Request" << Ctx::send << noFallback << false
                            << QStringLiteral("The other device took too long to respond. Please try again.");
        row("timeout receive") << "timeout"
                               << "Request" << Ctx::receive << noFallback << false
                               << QStringLiteral("The sender stopped responding. Please try again.");
        row("timeout text server") << "text"
                                   << "Connect TIMEOUT" << Ctx::server << noFallback << false
                                   << QStringLiteral("The connection timed out. Please try again.");

        // The answers of the receiver, as a send sees them.
        row("prepare 409 busy") << "prepareHttp"
                                << R"(Prepare upload failed (409): {"message":"Busy"})" << Ctx::send << x << false
                                << busy;
        // 403 answers differ by the body's message: Declined, Timed out and Cancelled give three
        // distinct sentences.
        row("prepare 403 declined") << "prepareHttp"
                                    << R"(Prepare upload failed (403): {"message":"Declined"})" << Ctx::send
                                    << noFallback << false << declined;
        row("prepare 403 timed out") << "prepareHttp"
                                     << R"(Prepare upload failed (403): {"message":"Timed out"})" << Ctx::send
                                     << noFallback << false << noAnswerInTime;
        row("prepare 403 cancelled") << "prepareHttp"
                                     << R"(Prepare upload failed (403): {"message":"Cancelled"})" << Ctx::send
                                     << noFallback << false
                                     << QStringLiteral(
                                            "The receiver declined the transfer or did not respond in time.");
        // The status in parentheses picks the sentence: 404 means no app on the peer, 502 a peer
        // problem even with an empty body, 507 no space, 400 a failed start.
        row("prepare 404") << "prepareHttp"
                           << R"(Prepare upload failed (404): {"message":"Not found"})" << Ctx::send << noFallback
                           << false
                           << QStringLiteral("Could not reach the other device. Make sure Tembrix is running on it.");
        row("prepare 502") << "prepareHttp"
                           << "Prepare upload failed (502): " << Ctx::send << noFallback << false
                           << QStringLiteral("The other device had a problem receiving files. Please try again.");
        row("prepare 507") << "prepareHttp"
                           << R"(Prepare upload failed (507): {"message":"Not enough storage"})" << Ctx::send
                           << noFallback << false
                           << QStringLiteral("The other device does not have enough free space for these files.");
        row("prepare 400") << "prepareHttp"
                           << R"(Prepare upload failed (400): {"message":"Bad request"})" << Ctx::send << noFallback
                           << false << QStringLiteral("Could not start the transfer. Please try again.");
        // No status in the text, yet forbidden still maps to the receiver not accepting in time.
        row("prepare forbidden") << "prepareHttp"
                                 << "Prepare upload forbidden" << Ctx::send << noFallback << false
                                 << QStringLiteral(
                                        "The receiver did not accept the transfer in time. Please try again.");
        // At the upload stage, 403 with Invalid token means the transfer is no longer valid.
        row("upload invalid token") << "uploadHttp"
                                    << R"(Upload failed (403): {"message":"Invalid token"})" << Ctx::send << noFallback
                                    << false
                                    << QStringLiteral("This transfer is no longer valid. Please send the files again.");
        // The fallback is ignored for HTTP answers; a plain upload 500 gives the upload sentence.
        row("upload 500") << "uploadHttp"
                          << R"(Upload failed (500): {"message":"Disk full"})" << Ctx::send << x << false
                          << QStringLiteral("Could not finish sending the file. Check your connection and try again.");
        // No space left in the body outranks the 500 status.
        row("upload out of space")
            << "uploadHttp"
            << R"(Upload failed (500): {"message":"FileSystemException: No space left on device"})" << Ctx::send << x
            << false
            << QStringLiteral("The other device ran out of storage space. Free some space on it and try again.");
        // HTTP errors without key words get the context's default, not the fallback X.
        row("http server no key words")
            << "prepareHttp"
            << "Connection closed early" << Ctx::server << x << false
            << QStringLiteral("Tembrix could not start on this device. Try changing the port in Settings.");
        row("http receive no key words") << "prepareHttp"
                                         << "Connection closed early" << Ctx::receive << x << false
                                         << QStringLiteral("Could not receive the files. Please try again.");
        // The text form of an HttpException, type prefix and uri included, maps like the object.
        row("http text form") << "text"
                              << "HttpException: Upload failed (500): oops, uri = http://h/" << Ctx::send << noFallback
                              << false
                              << QStringLiteral(
                                     "Could not finish sending the file. Check your connection and try again.");

        // State errors are matched by their wording: a missing security context and an unreadable
        // file get their own sentences, any other state error gets the send default.
        row("state security context")
            << "state"
            << "HTTPS is enabled but no security context is available" << Ctx::send << noFallback << false
            << QStringLiteral("Secure connection is not ready on this device. Try resetting the app in Settings.");
        row("state no path or bytes") << "state"
                                      << "File has no path or bytes: a.txt" << Ctx::send << noFallback << false
                                      << QStringLiteral("One of the selected files could not be read.");
        row("state other") << "state"
                           << "Upload session is closed" << Ctx::send << noFallback << false << sendDefault;
        // Outside a state error the same words mean nothing.
        row("security context as text") << "text"
                                        << "no security context" << Ctx::send << noFallback << false << sendDefault;

        // A file-system error is read as a failed save when receiving and as an unreadable
        // selected file when sending, with the fallback ignored.
        row("file system while receiving")
            << "fs"
            << "Cannot open file" << Ctx::receive << x << false
            << QStringLiteral("Could not save the file on this device. Check available storage and try again.");
        row("file system while sending: a selected file")
            << "fs"
            << "Cannot open file" << Ctx::send << x << false
            << QStringLiteral("One of the selected files could not be read.");
        // This state error's text is already a user sentence and is passed through unchanged.
        row("state another transfer running")
            << "state"
            << "Another transfer is still running. Wait for it to end or cancel it first." << Ctx::send << noFallback
            << false << QStringLiteral("Another transfer is still running. Wait for it to end or cancel it first.");

        // A platform error's own message is shown as is; without one the openFile default applies
        // despite the fallback.
        row("platform message") << "platform"
                                << "Permission denied by the host" << Ctx::openFile << x << false
                                << "Permission denied by the host";
        row("platform bare openFile") << "platformBare" << QString() << Ctx::openFile << x << false
                                      << QStringLiteral("Could not open this file.");

        // Plain std exceptions are matched by key words in what(), here TLS and no route to host.
        row("tls") << "std"
                   << "TLS handshake failed" << Ctx::send << noFallback << false
                   << QStringLiteral("Secure connection failed. Try matching HTTPS settings on both devices.");
        // The key words match regardless of case.
        row("connection reset any case")
            << "text"
            << "CoNNection RESET by peer" << Ctx::receive << noFallback << false
            << QStringLiteral("Could not connect to the other device. Make sure Tembrix is open on both devices.");
        row("no route") << "std"
                        << "No route to host" << Ctx::send << noFallback << false
                        << QStringLiteral("Network unavailable. Check your Wi‑Fi connection and try again.");
        // File not found reads differently when opening a file than when sending.
        row("file not found openFile") << "text"
                                       << "File not found" << Ctx::openFile << noFallback << false
                                       << QStringLiteral("This file is no longer available on your device.");
        row("file not found send") << "text"
                                   << "File not found" << Ctx::send << noFallback << false
                                   << QStringLiteral("A file could not be found. Please try again.");

        // A sentence passed again goes through the same rules.
        row("declined sentence") << "text" << declined << Ctx::send << x << false << declined;
        // The busy sentence, passed again, still maps to itself.
        row("busy sentence") << "text" << busy << Ctx::send << x << false << busy;
        // A sentence with no key word is not recognised, so the fallback or, without one, the send
        // default applies.
        row("no-key-word sentence, fallback") << "text" << noAnswerInTime << Ctx::send << x << false << "X";
        row("no-key-word sentence, default")
            << "text" << noAnswerInTime << Ctx::send << noFallback << false << sendDefault;

        // An unrecognised std error gets the context default; a non-std throw below gets the
        // fallback.
        row("unknown std error") << "std"
                                 << "boom" << Ctx::receive << noFallback << false
                                 << QStringLiteral("Could not receive the files. Please try again.");
        row("non-std error") << "nonStd" << QString() << Ctx::send << x << false << "X";
    }

    // Dispatches each row to the matching overload: none as an empty optional, text as an optional
    // string, every other kind as an exception_ptr from makeError.
    void friendly()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(Ctx, context);
        QFETCH(std::optional<QString>, fallback);
        QFETCH(bool, portBlocked);
        QFETCH(QString, expected);

        QString actual;
        if (kind == QLatin1String("none"))
            actual = friendlyErrorMessage(std::optional<QString>(), context, fallback, portBlocked);
        else if (kind == QLatin1String("text"))
            actual = friendlyErrorMessage(std::optional<QString>(text), context, fallback, portBlocked);
        else
            actual = friendlyErrorMessage(makeError(kind, text), context, fallback, portBlocked);
        QCOMPARE(actual, expected);
    }

    // A failed exchange is told by why it failed, not by its words or its address.
    void failedExchanges_data()
    {
        // Rows pair a transport failure reason with a message and a context; several messages hold
        // words that a text match could misread, such as a closed connection under a TLS failure.
        QTest::addColumn<HttpFailure>("failure");
        QTest::addColumn<QString>("message");
        QTest::addColumn<Ctx>("context");
        QTest::addColumn<QString>("expected");

        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        // Every connection-level reason, whether sending or receiving, yields the same
        // could-not-reach sentence.
        row("refused") << HttpFailure::refused << "Connection refused" << Ctx::send << couldNotReach;
        row("unreachable") << HttpFailure::unreachable << "Network unreachable" << Ctx::send << couldNotReach;
        row("host not found") << HttpFailure::hostNotFound << "Host not found" << Ctx::send << couldNotReach;
        row("connect time-out") << HttpFailure::connectTimeout << "Connection timed out" << Ctx::send << couldNotReach;
        row("reset") << HttpFailure::reset << "The remote host closed the connection" << Ctx::send << couldNotReach;
        row("other socket failure") << HttpFailure::connectionFailed << "Unknown error" << Ctx::receive
                                    << couldNotReach;
        // A TLS failure and a certificate fingerprint mismatch both map to the secure-connection
        // sentence, even when the message also mentions a closed connection.
        row("TLS handshake") << HttpFailure::tls << "TLS handshake failed: The remote host closed the connection"
                             << Ctx::send << secureFailed;
        row("fingerprint mismatch") << HttpFailure::fingerprintMismatch
                                    << "Server certificate does not match the expected fingerprint" << Ctx::send
                                    << secureFailed;
        // A response time-out, including a stalled upload, is blamed on the other device when
        // sending and on the sender when receiving.
        row("response time-out, send") << HttpFailure::responseTimeout << "Timed out waiting for the response"
                                       << Ctx::send
                                       << QStringLiteral(
                                              "The other device took too long to respond. Please try again.");
        row("upload stalled, send") << HttpFailure::responseTimeout << "Timed out: nothing moved for 30000 ms"
                                    << Ctx::send
                                    << QStringLiteral("The other device took too long to respond. Please try again.");
        row("response time-out, receive")
            << HttpFailure::responseTimeout << "Timed out waiting for the response" << Ctx::receive
            << QStringLiteral("The sender stopped responding. Please try again.");
        // An unreadable request body gives the cannot-save sentence even in the send context.
        row("body unreadable") << HttpFailure::requestBody << "Could not read the request body: Input/output error"
                               << Ctx::send << cannotSave;
        // A protocol failure falls to the context default.
        row("invalid answer") << HttpFailure::protocol << "Invalid HTTP response: invalid status code" << Ctx::send
                              << sendDefault;
        row("closed client, server") << HttpFailure::closed << "HTTP client was closed" << Ctx::server
                                     << serverHttpDefault;
        // Aborted while receiving gives the receive default, not the cancellation sentence.
        row("aborted") << HttpFailure::aborted << "Request aborted" << Ctx::receive
                       << QStringLiteral("Could not receive the files. Please try again.");
    }

    void failedExchanges()
    {
        QFETCH(HttpFailure, failure);
        QFETCH(QString, message);
        QFETCH(Ctx, context);
        QFETCH(QString, expected);
        const std::optional<QString> x = QStringLiteral("X");
        // The address holds "409"; a fallback plays no part for an HTTP exchange.
        const HttpTransportException error(failure, message, busyLookingUri);
        // The same expectation must hold through both the object overload and the exception_ptr
        // overload.
        QCOMPARE(friendlyErrorMessage(error, context, x), expected);
        QCOMPARE(friendlyErrorMessage(std::make_exception_ptr(error), context, x), expected);
    }

    // An HTTP answer is told by its status; digits and words in the address say nothing. Stored
    // as text (a history entry), the same error gets the same sentence where its message names
    // the status.
    void httpAnswers_data()
    {
        // Rows carry the message, the address, the status known to the exception, and whether the
        // stored text form must give the same sentence.
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<std::optional<int>>("status");
        QTest::addColumn<bool>("textToo");
        QTest::addColumn<QString>("expected");

        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        // Each address holds digits such as 409 or 503 inside its port; the sentence follows the
        // status, so 403 Cancelled on port 54090 gives the 403 sentence, not busy.
        row("403 cancelled on port 54090")
            << R"(Prepare upload failed (403): {"message":"Cancelled"})" << busyLookingUri << std::optional(403) << true
            << QStringLiteral("The receiver declined the transfer or did not respond in time.");
        row("upload 500 on port 40900") << R"(Upload failed (500): {"message":"Disk full"})" << busyLookingUploadUri
                                        << std::optional(500) << true << uploadFailed;
        row("prepare 400 on port 50300") << R"(Prepare upload failed (400): {"message":"Bad request"})"
                                         << serverErrorLookingUri << std::optional(400) << true
                                         << QStringLiteral("Could not start the transfer. Please try again.");
        row("409 on port 54090") << R"(Prepare upload failed (409): {"message":"Busy"})" << busyLookingUri
                                 << std::optional(409) << true << busy;
        // Status 409 gives busy even though the body says Conflict.
        row("409 without the word busy") << R"(Prepare upload failed (409): {"message":"Conflict"})"
                                         << serverErrorLookingUri << std::optional(409) << true << busy;
        // The message holds no number, so only the status makes it busy and the text form is not
        // compared.
        row("409 by status alone") << "Prepare upload failed: conflict" << serverErrorLookingUri << std::optional(409)
                                   << false << busy;
        row("503 by status alone") << "Prepare upload failed" << busyLookingUri << std::optional(503) << false
                                   << QStringLiteral(
                                          "The other device had a problem receiving files. Please try again.");
        // 4090 in the body is not read as 409; status 400 decides.
        row("status number inside the body is not the status")
            << R"(Prepare upload failed (400): {"message":"limit 4090 files"})" << busyLookingUri << std::optional(400)
            << true << QStringLiteral("Could not start the transfer. Please try again.");
        // A host name made of key words is ignored; status 500 decides.
        row("host named like a key word")
            << R"(Upload failed (500): x)"
            << "http://busy-timeout.lan:53317/api/tembrix/v2/upload" << std::optional(500) << true << uploadFailed;
        // Without a status on the object, the number in parentheses in the message decides, giving
        // the 404 sentence though the address holds 409.
        row("no status, digits in the message") << R"(Prepare upload failed (404): {"message":"Not found"})"
                                                << busyLookingUri << std::optional<int>() << true
                                                << QStringLiteral("Could not reach the other device. Make sure "
                                                                  "Tembrix is running on it.");
    }

    void httpAnswers()
    {
        QFETCH(QString, message);
        QFETCH(QString, uri);
        QFETCH(std::optional<int>, status);
        QFETCH(bool, textToo);
        QFETCH(QString, expected);
        // The third argument hands the status over directly.
        const HttpException error(message, uri, status);
        QCOMPARE(friendlyErrorMessage(error, Ctx::send), expected);
        // The text form from errorText is compared only where the message itself names the status.
        if (textToo)
            QCOMPARE(friendlyErrorMessage(std::optional<QString>(errorText(error)), Ctx::send), expected);
    }

    // History entries hold only texts: the key words still decide there.
    void storedTexts_data()
    {
        // Rows hold a stored text, the context and the expected sentence.
        QTest::addColumn<QString>("text");
        QTest::addColumn<Ctx>("context");
        QTest::addColumn<QString>("expected");

        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        // Status 409 in the text gives busy whatever the port.
        row("busy answer, port 53317")
            << R"(HttpException: Prepare upload failed (409): {"message":"Busy"}, uri = http://10.0.0.9:53317/x)"
            << Ctx::send << busy;
        // The empty body leaves the status as the only clue.
        row("409 as the status only") << "HttpException: Prepare upload failed (409): , uri = http://10.0.0.9:1/x"
                                      << Ctx::send << busy;
        // At the upload stage 404 gets the upload sentence rather than the prepare stage's 404
        // sentence.
        row("not found answer, port 54090")
            << "HttpException: Upload failed (404): gone, uri = http://10.0.0.9:54090/api/tembrix/v2/upload"
            << Ctx::send << uploadFailed;
        // No key word gives the receive default; the port digits 40900 are not read as 409.
        row("no key word, port 40900") << "HttpException: Connection closed early, uri = http://10.0.0.9:40900/x"
                                       << Ctx::receive
                                       << QStringLiteral("Could not receive the files. Please try again.");
        row("server wording, port 54090") << "HttpException: Connection closed early, uri = http://10.0.0.9:54090/x"
                                          << Ctx::server << serverHttpDefault;
        // Refused as text gives the could-not-connect sentence, unlike the refused transport
        // failure, which gives could-not-reach.
        row("refused as text") << "Connection refused" << Ctx::send
                               << QStringLiteral("Could not connect to the other device. Make sure Tembrix is "
                                                 "open on both devices.");
        row("unreachable as text") << "Network is unreachable" << Ctx::receive
                                   << QStringLiteral("Network unavailable. Check your Wi‑Fi connection and try again.");
        row("handshake as text") << "Handshake error in client" << Ctx::send << secureFailed;
        // The function's own sentence passes through unchanged.
        row("stored sentence, declined") << declined << Ctx::send << declined;
    }

    void storedTexts()
    {
        QFETCH(QString, text);
        QFETCH(Ctx, context);
        QFETCH(QString, expected);
        QCOMPARE(friendlyErrorMessage(std::optional<QString>(text), context), expected);
    }

    // errorText gives each error a type prefix, and the socket error's OS code appears as errno.
    void errorObjectsNameTheirKind()
    {
        // Logs and text-only callers recognise these errors by their text form.
        const SocketError inUse = SocketError::fromQt(QAbstractSocket::AddressInUseError,
                                                      QStringLiteral("The bound address is already in use"));
        QVERIFY(inUse.osErrorCode().has_value());
        QVERIFY(errorText(inUse).startsWith(QLatin1String("SocketException: ")));
        QVERIFY(errorText(inUse).contains(QLatin1String("errno = ")));
        QVERIFY(errorText(FileSystemError(QStringLiteral("Cannot open"), QStringLiteral("/a")))
                    .startsWith(QLatin1String("FileSystemException: ")));
        // Handed on as plain text, the same errors keep their sentences.
        QCOMPARE(friendlyErrorMessage(errorText(inUse), Ctx::server), portInUse);
        // A state error's text with no special wording gives the send default.
        QCOMPARE(friendlyErrorMessage(std::optional<QString>(errorText(StateError(QStringLiteral("x")))), Ctx::send),
                 sendDefault);
    }

    // No message or an unmatched one gives the default; file not found gives its own sentence.
    void openFileMessage_data()
    {
        QTest::addColumn<std::optional<QString>>("message");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << std::optional<QString>() << QStringLiteral("Could not open this file.");
        QTest::newRow("no key word") << std::optional<QString>(QStringLiteral("No application"))
                                     << QStringLiteral("Could not open this file.");
        QTest::newRow("file not found") << std::optional<QString>(QStringLiteral("file not found: /a"))
                                        << QStringLiteral("This file is no longer available on your device.");
    }

    void openFileMessage()
    {
        QFETCH(std::optional<QString>, message);
        QFETCH(QString, expected);
        // friendlyOpenFileMessage takes only the optional text, with no context or fallback.
        QCOMPARE(friendlyOpenFileMessage(message), expected);
    }
};

// Runs the slots under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestUserMessages)
#include "tst_user_messages.moc"
