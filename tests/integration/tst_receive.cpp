/*
 * Exercises the receiving side end to end. Each test slot builds its own ServerRig around the
 * receiver identity, sends proposals and uploads to it over real sockets, then checks the server's
 * session state, the progress and history services, and the files left in the receive folder. A
 * proposal goes to prepare-upload and is either granted at once for a trusted sender or held open
 * until a decision, a cancel, a timeout or a newer proposal ends it. Each file is then posted to
 * upload with the session id, the file id and the token from the grant. The three identities are
 * generated once in initTestCase and shared by every slot, while each rig and its folders are
 * built anew per slot.
 */
#include "discovery/nearby_devices_service.h"
#include "network/http_client.h"
#include "network/http_client_factory.h"
#include "server_rig.h"
#include "util/file_category.h"
#include "util/security_helper.h"
#include "util/user_messages.h"

#include <QBuffer>
#include <QFileInfo>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QUuid>
#include <atomic>
#include <sys/ioctl.h>

using namespace tembrix;
using namespace tembrix::test;

namespace {

// Reads the id and type as Latin-1 and the name as UTF-8, so names may carry any Unicode text
// while ids and MIME types are plain ASCII literals.
SentFile file(const char *id, const char *name, const char *type, QByteArray bytes)
{
    return {QString::fromLatin1(id), QString::fromUtf8(name), QString::fromLatin1(type), std::move(bytes)};
}

// Scales the seed before handing it to patternBytes: seed 1 passes 7919, seed 2 passes 15838, and
// seed 9 passes 71271.
QByteArray bytesOf(qint64 size, qint64 seed)
{
    return patternBytes(seed * 7919, size);
}

// Where the receiver keeps a file, given as "<category>/<name>".
QString saved(ServerRig &rig, const char *relative)
{
    // Joins with a '/' only: "documents/a.txt" becomes "<receiveDir>/documents/a.txt". It does not
    // check whether the file exists.
    return rig.receiveDir() + QLatin1Char('/') + QString::fromUtf8(relative);
}

QString newId()
{
    // Gives a session id or token the server never issued, so requests carrying it must match
    // nothing.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The history entry's files as (name, path) pairs, path empty when the file was not saved.
QList<std::pair<QString, QString>> historyFiles(const TransferHistoryEntry &entry)
{
    // Keeps the entry's file order, so comparing these lists also checks the order in which the
    // history records the files.
    QList<std::pair<QString, QString>> out;
    for (const TransferHistoryFile &f : entry.files)
        out.append({f.fileName, f.path.value_or(QString())});
    return out;
}

// A raw plain-HTTP exchange from a chosen local address (the server sees it as the sender's).
std::optional<QByteArray> exchangeFrom(const QHostAddress &local, quint16 port, const QByteArray &raw)
{
    // Binding first fixes the source address the server will see. Port 0 lets the system choose
    // the local port. If the address cannot be bound, the result is nullopt.
    QTcpSocket socket;
    if (!socket.bind(local, 0))
        return std::nullopt;
    // Always dials the loopback address, whatever `local` is, so only the source side of the
    // connection changes.
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, kWaitMs))
        return std::nullopt;
    socket.write(raw);
    QByteArray answer;
    // Returns true once a whole response is buffered: the head must end in a blank line, and the
    // bytes after it must reach Content-Length. For "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
    // the blank line starts at 34 and the length is 0, so 38 bytes complete it.
    const auto complete = [&] {
        answer += socket.readAll();
        const qsizetype end = answer.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const qsizetype at = answer.indexOf("Content-Length: ");
        // 16 is the length of "Content-Length: ", so the number runs from there to the next CRLF.
        // The header match is case-sensitive, and a head without it counts as having a zero-length
        // body.
        const qsizetype length = at < 0 ? 0 : answer.mid(at + 16, answer.indexOf("\r\n", at) - at - 16).toLongLong();
        return answer.size() >= end + 4 + length;
    };
    // Both waits, for the connection and for the full answer, are bounded by kWaitMs and give
    // nullopt on expiry.
    if (!QTest::qWaitFor(complete, kWaitMs))
        return std::nullopt;
    return answer;
}

} // namespace

// A received body still being written: hidden, under a temporary name.
bool isPart(const QString &relativePath)
{
    // Looks only at the last path segment. "documents/.tembrix-x.part" yields ".tembrix-x.part",
    // which matches, while "documents/a.txt" does not.
    const QString name = relativePath.section(QLatin1Char('/'), -1);
    return name.startsWith(QLatin1String(".tembrix-")) && name.endsWith(QLatin1String(".part"));
}

// Every file in `folder`, hidden ones included.
QStringList filesIn(const QString &folder)
{
    // QDir::Hidden is needed because the temporary names begin with a dot. Without it, a folder
    // holding only partial files would look empty.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// QTEST_MAIN runs the private slots in declaration order, feeding each slot the rows of the _data
// slot of the same name. Every slot builds and discards its own rig.
class TestReceive : public QObject
{
    Q_OBJECT

    StoredSecurityContext m_receiver;
    // The identity whose fingerprint proposals claim. Slots that need immediate grants mark it
    // trusted on their rig before starting it.
    StoredSecurityContext m_sender;
    // An identity no rig trusts. claimNeedsItsCertificate presents its certificate while the body
    // claims m_sender's fingerprint.
    StoredSecurityContext m_stranger;

    // The fingerprint that goes into proposal bodies, cancel queries and setTrusted calls.
    QString senderFp() const { return m_sender.fingerprint; }

    // Sends a proposal and waits until the server shows it as the active session. The request
    // stays open on the returned connection.
    std::unique_ptr<HttpTestClient> propose(ServerRig &rig, const QList<SentFile> &files)
    {
        // Connects with the sender's certificate, so over HTTPS the connection proves the
        // fingerprint the body claims.
        auto sender = rig.connect(m_sender);
        if (!sender)
            return nullptr;
        // Remembers the session already on show, so the wait below ends only when a different
        // session appears. Without it, a rig still showing an older session would return at once.
        const std::optional<QString> before =
            rig.state().activeSession ? std::optional(rig.state().activeSession->sessionId) : std::nullopt;
        // Sent without reading an answer. For a sender that is not trusted the server holds the
        // request, and the caller reads the eventual answer with waitResponse on the returned
        // client.
        sender->send(prepareUpload(proposalBody(senderFp(), files)));
        if (!QTest::qWaitFor(
                [&] { return rig.state().activeSession && rig.state().activeSession->sessionId != before; }, kWaitMs))
            return nullptr;
        return sender;
    }

    // A proposal from the (trusted) sender answered 200 at once.
    std::optional<Grant> proposeTrusted(ServerRig &rig, const QList<SentFile> &files)
    {
        // fetch waits for the answer, so this helper fits proposals answered at once. Any status
        // other than 200, or no answer, gives nullopt.
        const auto answer = rig.fetch(prepareUpload(proposalBody(senderFp(), files)), m_sender);
        if (!answer || answer->status != 200)
            return std::nullopt;
        // The Grant carries the session id, the token for each file id and the file order that the
        // slots check.
        return grantOf(*answer);
    }

    std::optional<HttpTestResponse> uploadFile(ServerRig &rig, const Grant &grant, const SentFile &f)
    {
        return rig.fetch(upload(uploadTarget(grant.sessionId, f.id, grant.tokens.value(f.id)), f.bytes), m_sender);
    }

    // Starts an upload and sends the first `part` bytes; returns once its file exists.
    std::unique_ptr<HttpTestClient> startUpload(ServerRig &rig, const Grant &grant, const SentFile &f, qint64 part)
    {
        auto client = rig.connect(m_sender);
        if (!client)
            return nullptr;
        // Counts the entries first, so the wait below sees the file this upload creates rather
        // than one already there.
        const int filesBefore = int(rig.receivedFiles().size());
        // The head declares the full size, but only the first `part` bytes follow. The request
        // stays open until the caller sends the rest, aborts, or the server ends it.
        client->send(uploadHead(uploadTarget(grant.sessionId, f.id, grant.tokens.value(f.id)), f.bytes.size()) +
                     f.bytes.left(part));
        // A new entry in the receive folder shows the server has started writing this body, under
        // a temporary name that isPart recognises.
        if (!QTest::qWaitFor([&] { return rig.receivedFiles().size() > filesBefore; }, kWaitMs))
            return nullptr;
        return client;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Runs once for the whole class, before any identity is generated.
        isolate();
        // The three identities are generated once here and reused by every slot and every row.
        m_receiver = security_helper::generate();
        m_sender = security_helper::generate();
        m_stranger = security_helper::generate();
    }

    // trustedSender runs twice: over plain HTTP and over HTTPS.
    void trustedSender_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("HTTP") << false;
        QTest::newRow("HTTPS with its own certificate") << true;
    }

    // The whole receive of a trusted sender: accepted without asking, every file saved in its
    // category folder byte for byte, the history entry written after the last answer.
    void trustedSender()
    {
        QFETCH(bool, https);
        ServerRig rig(m_receiver, https);
        // Trust is set before start, so the first proposal is granted without asking.
        rig.preferences().setTrusted(senderFp(), true);
        QVERIFY(rig.start());
        // Created before the proposal, so the "Incoming transfer" line logged while handling it is
        // captured.
        LogCapture log;
        // Four files, one per category: a JPEG of 300 KiB plus 7 bytes, a short text, an empty
        // file, and an MP3 one byte over 3 MiB, which covers a zero-length body.
        const QList<SentFile> files = {
            file("f-photo", "Photo.JPG", "image/jpeg", bytesOf(300 * 1024 + 7, 1)),
            file("f-notes", "notes.txt", "text/plain", "hello\n"),
            file("f-empty", "empty.bin", "application/octet-stream", {}),
            file("f-song", "song.mp3", "audio/mpeg", bytesOf(3 * 1024 * 1024 + 1, 2)),
        };

        // The spy is attached before the request, because the signal fires while the proposal is
        // being handled.
        QSignalSpy shown(&rig.server(), &ServerService::trustedProposalAccepted);
        const auto answer = rig.fetch(prepareUpload(proposalBody(senderFp(), files)), m_sender);
        QVERIFY(answer);
        QCOMPARE(answer->status, 200);
        QCOMPARE(answer->header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        const Grant grant = grantOf(*answer);
        // The grant lists the file ids in the order the proposal gave them.
        QCOMPARE(grant.order, QStringList({QStringLiteral("f-photo"), QStringLiteral("f-notes"),
                                           QStringLiteral("f-empty"), QStringLiteral("f-song")}));
        // QUuid::Random is UUID version 4, so the session id must be a random UUID.
        QCOMPARE(QUuid::fromString(grant.sessionId).version(), QUuid::Random);
        QVERIFY(log.contains(QStringLiteral("[ServerService] Incoming transfer from Sender (4 files)")));

        QCOMPARE(shown.count(), 1); // the window shows the transfer
        QVERIFY(rig.state().activeSession);
        QCOMPARE(rig.state().activeSession->status, ReceiveSessionStatus::accepted);
        QCOMPARE(rig.state().activeSession->sessionId, grant.sessionId);
        QCOMPARE(rig.state().activeSession->senderIp, QStringLiteral("127.0.0.1"));
        // Each token the server keeps for the session equals the token sent back to the sender.
        for (const SentFile &f : files)
            QCOMPARE(*rig.state().activeSession->tokens.find(f.id), grant.tokens.value(f.id));
        // The progress service shows every proposed file, in proposal order, with its size and
        // type and none completed.
        QVERIFY(rig.progress().state().active);
        QCOMPARE(rig.progress().state().files.size(), files.size());
        for (qsizetype i = 0; i < files.size(); ++i) {
            const FileProgressEntry &entry = rig.progress().state().files.at(i);
            QCOMPARE(entry.id, files.at(i).id);
            QCOMPARE(entry.name, files.at(i).name);
            QCOMPARE(entry.size, files.at(i).bytes.size());
            QCOMPARE(entry.fileType, files.at(i).type);
            QVERIFY(!entry.completed);
        }

        // All but the last file through the real client, streamed from a device.
        auto client = createHttpClient(5s, https, m_sender, m_receiver.fingerprint);
        // The condition i + 1 < size stops before the last file, which is sent raw below.
        for (qsizetype i = 0; i + 1 < files.size(); ++i) {
            const SentFile &f = files.at(i);
            // The body is streamed from a QBuffer with its length given up front, as a file on
            // disk would be sent.
            QBuffer device;
            device.setData(f.bytes);
            QVERIFY(device.open(QIODevice::ReadOnly));
            HttpClientRequest request;
            request.method = "POST";
            // The scheme follows the row. The path and query, with session id, file id and token,
            // come from uploadTarget.
            request.url = QUrl(QStringLiteral("%1://127.0.0.1:%2")
                                   .arg(https ? QStringLiteral("https") : QStringLiteral("http"))
                                   .arg(rig.port()) +
                               QString::fromLatin1(uploadTarget(grant.sessionId, f.id, grant.tokens.value(f.id))));
            request.headers = {{"Content-Type", "application/octet-stream"}};
            request.bodyDevice = &device;
            request.bodyLength = f.bytes.size();
            // awaitTask blocks until the request's task has finished.
            const HttpClientResponse response = awaitTask(client->send(request));
            QCOMPARE(response.statusCode, 200);
            QCOMPARE(response.body, QByteArray());
            // Each file is already marked completed when its 200 answer arrives.
            QVERIFY(rig.progress().state().files.at(i).completed);
        }
        // With one file still owed, no history entry exists and the session stays accepted.
        QVERIFY(rig.history().state().empty());
        QCOMPARE(rig.state().activeSession->status, ReceiveSessionStatus::accepted);

        // The last one raw, to see that its answer is on the wire before the history is written.
        const SentFile &last = files.last();
        // A separate raw connection gives the check below direct access to the socket.
        auto lastClient = rig.connect(m_sender);
        QVERIFY(lastClient);
        std::optional<bool> answeredFirst;
        // Owns the connection made below, so the handler is disconnected when this slot returns
        // and can no longer touch its stack variables.
        QObject context;
        // On each history change, records whether the answer had already reached the client. It
        // counts bytes waiting in the kernel buffer (FIONREAD), bytes in Qt's socket buffer, or a
        // response already parsed. Any of them means the answer was on the wire before the history
        // was written.
        connect(&rig.history(), &HistoryService::stateChanged, &context, [&] {
            int waiting = 0;
            ::ioctl(int(lastClient->socket()->socketDescriptor()), FIONREAD, &waiting);
            answeredFirst =
                waiting > 0 || lastClient->socket()->bytesAvailable() > 0 || lastClient->responsesQueued() > 0;
        });
        lastClient->send(upload(uploadTarget(grant.sessionId, last.id, grant.tokens.value(last.id)), last.bytes));
        const auto lastAnswer = lastClient->waitResponse(kWaitMs);
        QVERIFY(lastAnswer);
        QCOMPARE(lastAnswer->status, 200);
        QCOMPARE(lastAnswer->body, QByteArray());
        // Waits until the history has changed at least once, so answeredFirst is set.
        QTRY_VERIFY_WITH_TIMEOUT(answeredFirst.has_value(), kWaitMs);
        QVERIFY2(*answeredFirst, "the history entry was written before the last upload was answered");

        const QStringList expected = {QStringLiteral("audio/song.mp3"), QStringLiteral("documents/notes.txt"),
                                      QStringLiteral("other/empty.bin"), QStringLiteral("photos/Photo.JPG")};
        QCOMPARE(rig.receivedFiles(), expected);
        // The category folder of each file by index: image/jpeg to photos, text/plain to
        // documents, the octet-stream to other, and audio/mpeg to audio.
        const QList<QString> folders = {QStringLiteral("photos"), QStringLiteral("documents"), QStringLiteral("other"),
                                        QStringLiteral("audio")};
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QString path =
                rig.receiveDir() + QLatin1Char('/') + folders.at(i) + QLatin1Char('/') + files.at(i).name;
            // Byte-for-byte check, including the empty file.
            QCOMPARE(sha256OfFile(path), sha256(files.at(i).bytes));
        }

        // After the last upload, the session is closed and progress is inactive, yet the overall
        // progress stays at 1.0.
        QVERIFY(!rig.state().activeSession);
        QVERIFY(!rig.progress().state().active);
        QCOMPARE(rig.progress().state().overall, 1.0);
        QCOMPARE(rig.history().state().size(), size_t(1));
        const TransferHistoryEntry &entry = rig.history().state().front();
        QCOMPARE(entry.direction, TransferDirection::received);
        QCOMPARE(entry.outcome, TransferOutcome::completed);
        QCOMPARE(entry.peerAlias, QStringLiteral("Sender"));
        QCOMPARE(entry.peerIp, QStringLiteral("127.0.0.1"));
        QCOMPARE(entry.peerFingerprint, senderFp());
        QCOMPARE(entry.files.size(), size_t(files.size()));
        for (qsizetype i = 0; i < files.size(); ++i) {
            const TransferHistoryFile &f = entry.files.at(size_t(i));
            QCOMPARE(f.fileName, files.at(i).name);
            QCOMPARE(f.size, files.at(i).bytes.size());
            QCOMPARE(f.fileType, files.at(i).type);
            QCOMPARE(f.path, rig.receiveDir() + QLatin1Char('/') + folders.at(i) + QLatin1Char('/') + files.at(i).name);
        }
        // Reloading from the config file gives the same entries, so the history was written to
        // disk and not only kept in memory.
        QCOMPARE(PersistenceService::initialize(rig.configFile())->loadHistory(), rig.history().state());

        // The session is over: the next proposal is not busy.
        const auto next = proposeTrusted(rig, {file("n1", "next.txt", "text/plain", "x")});
        QVERIFY(next);
        QCOMPARE(rig.state().activeSession->sessionId, next->sessionId);
    }

    void claimNeedsItsCertificate_data()
    {
        // Two ways to fail the check: presenting m_stranger's certificate, or presenting none.
        QTest::addColumn<bool>("withCertificate");
        QTest::newRow("another certificate") << true;
        QTest::newRow("no certificate") << false;
    }

    // Over HTTPS a claimed fingerprint only counts when the connection proves it: a proposal or
    // a register without that certificate is refused and changes nothing.
    void claimNeedsItsCertificate()
    {
        QFETCH(bool, withCertificate);
        // Always HTTPS, since only a TLS connection can prove a fingerprint.
        ServerRig rig(m_receiver, true);
        rig.preferences().setTrusted(senderFp(), true);
        QVERIFY(rig.start());
        // Passed to fetch as the client identity, or nullopt for the row that presents none.
        const std::optional<StoredSecurityContext> identity =
            withCertificate ? std::optional(m_stranger) : std::nullopt;

        QSignalSpy shown(&rig.server(), &ServerService::trustedProposalAccepted);
        // The body claims m_sender's trusted fingerprint. Only the certificate on the connection
        // stands between this proposal and a grant.
        const auto proposal =
            rig.fetch(prepareUpload(proposalBody(senderFp(), {file("f1", "a.txt", "text/plain", "abc")})), identity);
        QVERIFY(proposal);
        QCOMPARE(proposal->status, 403);
        QCOMPARE(proposal->body, messageJson("Certificate does not match"));
        QVERIFY(!rig.state().activeSession);
        QCOMPARE(shown.count(), 0);
        QVERIFY(!rig.progress().state().active);

        // A register making the same claim is refused the same way and adds no nearby device.
        const auto registered = rig.fetch(
            HttpTestClient::request("POST", api("register"), {}, json::dumpUtf8(senderInfo(senderFp()))), identity);
        QVERIFY(registered);
        QCOMPARE(registered->status, 403);
        QCOMPARE(registered->body, messageJson("Certificate does not match"));
        QVERIFY(rig.c.nearbyDevices().state().devices.isEmpty());

        // With its own certificate the same sender gets through.
        QVERIFY(proposeTrusted(rig, {file("f1", "a.txt", "text/plain", "abc")}));
    }

    void untrustedOutcome_data()
    {
        // For each way the wait can end: the trigger, the expected message, how many history
        // entries result, and their outcome.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("historyEntries");
        QTest::addColumn<TransferOutcome>("outcome");

        QTest::newRow("declined") << QStringLiteral("decline") << QByteArray("Declined") << 1
                                  << TransferOutcome::declined;
        // A timeout writes no history entry, so the outcome column is never read for this row.
        QTest::newRow("timed out") << QStringLiteral("timeout") << QByteArray("Timed out") << 0
                                   << TransferOutcome::completed;
        QTest::newRow("cancelled by the sender")
            << QStringLiteral("cancel") << QByteArray("Cancelled") << 1 << TransferOutcome::cancelled;
    }

    // A proposal from a stranger waits for the user; each way it can end, and the next one is
    // welcome afterwards.
    void untrustedOutcome()
    {
        QFETCH(QString, how);
        QFETCH(QByteArray, message);
        QFETCH(int, historyEntries);
        QFETCH(TransferOutcome, outcome);
        // No setTrusted call, so the proposal waits as pending for a decision.
        ServerRig rig(m_receiver);
        QVERIFY(rig.start());
        // A 100 ms limit lets the timeout row end quickly. The other rows leave the timing as the
        // rig set it.
        if (how == QLatin1String("timeout"))
            rig.setTiming(100ms);

        const QList<SentFile> files = {file("f1", "a.txt", "text/plain", "abc"),
                                       file("f2", "b.png", "image/png", "png")};
        auto sender = propose(rig, files);
        QVERIFY(sender);
        const QString sessionId = rig.state().activeSession->sessionId;
        QCOMPARE(rig.state().activeSession->status, ReceiveSessionStatus::pending);
        QCOMPARE(rig.state().activeSession->senderIp, QStringLiteral("127.0.0.1"));
        // The held proposal has not been answered yet.
        QCOMPARE(sender->responsesQueued(), 0);

        // The decline row decides on the receiver's side, and the cancel row cancels from the
        // sender's address. The timeout row does nothing and lets the limit run out.
        if (how == QLatin1String("decline")) {
            rig.server().declineSession(sessionId);
        } else if (how == QLatin1String("cancel")) {
            // The fingerprint is percent-encoded before going into the query string.
            const auto cancelled = rig.fetch(cancel("fingerprint=" + QUrl::toPercentEncoding(senderFp())));
            QVERIFY(cancelled);
            QCOMPARE(cancelled->status, 200);
            QCOMPARE(cancelled->body, QByteArray());
        }
        // Every ending answers the held request with 403, and the body is the row's message, e.g.
        // {"message":"Declined"}.
        const auto answer = sender->waitResponse(kWaitMs);
        QVERIFY(answer);
        QCOMPARE(answer->status, 403);
        QCOMPARE(answer->body, QByteArrayLiteral("{\"message\":\"") + message + "\"}");
        QVERIFY(!rig.state().activeSession);
        QCOMPARE(int(rig.history().state().size()), historyEntries);
        if (historyEntries > 0) {
            const TransferHistoryEntry &entry = rig.history().state().front();
            QCOMPARE(entry.outcome, outcome);
            QCOMPARE(entry.id.isEmpty(), false);
            QCOMPARE(entry.peerFingerprint, senderFp());
            // Nothing was saved, so both files appear with empty paths.
            QCOMPARE(historyFiles(entry), (QList<std::pair<QString, QString>>{{QStringLiteral("a.txt"), QString()},
                                                                              {QStringLiteral("b.png"), QString()}}));
            QCOMPARE(PersistenceService::initialize(rig.configFile())->loadHistory(), rig.history().state());
        }
        // Deciding on an ended session changes nothing.
        QSignalSpy changes(&rig.server(), &ServerService::stateChanged);
        rig.server().acceptSession(sessionId);
        rig.server().declineSession(sessionId);
        QCOMPARE(changes.count(), 0);
        QVERIFY(rig.receivedFiles().isEmpty());

        // A long limit, so the next proposal cannot time out while the slot inspects it.
        rig.setTiming(300s);
        auto again = propose(rig, files);
        QVERIFY(again);
        QCOMPARE(rig.state().activeSession->status, ReceiveSessionStatus::pending);
        // A fresh session id, not the old session revived.
        QVERIFY(rig.state().activeSession->sessionId != sessionId);
    }

    // A sender that goes away while its proposal waits has given up: the session ends as
    // cancelled at once and the receiver is free for the next proposal.
    void senderGoneWhileWaiting()
    {
        ServerRig rig(m_receiver);
        QVERIFY(rig.start());
        auto sender = propose(rig, {file("f1", "a.txt", "text/plain", "abc")});
        QVERIFY(sender);
        const QString sessionId = rig.state().activeSession->sessionId;
        // abort closes the socket at once, without an orderly shutdown.
        sender->socket()->abort();
        // Retried, because the server notices the closed connection on a later event.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state().activeSession, kWaitMs);
        QCOMPARE(rig.history().state().size(), size_t(1));
        QCOMPARE(rig.history().state().front().outcome, TransferOutcome::cancelled);

        // Deciding afterwards changes nothing.
        rig.server().acceptSession(sessionId);
        QVERIFY(!rig.state().activeSession);
        QVERIFY(!rig.progress().state().active);

        // The receiver is free again: a new proposal is taken and held as pending.
        auto next = propose(rig, {file("f2", "b.txt", "text/plain", "b")});
        QVERIFY(next);
        QCOMPARE(rig.state().activeSession->status, ReceiveSessionStatus::pending);
    }

    // Two proposals arriving together: the one whose body completes second is refused, even
    // though nothing was waiting when it began.
    void busyRace()
    {
        ServerRig rig(m_receiver);
        QVERIFY(rig.start());
        // The proposal that will finish late. Its last 10 bytes are held back below.
        const QByteArray late = prepareUpload(proposalBody(senderFp(), {file("f1", "a.txt", "text/plain", "abc")}));
        auto slow = rig.connect();
        QVERIFY(slow);
        // The head and all but 10 body bytes go now, so the request is open but incomplete.
        slow->send(late.left(late.size() - 10));
        // A round trip, so the slow proposal's handler is already reading its body.
        QVERIFY(rig.fetch(HttpTestClient::request("GET", api("info"))));

        // The round trip above ensures the slow request is already being read. This proposal then
        // takes the free slot and is held pending.
        auto first = propose(rig, {file("f2", "b.txt", "text/plain", "b")});
        QVERIFY(first);
        const ReceiveSessionState waiting = *rig.state().activeSession;
        // The last 10 bytes complete the slow body only after another session is waiting. The busy
        // check must therefore apply when a body completes, not when the request began.
        slow->send(late.right(10));
        const auto answer = slow->waitResponse(kWaitMs);
        QVERIFY(answer);
        QCOMPARE(answer->status, 409);
        QCOMPARE(answer->body, messageJson("Busy"));
        // The waiting session is unchanged and its proposal still unanswered.
        QCOMPARE(rig.state().activeSession, waiting);
        QCOMPARE(first->responsesQueued(), 0);
    }

    // While a proposal waits, the next is refused at once, without its body.
    void busyWhileWaiting()
    {
        ServerRig rig(m_receiver);
        QVERIFY(rig.start());
        auto first = propose(rig, {file("f1", "a.txt", "text/plain", "abc")});
        QVERIFY(first);
        const ReceiveSessionState waiting = *rig.state().activeSession;

        auto second = rig.connect();
        QVERIFY(second);
        // Only a head declaring 500 body bytes that never come. The 409 still arrives, so the
        // server refuses from the head alone.
        second->send("POST " + api("prepare-upload") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 500\r\n\r\n");
        const auto answer = second->waitResponse(kWaitMs);
        QVERIFY(answer);
        QCOMPARE(answer->status, 409);
        QCOMPARE(answer->body, messageJson("Busy"));
        QCOMPARE(rig.state().activeSession, waiting);
        QCOMPARE(first->responsesQueued(), 0);
    }

    // An accepted session is busy while a token is unused and while an upload of it is still
    // arriving, even when no token is left.
    void busyWhileUploadsRemain()
    {
        ServerRig rig(m_receiver);
        rig.preferences().setTrusted(senderFp(), true);
        QVERIFY(rig.start());
        // 2 MiB, so sending half of it leaves an upload visibly under way.
        const SentFile big = file("f1", "big.txt", "text/plain", bytesOf(2 * 1024 * 1024, 3));
        const auto grant = proposeTrusted(rig, {big});
        QVERIFY(grant);
        // A new proposal, sent without a client identity, counts as busy only on a 409 answer with
        // the message "Busy".
        const auto busy = [&] {
            const auto answer =
                rig.fetch(prepareUpload(proposalBody(senderFp(), {file("g", "g.txt", "text/plain", "g")})));
            return answer && answer->status == 409 && answer->body == messageJson("Busy");
        };
        // Granted but nothing uploaded yet: the unused token alone keeps the session busy.
        QVERIFY(busy());

        // 1 MiB of 2 MiB sent. With the only token in use, the session is still busy.
        auto uploading = startUpload(rig, *grant, big, 1024 * 1024);
        QVERIFY(uploading);
        QVERIFY(busy());
        QCOMPARE(rig.state().activeSession->sessionId, grant->sessionId);
        QCOMPARE(rig.state().activeSession->status, ReceiveSessionStatus::accepted);
        QVERIFY(rig.progress().state().active);

        // Sends the remaining 1 MiB on the same request.
        uploading->send(big.bytes.mid(1024 * 1024));
        const auto done = uploading->waitResponse(kWaitMs);
        QVERIFY(done);
        QCOMPARE(done->status, 200);
        // The history entry may follow the answer on a later event, hence the retrying compare.
        QTRY_COMPARE_WITH_TIMEOUT(rig.history().state().size(), size_t(1), kWaitMs);
        QCOMPARE(rig.history().state().front().outcome, TransferOutcome::completed);
        QCOMPARE(sha256OfFile(rig.receiveDir() + QStringLiteral("/documents/big.txt")), sha256(big.bytes));
        // Once the history entry exists, the receiver takes a new proposal.
        QVERIFY(proposeTrusted(rig, {file("g", "g.txt", "text/plain", "g")}));
    }

    // Only the sender's own address may cancel by fingerprint; an unknown id cancels nothing.
    void cancelThatMatchesNothing_data()
    {
        // from is the cancel's source address. A query of "fingerprint" or "sessionId" is
        // completed below, and any other query is sent as written.
        QTest::addColumn<QString>("from");
        QTest::addColumn<QByteArray>("query");
        QTest::newRow("fingerprint from another address") << QStringLiteral("127.0.0.2") << QByteArray("fingerprint");
        QTest::newRow("unknown session id") << QStringLiteral("127.0.0.1") << QByteArray("sessionId");
        QTest::newRow("empty session id, unknown fingerprint")
            << QStringLiteral("127.0.0.1") << QByteArray("sessionId=&fingerprint=nobody");
    }

    void cancelThatMatchesNothing()
    {
        QFETCH(QString, from);
        QFETCH(QByteArray, query);
        ServerRig rig(m_receiver);
        QVERIFY(rig.start());
        auto sender = propose(rig, {file("f1", "a.txt", "text/plain", "abc")});
        QVERIFY(sender);
        const ReceiveSessionState waiting = *rig.state().activeSession;
        // "fingerprint" becomes fingerprint=<sender's, percent-encoded> and "sessionId" becomes
        // sessionId=<a fresh random id>. The third row goes unchanged.
        if (query == "fingerprint")
            query += "=" + QUrl::toPercentEncoding(senderFp());
        else if (query == "sessionId")
            query += "=" + newId().toUtf8();

        // A raw exchange, so the first row can send from 127.0.0.2.
        const auto answer = exchangeFrom(QHostAddress(from), rig.port(), cancel(query));
        QVERIFY(answer);
        // A cancel that matches nothing is still answered 200, and the head ending in
        // Content-Length: 0 shows the body is empty.
        QVERIFY2(answer->startsWith("HTTP/1.1 200 "), answer->constData());
        QVERIFY(answer->endsWith("Content-Length: 0\r\n\r\n"));
        // The waiting session, the empty history and the unanswered proposal are all unchanged.
        QCOMPARE(rig.state().activeSession, waiting);
        QVERIFY(rig.history().state().empty());
        QCOMPARE(sender->responsesQueued(), 0);

        // The sender itself still can.
        QVERIFY(rig.fetch(cancel("fingerprint=" + QUrl::toPercentEncoding(senderFp()))));
        const auto held = sender->waitResponse(kWaitMs);
        QVERIFY(held);
        QCOMPARE(held->body, messageJson("Cancelled"));
    }

    void cancelAcceptedSession_data()
    {
        QTest::addColumn<bool>("byFingerprint");
        QTest::newRow("by session id") << false;
        QTest::newRow("by fingerprint from the sender's address") << true;
    }

    // Cancelling an accepted session records what was saved so far and voids the other tokens.
    void cancelAcceptedSession()
    {
        QFETCH(bool, byFingerprint);
        ServerRig rig(m_receiver);
        rig.preferences().setTrusted(senderFp(), true);
        QVERIFY(rig.start());
        const QList<SentFile> files = {file("f1", "a.txt", "text/plain", "first"),
                                       file("f2", "b.txt", "text/plain", "second")};
        const auto grant = proposeTrusted(rig, files);
        QVERIFY(grant);
        // f1 is fully uploaded before the cancel. f2 never is.
        const auto first = uploadFile(rig, *grant, files.at(0));
        QVERIFY(first);
        QCOMPARE(first->status, 200);

        const auto cancelled = rig.fetch(cancel(byFingerprint ? "fingerprint=" + QUrl::toPercentEncoding(senderFp())
                                                              : "sessionId=" + grant->sessionId.toUtf8()));
        QVERIFY(cancelled);
        QCOMPARE(cancelled->status, 200);
        QVERIFY(!rig.state().activeSession);
        QVERIFY(!rig.progress().state().active);
        QCOMPARE(rig.history().state().size(), size_t(1));
        const TransferHistoryEntry &entry = rig.history().state().front();
        QCOMPARE(entry.outcome, TransferOutcome::cancelled);
        // The history entry records f1 with its saved path and f2 with an empty one.
        QCOMPARE(historyFiles(entry),
                 (QList<std::pair<QString, QString>>{{QStringLiteral("a.txt"), saved(rig, "documents/a.txt")},
                                                     {QStringLiteral("b.txt"), QString()}}));

        // The cancel voided f2's token: the upload gets 403 "Invalid token" and writes nothing.
        const auto late = uploadFile(rig, *grant, files.at(1));
        QVERIFY(late);
        QCOMPARE(late->status, 403);
        QCOMPARE(late->body, messageJson("Invalid token"));
        QCOMPARE(rig.receivedFiles(), QStringList{QStringLiteral("documents/a.txt")});

        // The files stay on show, the saved one openable, with word of who ended it.
        const std::shared_ptr<IncomingTransfer> &shown = rig.c.transfers().incoming();
        QVERIFY(shown);
        QCOMPARE(shown->outcome(), std::optional(TransferOutcome::cancelled));
        QCOMPARE(shown->cancelledBy(), std::optional(Transfer::CancelledBy::peer));
        QCOMPARE(shown->senderAlias(), QStringLiteral("Sender"));
        const ProgressState progress = rig.progress().state();
        // f1 keeps its completed state and saved path, while f2 is marked failed.
        QVERIFY(progress.file(QStringLiteral("f1"))->completed);
        QCOMPARE(progress.file(QStringLiteral("f1"))->savedPath, std::optional(saved(rig, "documents/a.txt")));
        QVERIFY(progress.file(QStringLiteral("f2"))->failed);
    }

    // This device's user ends an accepted transfer while a file is arriving: that upload stops
    // and its partial file goes, the file already saved stays (in the history with its path),
    // the sender is answered as a cancel answers, and the receiver is free again.
    void receiverCancelsRunningTransfer()
    {
        ServerRig rig(m_receiver);
        rig.preferences().setTrusted(senderFp(), true);
        QVERIFY(rig.start());
        // Three files: one finished before the cancel, a 4 MiB one left running, and one never
        // started.
        const QList<SentFile> files = {file("f1", "done.txt", "text/plain", "complete"),
                                       file("f2", "big.bin", "application/octet-stream", bytesOf(4 * 1024 * 1024, 3)),
                                       file("f3", "later.txt", "text/plain", "never")};
        const auto grant = proposeTrusted(rig, files);
        QVERIFY(grant);
        const auto first = uploadFile(rig, *grant, files.at(0));
        QVERIFY(first);
        QCOMPARE(first->status, 200);
        // 1 MiB of 4 MiB sent. The rest is never sent.
        auto running = startUpload(rig, *grant, files.at(1), 1024 * 1024);
        QVERIFY(running);
        const QStringList arriving = rig.receivedFiles();
        // The partial body sits in the folder under its temporary name. On failure the join prints
        // the listing.
        QVERIFY2(std::any_of(arriving.cbegin(), arriving.cend(), isPart), qPrintable(arriving.join(u' ')));
        QVERIFY(rig.progress().state().active);

        // The receiver's own cancel, by session id, while f2's request is still open.
        rig.server().routes().cancelIncoming(grant->sessionId);

        // The upload under way is answered at once, though its sender sends nothing more.
        const auto stopped = running->waitResponse(kWaitMs);
        QVERIFY(stopped);
        QCOMPARE(stopped->status, 403);
        QCOMPARE(stopped->body, messageJson("Cancelled"));
        // The partial file may be removed on a later event, so the compare retries until only
        // done.txt remains.
        QTRY_COMPARE_WITH_TIMEOUT(rig.receivedFiles(), QStringList{QStringLiteral("documents/done.txt")}, kWaitMs);
        QCOMPARE(sha256OfFile(saved(rig, "documents/done.txt")), sha256("complete"));
        // A sender that tries again, or goes on with the next file, hears the same.
        for (const SentFile &f : {files.at(1), files.at(2)}) {
            const auto again = uploadFile(rig, *grant, f);
            QVERIFY(again);
            QCOMPARE(again->status, 403);
            QCOMPARE(again->body, messageJson("Cancelled"));
        }
        QCOMPARE(rig.receivedFiles(), QStringList{QStringLiteral("documents/done.txt")});

        QVERIFY(!rig.state().activeSession);
        QCOMPARE(rig.history().state().size(), size_t(1));
        const TransferHistoryEntry &entry = rig.history().state().front();
        QCOMPARE(entry.outcome, TransferOutcome::cancelled);
        // The history entry's id is the session id from the grant.
        QCOMPARE(entry.id, grant->sessionId);
        QCOMPARE(historyFiles(entry),
                 (QList<std::pair<QString, QString>>{{QStringLiteral("done.txt"), saved(rig, "documents/done.txt")},
                                                     {QStringLiteral("big.bin"), QString()},
                                                     {QStringLiteral("later.txt"), QString()}}));
        // The recorded path of the saved file can be opened from the history.
        QVERIFY(canOpenReceivedFile(entry.files.front().path));

        const std::shared_ptr<IncomingTransfer> &shown = rig.c.transfers().incoming();
        QVERIFY(shown);
        QCOMPARE(shown->outcome(), std::optional(TransferOutcome::cancelled));
        // The transfer on show records this device as the one that ended it.
        QCOMPARE(shown->cancelledBy(), std::optional(Transfer::CancelledBy::thisDevice));
        const ProgressState progress = rig.progress().state();
        QVERIFY(!progress.active);
        QVERIFY(progress.file(QStringLiteral("f1"))->completed);
        QVERIFY(progress.file(QStringLiteral("f2"))->failed);
        QVERIFY(progress.file(QStringLiteral("f3"))->failed);

        // Free for the next transfer, which runs as usual.
        const SentFile next = file("g1", "next.txt", "text/plain", "next");
        const auto second = proposeTrusted(rig, {next});
        QVERIFY(second);
        const auto done = uploadFile(rig, *second, next);
        QVERIFY(done);
        QCOMPARE(done->status, 200);
        // Two entries now. front() is the newer, completed one.
        QTRY_COMPARE_WITH_TIMEOUT(rig.history().state().size(), size_t(2), kWaitMs);
        QCOMPARE(rig.history().state().front().outcome, TransferOutcome::completed);
    }

    // Only an accepted transfer of the session on show can be cancelled here: a proposal still
    // waiting is declined instead, and an unknown id ends nothing.
    void receiverCancelNeedsARunningTransfer()
    {
        ServerRig rig(m_receiver);
        QVERIFY(rig.start());
        auto sender = propose(rig, {file("f1", "a.txt", "text/plain", "abc")});
        QVERIFY(sender);
        const QString pending = rig.state().activeSession->sessionId;
        // Neither the pending session's id nor an unknown id has any effect: the session stays
        // pending, the proposal unanswered, and no history entry is written.
        rig.server().routes().cancelIncoming(pending);
        rig.server().routes().cancelIncoming(newId());
        QVERIFY(rig.state().activeSession);
        QCOMPARE(rig.state().activeSession->status, ReceiveSessionStatus::pending);
        QCOMPARE(sender->responsesQueued(), 0);
        QVERIFY(rig.history().state().empty());
    }

    // A proposal left waiting for more than 360 seconds no longer makes the receiver busy: the
    // next proposal cancels it and takes its place.
    void staleProposalIsCancelled()
    {
        // A clock the slot moves by hand. Declared before the rig, so it outlives the rig and the
        // lambda holding a reference to it.
        QDateTime now = QDateTime::currentDateTime();
        ServerRig rig(m_receiver);
        // Only `now` is replaced. Every other field keeps the value of a default Timing.
        ServerService::Timing timing;
        timing.now = [&now] { return now; };
        // Applied before start.
        rig.server().setTiming(timing);
        QVERIFY(rig.start());
        const QList<SentFile> files = {file("f1", "a.txt", "text/plain", "abc")};
        auto first = propose(rig, files);
        QVERIFY(first);
        const QString firstId = rig.state().activeSession->sessionId;

        // At exactly 360 seconds the first proposal still counts, so this one is refused with 409.
        now = now.addSecs(360);
        const auto busy = rig.fetch(prepareUpload(proposalBody(senderFp(), files)));
        QVERIFY(busy);
        QCOMPARE(busy->status, 409);

        // At 360 seconds plus 1 ms the first proposal is stale, so the next one cancels it and
        // takes its place.
        now = now.addMSecs(1);
        auto second = propose(rig, files);
        QVERIFY(second);
        const ReceiveSessionState current = *rig.state().activeSession;
        QVERIFY(current.sessionId != firstId);
        // The stale proposal's held request is released with 403 "Cancelled", and that cancel is
        // the single history entry.
        const auto answer = first->waitResponse(kWaitMs);
        QVERIFY(answer);
        QCOMPARE(answer->status, 403);
        QCOMPARE(answer->body, messageJson("Cancelled"));
        QCOMPARE(rig.state().activeSession, current);
        QCOMPARE(rig.history().state().size(), size_t(1));
        QCOMPARE(rig.history().state().front().outcome, TransferOutcome::cancelled);
        QCOMPARE(second->responsesQueued(), 0);
    }

    void linkAtTargetName_data()
    {
        // Whether the file the link points to exists.
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("link to a file elsewhere") << true;
        QTest::newRow("dangling link") << false;
    }

    // A link standing at the chosen name is never written through; the file gets the next name.
    void linkAtTargetName()
    {
        QFETCH(bool, targetExists);
        ServerRig rig(m_receiver);
        rig.preferences().setTrusted(senderFp(), true);
        QVERIFY(rig.start());
        // The link target lives outside the receive folder.
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath(QStringLiteral("victim.txt"));
        if (targetExists) {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("precious");
        }
        // mkpath creates the documents folder, so the link can stand at the very name the upload
        // would take.
        QVERIFY(QDir().mkpath(saved(rig, "documents")));
        // QFile::link(target, linkName) makes documents/a.txt a symbolic link to victim.
        QVERIFY(QFile::link(victim, saved(rig, "documents/a.txt")));

        const SentFile payload = file("f1", "a.txt", "text/plain", "payload");
        const auto grant = proposeTrusted(rig, {payload});
        QVERIFY(grant);
        const auto answer = uploadFile(rig, *grant, payload);
        QVERIFY(answer);
        QCOMPARE(answer->status, 200);

        // The victim keeps "precious" when it exists and is not created when it does not.
        QCOMPARE(QFile::exists(victim), targetExists);
        if (targetExists)
            QCOMPARE(sha256OfFile(victim), sha256("precious"));
        // The link is left in place. The upload takes the next free name, a_(1).txt, which the
        // history records.
        QVERIFY(QFileInfo(saved(rig, "documents/a.txt")).isSymLink());
        QCOMPARE(sha256OfFile(saved(rig, "documents/a_(1).txt")), sha256("payload"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.history().state().size(), size_t(1), kWaitMs);
        QCOMPARE(rig.history().state().front().files.front().path, saved(rig, "documents/a_(1).txt"));
    }

    void invalidToken_data()
    {
        QTest::addColumn<QString>("token"); // "none", "unknown", "used" or "pending"
        QTest::newRow("missing") << QStringLiteral("none");
        QTest::newRow("unknown") << QStringLiteral("unknown");
        QTest::newRow("used") << QStringLiteral("used");
        QTest::newRow("before acceptance") << QStringLiteral("pending");
    }

    void invalidToken()
    {
        QFETCH(QString, token);
        ServerRig rig(m_receiver);
        // In the pending row the sender is not trusted, so the proposal waits and no token is
        // issued.
        const bool pending = token == QLatin1String("pending");
        if (!pending)
            rig.preferences().setTrusted(senderFp(), true);
        QVERIFY(rig.start());
        const QList<SentFile> files = {file("f1", "a.txt", "text/plain", "first"),
                                       file("f2", "b.txt", "text/plain", "second")};
        Grant grant;
        std::unique_ptr<HttpTestClient> waiting;
        if (pending) {
            waiting = propose(rig, files);
            QVERIFY(waiting);
            // Only the session id is known here. The grant's tokens stay empty.
            grant.sessionId = rig.state().activeSession->sessionId;
        } else {
            const auto granted = proposeTrusted(rig, files);
            QVERIFY(granted);
            grant = *granted;
        }
        // In the used row, f1 is uploaded once so its token is spent.
        if (token == QLatin1String("used")) {
            const auto first = uploadFile(rig, grant, files.at(0));
            QVERIFY(first);
            QCOMPARE(first->status, 200);
        }
        // Snapshots of files and session, to show the refused request changes neither.
        const QStringList before = rig.receivedFiles();
        const ReceiveSessionState session = *rig.state().activeSession;

        // Built by hand so the token can be left out ("none"), be f1's spent token ("used"), or be
        // a random id ("unknown" and "pending").
        QByteArray target = api("upload") + "?sessionId=" + grant.sessionId.toUtf8() + "&fileId=f1";
        if (token == QLatin1String("used"))
            target += "&token=" + grant.tokens.value(QStringLiteral("f1")).toUtf8();
        else if (token != QLatin1String("none"))
            target += "&token=" + newId().toUtf8();
        const auto answer = rig.fetch(upload(target, "other bytes"), m_sender);
        QVERIFY(answer);
        QCOMPARE(answer->status, 403);
        QCOMPARE(answer->body, messageJson("Invalid token"));
        QCOMPARE(rig.receivedFiles(), before);
        QCOMPARE(rig.state().activeSession, session);
        // In the used row, the saved a.txt keeps its first contents.
        if (!before.isEmpty())
            QCOMPARE(sha256OfFile(saved(rig, "documents/a.txt")), sha256("first"));
    }

    void malformedProposal_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message"); // empty: any
        // A well-formed info object claiming fingerprint "F", embedded in several rows below.
        const QByteArray info = json::dumpUtf8(senderInfo(QStringLiteral("F")));
        // "size" as the string "3", and in the next row as 3.5: both must be refused as
        // non-integers.
        QTest::newRow("size as a string")
            << QByteArray("{\"info\":" + info +
                          ",\"files\":{\"f1\":{\"id\":\"f1\",\"fileName\":\"a\",\"size\":\"3\",\"fileType\":\"t\"}}}")
            << QString();
        QTest::newRow("fractional size")
            << QByteArray("{\"info\":" + info +
                          ",\"files\":{\"f1\":{\"id\":\"f1\",\"fileName\":\"a\",\"size\":3.5,\"fileType\":\"t\"}}}")
            << QString();
        // The byte 0xff cannot appear in valid UTF-8.
        QTest::newRow("invalid UTF-8") << QByteArray("{\"info\":" + info + ",\"files\":{},\"x\":\"\xff\"}")
                                       << QString();
        QTest::newRow("not JSON") << QByteArray("files please") << QString();
        QTest::newRow("an array") << QByteArray("[]") << QString();
        QTest::newRow("files as an array") << QByteArray("{\"info\":" + info + ",\"files\":[]}") << QString();
        QTest::newRow("info without a fingerprint")
            << QByteArray("{\"info\":{\"alias\":\"A\",\"version\":\"2.1\",\"port\":1},\"files\":{}}") << QString();
        // Hostile ones: the server answers and goes on serving.
        QTest::newRow("nested 300000 levels deep, 600 KB")
            << "{\"a\":" + QByteArray("[").repeated(300000) + QByteArray("]").repeated(300000) + ",\"info\":0}"
            << QStringLiteral("Nesting too deep: more than 64 levels of objects and arrays");
        // 2 << 20 gives 2097152 'a' characters, far past the 256 allowed.
        QTest::newRow("alias of 2 MB")
            << json::dumpUtf8(json::Json{{"info", senderInfo(QStringLiteral("F"), QString(2 << 20, QLatin1Char('a')))},
                                         {"files", json::Json::object()}})
            << QStringLiteral("Value of \"alias\" is too long (at most 256 characters)");
        // 256 bytes, one over the 255-byte limit.
        QTest::newRow("file name of 256 bytes")
            << QByteArray("{\"info\":" + info + ",\"files\":{\"f1\":{\"id\":\"f1\",\"fileName\":\"" +
                          QByteArray(256, 'n') + "\",\"size\":3,\"fileType\":\"t\"}}}")
            << QStringLiteral("Value of \"fileName\" is too long (at most 255 bytes)");
    }

    void malformedProposal()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        ServerRig rig(m_receiver);
        QVERIFY(rig.start());
        // Any stateChanged would mean the bad body reached the session.
        QSignalSpy changes(&rig.server(), &ServerService::stateChanged);

        const auto answer = rig.fetch(prepareUpload(body));
        QVERIFY(answer);
        // Every row is answered 500 with a non-empty message. Rows that name a message also check
        // its exact text.
        QCOMPARE(answer->status, 500);
        QVERIFY2(!answer->message().isEmpty(), answer->body.constData());
        if (!message.isEmpty())
            QCOMPARE(answer->message(), message);
        QCOMPARE(changes.count(), 0);
        QVERIFY(!rig.state().activeSession);
        // The server still answers info after each body, including the hostile ones.
        const auto info = rig.fetch(HttpTestClient::request("GET", api("info")));
        QVERIFY(info);
        QCOMPARE(info->status, 200);
    }

    // A body larger than any proposal is refused from its declared length, before it arrives.
    void oversizedProposal()
    {
        ServerRig rig(m_receiver);
        QVERIFY(rig.start());
        auto sender = rig.connect();
        QVERIFY(sender);
        // Declares 16 MiB + 1, i.e. 16777217 bytes, but sends only the 8 bytes {"info": of the
        // body.
        sender->send("POST " + api("prepare-upload") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                     QByteArray::number(16 * 1024 * 1024 + 1) + "\r\n\r\n{\"info\":");
        const auto answer = sender->waitResponse(kWaitMs);
        QVERIFY(answer);
        // The 413 comes from the declared length alone.
        QCOMPARE(answer->status, 413);
        QCOMPARE(answer->body, messageJson("Request body too large"));
        QVERIFY(!rig.state().activeSession);
    }

    // An empty proposal is accepted like any other; the idle session it leaves is cleared by the
    // next proposal, without a history entry.
    void emptyProposal()
    {
        ServerRig rig(m_receiver);
        QVERIFY(rig.start());
        // A proposal with an empty file list.
        auto sender = propose(rig, {});
        QVERIFY(sender);
        const QString sessionId = rig.state().activeSession->sessionId;
        // Accepted from the receiver's side.
        rig.server().acceptSession(sessionId);
        const auto answer = sender->waitResponse(kWaitMs);
        QVERIFY(answer);
        QCOMPARE(answer->status, 200);
        // The grant carries the session id and an empty files object.
        QCOMPARE(answer->body, "{\"sessionId\":\"" + sessionId.toUtf8() + "\",\"files\":{}}");
        // The session stays accepted even though nothing is owed.
        QCOMPARE(rig.state().activeSession->status, ReceiveSessionStatus::accepted);

        // The next proposal replaces the idle session instead of being refused, and no history
        // entry is written for it.
        auto next = propose(rig, {file("f1", "a.txt", "text/plain", "abc")});
        QVERIFY(next);
        QVERIFY(rig.state().activeSession->sessionId != sessionId);
        QVERIFY(rig.history().state().empty());
    }

    void brokenUpload_data()
    {
        QTest::addColumn<bool>("dropConnection");
        QTest::newRow("connection dropped half-way") << true;
        QTest::newRow("broken chunk framing") << false;
    }

    // A body that breaks off leaves no partial file; its token admits another attempt from the
    // sender's address, and the session completes with every file.
    void brokenUpload()
    {
        QFETCH(bool, dropConnection);
        ServerRig rig(m_receiver);
        rig.preferences().setTrusted(senderFp(), true);
        QVERIFY(rig.start());
        // A 4 MiB f1 to break, and a small f2 to send in between.
        const QList<SentFile> files = {file("f1", "big.txt", "text/plain", bytesOf(4 * 1024 * 1024, 4)),
                                       file("f2", "small.txt", "text/plain", "small")};
        const auto grant = proposeTrusted(rig, files);
        QVERIFY(grant);
        // Reused below for the attempt from another address and the retry.
        const QByteArray target =
            uploadTarget(grant->sessionId, QStringLiteral("f1"), grant->tokens.value(QStringLiteral("f1")));

        if (dropConnection) {
            // 1 MiB of 4 MiB sent, then the connection is cut.
            auto broken = startUpload(rig, *grant, files.at(0), 1024 * 1024);
            QVERIFY(broken);
            broken->socket()->abort();
        } else {
            auto broken = rig.connect();
            QVERIFY(broken);
            // One valid 16-byte chunk (size "10" in hex), then "ZZ" where the next hex size
            // belongs. The server answers 500.
            broken->send("POST " + target +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "10\r\n0123456789abcdef\r\nZZ\r\n");
            const auto answer = broken->waitResponse(kWaitMs);
            QVERIFY(answer);
            QCOMPARE(answer->status, 500);
            QVERIFY2(!answer->message().isEmpty(), answer->body.constData());
        }
        // The partial file is removed, possibly on a later event.
        QTRY_VERIFY_WITH_TIMEOUT(rig.receivedFiles().isEmpty(), kWaitMs);
        // The broken body does not end the session.
        QCOMPARE(rig.state().activeSession->status, ReceiveSessionStatus::accepted);
        QCOMPARE(rig.state().activeSession->sessionId, grant->sessionId);

        const auto elsewhere =
            exchangeFrom(QHostAddress(QStringLiteral("127.0.0.2")), rig.port(), upload(target, files.at(0).bytes));
        QVERIFY(elsewhere);
        QVERIFY2(elsewhere->startsWith("HTTP/1.1 403 "), elsewhere->constData());
        QVERIFY(rig.receivedFiles().isEmpty());

        // f2 goes through while f1 is still owed, so the session stays accepted.
        const auto second = uploadFile(rig, *grant, files.at(1));
        QVERIFY(second);
        QCOMPARE(second->status, 200);
        QCOMPARE(rig.receivedFiles(), QStringList{QStringLiteral("documents/small.txt")});
        QCOMPARE(rig.state().activeSession->status, ReceiveSessionStatus::accepted);

        // From the sender's own address, the same f1 token is accepted again.
        const auto again = rig.fetch(upload(target, files.at(0).bytes), m_sender);
        QVERIFY(again);
        QCOMPARE(again->status, 200);
        QCOMPARE(sha256OfFile(saved(rig, "documents/big.txt")), sha256(files.at(0).bytes));
        QCOMPARE(sha256OfFile(saved(rig, "documents/small.txt")), sha256("small"));
        // With both files saved the session closes. The history lists them in proposal order with
        // their paths.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state().activeSession, kWaitMs);
        QCOMPARE(rig.history().state().size(), size_t(1));
        QCOMPARE(rig.history().state().front().outcome, TransferOutcome::completed);
        QCOMPARE(
            historyFiles(rig.history().state().front()),
            (QList<std::pair<QString, QString>>{{QStringLiteral("big.txt"), saved(rig, "documents/big.txt")},
                                                {QStringLiteral("small.txt"), saved(rig, "documents/small.txt")}}));
    }

    void abandonedUpload_data()
    {
        QTest::addColumn<bool>("retried");
        QTest::newRow("never tried again") << false;
        QTest::newRow("tried again within the grace") << true;
    }

    // An upload that breaks off keeps its file waiting for the sender's next attempt only for a
    // while: a sender that never comes back leaves a cancelled session and a free receiver,
    // while one that does try again in time completes as usual.
    void abandonedUpload()
    {
        QFETCH(bool, retried);
        // A short grace, so the slot waits only a few hundred milliseconds.
        const auto grace = 300ms;
        ServerRig rig(m_receiver);
        // Only bindRetryStep and uploadRetryGrace differ from a default Timing.
        ServerService::Timing timing;
        timing.bindRetryStep = 5ms;
        timing.uploadRetryGrace = grace;
        rig.server().setTiming(timing);
        rig.preferences().setTrusted(senderFp(), true);
        QVERIFY(rig.start());
        const SentFile big = file("f1", "big.bin", "application/octet-stream", bytesOf(1024 * 1024, 9));
        const auto grant = proposeTrusted(rig, {big});
        QVERIFY(grant);

        // 256 KiB of 1 MiB sent, then the connection is cut.
        auto broken = startUpload(rig, *grant, big, 256 * 1024);
        QVERIFY(broken);
        broken->socket()->abort();
        // The partial file goes with the failed upload, and the token is free again.
        QTRY_VERIFY_WITH_TIMEOUT(rig.receivedFiles().isEmpty(), kWaitMs);

        // Never retried: within kWaitMs the session ends as cancelled under the grant's id, with
        // nothing saved.
        if (!retried) {
            QTRY_VERIFY_WITH_TIMEOUT(!rig.state().activeSession, kWaitMs);
            QVERIFY(!rig.progress().state().active);
            QCOMPARE(rig.history().state().size(), size_t(1));
            QCOMPARE(rig.history().state().front().outcome, TransferOutcome::cancelled);
            QCOMPARE(rig.history().state().front().id, grant->sessionId);
            QCOMPARE(rig.receivedFiles(), QStringList());
            // Free again: the next proposal is put to the user, not refused as busy.
            rig.preferences().setTrusted(senderFp(), false);
            // Trust was withdrawn just above, so this proposal is held pending. A receiver still
            // busy would answer 409 instead.
            auto next = propose(rig, {file("f2", "b.txt", "text/plain", "b")});
            QVERIFY(next);
            QCOMPARE(rig.state().activeSession->status, ReceiveSessionStatus::pending);
            QCOMPARE(next->responsesQueued(), 0);
            return;
        }

        // The retry runs for several graces: the session must outlive them.
        QSignalSpy changed(&rig.server(), &ServerService::stateChanged);
        // The retry sends 512 KiB and then pauses.
        auto again = startUpload(rig, *grant, big, 512 * 1024);
        QVERIFY(again);
        // Waits 4 × 300 ms = 1200 ms and expects no state change: the grace must not expire while
        // a retry is under way.
        QVERIFY(!changed.wait(int(4 * grace.count())));
        QCOMPARE(rig.state().activeSession->sessionId, grant->sessionId);
        // The remaining 512 KiB complete the file.
        again->send(big.bytes.mid(512 * 1024));
        const auto done = again->waitResponse(kWaitMs);
        QVERIFY(done);
        QCOMPARE(done->status, 200);
        // An octet-stream file lands in the other folder.
        QCOMPARE(sha256OfFile(saved(rig, "other/big.bin")), sha256(big.bytes));
        QTRY_COMPARE_WITH_TIMEOUT(rig.history().state().size(), size_t(1), kWaitMs);
        QCOMPARE(rig.history().state().front().outcome, TransferOutcome::completed);
        QVERIFY(!rig.state().activeSession);
    }

    void uploadLength_data()
    {
        // Bodies of 19 and 5 bytes against a proposed size of 10, each sent once with
        // Content-Length and once chunked.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("chunked");
        QTest::newRow("longer, declared") << QByteArray("0123456789 and more") << false;
        QTest::newRow("longer, chunked") << QByteArray("0123456789 and more") << true;
        QTest::newRow("shorter, declared") << QByteArray("01234") << false;
        QTest::newRow("shorter, chunked") << QByteArray("01234") << true;
    }

    // A body must be exactly the proposed size: a longer one is cut off and a shorter one is
    // not taken for the whole file. Either fails, leaves no file and keeps the token.
    void uploadLength()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, chunked);
        ServerRig rig(m_receiver);
        rig.preferences().setTrusted(senderFp(), true);
        QVERIFY(rig.start());
        // The proposed size is 10 bytes.
        const SentFile proposed = file("f1", "ten.txt", "text/plain", "0123456789");
        const auto grant = proposeTrusted(rig, {proposed});
        QVERIFY(grant);
        const QByteArray target =
            uploadTarget(grant->sessionId, QStringLiteral("f1"), grant->tokens.value(QStringLiteral("f1")));

        // The chunked form writes the size in hex, so 19 bytes gives "13" and 5 gives "5", and a 0
        // chunk ends it. The framing is valid, and only the total is wrong.
        const QByteArray raw = chunked ? "POST " + target +
                                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                             QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n"
                                       : upload(target, body);
        const auto answer = rig.fetch(raw, m_sender);
        QVERIFY(answer);
        QCOMPARE(answer->status, 500);
        QVERIFY2(!answer->message().isEmpty(), answer->body.constData());
        QVERIFY(rig.receivedFiles().isEmpty());
        QVERIFY(rig.history().state().empty());
        // The failed body leaves the session accepted and the token usable.
        QCOMPARE(rig.state().activeSession->status, ReceiveSessionStatus::accepted);

        // The exact 10 bytes are then accepted and saved.
        const auto right = uploadFile(rig, *grant, proposed);
        QVERIFY(right);
        QCOMPARE(right->status, 200);
        QCOMPARE(sha256OfFile(saved(rig, "documents/ten.txt")), sha256(proposed.bytes));
        QTRY_COMPARE_WITH_TIMEOUT(rig.history().state().size(), size_t(1), kWaitMs);
    }

    // One token, two uploads at once: the second is refused while the first runs, and the first
    // still completes.
    void sameTokenTwiceAtOnce()
    {
        ServerRig rig(m_receiver);
        rig.preferences().setTrusted(senderFp(), true);
        QVERIFY(rig.start());
        // 2 MiB, sent in two steps by the first upload.
        const SentFile big = file("f1", "big.bin", "application/octet-stream", bytesOf(2 * 1024 * 1024, 5));
        const auto grant = proposeTrusted(rig, {big});
        QVERIFY(grant);
        // 512 KiB of 2 MiB sent, with the request held open.
        auto first = startUpload(rig, *grant, big, 512 * 1024);
        QVERIFY(first);

        // The whole file with the same token while the first upload runs gets 409.
        const auto second = uploadFile(rig, *grant, big);
        QVERIFY(second);
        QCOMPARE(second->status, 409);
        // Only the first upload's file, still under its temporary name.
        QCOMPARE(rig.receivedFiles().size(), 1);
        QVERIFY(isPart(rig.receivedFiles().front()));

        first->send(big.bytes.mid(512 * 1024));
        const auto done = first->waitResponse(kWaitMs);
        QVERIFY(done);
        // Exactly one file, under its plain name once the first upload finishes.
        QCOMPARE(rig.receivedFiles(), QStringList{QStringLiteral("other/big.bin")});
        QCOMPARE(done->status, 200);
        QCOMPARE(sha256OfFile(saved(rig, "other/big.bin")), sha256(big.bytes));
        QTRY_COMPARE_WITH_TIMEOUT(rig.history().state().size(), size_t(1), kWaitMs);
    }

    // Files are known by their key in "files"; an "id" inside the object that differs from it
    // neither stalls the file's progress nor loses its saved path.
    void fileKeyDiffersFromId()
    {
        ServerRig rig(m_receiver);
        rig.preferences().setTrusted(senderFp(), true);
        QVERIFY(rig.start());
        // Built by hand so each inner "id" can differ from its key: key-1 carries id "other-id",
        // and key-2 carries id "key-1", the other file's key.
        json::Json body = json::Json::object();
        body["info"] = senderInfo(senderFp());
        body["files"]["key-1"] = {{"id", "other-id"}, {"fileName", "a.txt"}, {"size", 3}, {"fileType", "text/plain"}};
        body["files"]["key-2"] = {{"id", "key-1"}, {"fileName", "b.txt"}, {"size", 2}, {"fileType", "text/plain"}};
        const auto answer = rig.fetch(prepareUpload(json::dumpUtf8(body)), m_sender);
        QVERIFY(answer);
        QCOMPARE(answer->status, 200);
        const Grant grant = grantOf(*answer);
        // The grant orders files by their keys.
        QCOMPARE(grant.order, QStringList({QStringLiteral("key-1"), QStringLiteral("key-2")}));

        // Three bytes, matching key-1's declared size.
        const auto one = rig.fetch(
            upload(uploadTarget(grant.sessionId, QStringLiteral("key-1"), grant.tokens.value(QStringLiteral("key-1"))),
                   "abc"),
            m_sender);
        QVERIFY(one);
        QCOMPARE(one->status, 200);
        // Progress is looked up by key.
        const FileProgressEntry *entry = rig.progress().state().file(QStringLiteral("key-1"));
        QVERIFY(entry);
        QVERIFY(entry->completed);
        // key-2's entry stays incomplete, although its inner id names key-1.
        QVERIFY(!rig.progress().state().file(QStringLiteral("key-2"))->completed);

        const auto two = rig.fetch(
            upload(uploadTarget(grant.sessionId, QStringLiteral("key-2"), grant.tokens.value(QStringLiteral("key-2"))),
                   "bc"),
            m_sender);
        QVERIFY(two);
        QCOMPARE(two->status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(rig.history().state().size(), size_t(1), kWaitMs);
        // Both files are recorded with their saved paths.
        QCOMPARE(historyFiles(rig.history().state().front()),
                 (QList<std::pair<QString, QString>>{{QStringLiteral("a.txt"), saved(rig, "documents/a.txt")},
                                                     {QStringLiteral("b.txt"), saved(rig, "documents/b.txt")}}));
    }

    // A cancel that names no session of this receiver leaves the progress on show alone.
    void cancelOfUnknownSessionKeepsProgress()
    {
        ServerRig rig(m_receiver);
        rig.preferences().setTrusted(senderFp(), true);
        QVERIFY(rig.start());
        const auto grant = proposeTrusted(rig, {file("f1", "a.txt", "text/plain", "abc")});
        QVERIFY(grant);
        // Snapshot of the progress on show, to compare after the cancel.
        const ProgressState shown = rig.progress().state();
        QVERIFY(shown.active);
        // A random session id that this receiver never issued.
        const auto answer = rig.fetch(cancel("sessionId=" + newId().toUtf8()));
        QVERIFY(answer);
        QCOMPARE(answer->status, 200);
        // Progress unchanged, and the session is still the granted one.
        QCOMPARE(rig.progress().state(), shown);
        QCOMPARE(rig.state().activeSession->sessionId, grant->sessionId);
    }

    // Two files of the same name arriving side by side each get a file of their own.
    void concurrentSameName()
    {
        ServerRig rig(m_receiver);
        rig.preferences().setTrusted(senderFp(), true);
        QVERIFY(rig.start());
        // The same name for both, with sizes 2 MiB and 2 MiB + 3.
        const QList<SentFile> files = {file("f1", "a.txt", "text/plain", bytesOf(2 * 1024 * 1024, 5)),
                                       file("f2", "a.txt", "text/plain", bytesOf(2 * 1024 * 1024 + 3, 6))};
        const auto grant = proposeTrusted(rig, files);
        QVERIFY(grant);

        // 1 MiB of each is sent first.
        const qint64 half = 1024 * 1024;
        auto first = startUpload(rig, *grant, files.at(0), half);
        QVERIFY(first);
        auto second = startUpload(rig, *grant, files.at(1), half);
        QVERIFY(second);
        // Both under temporary names until complete; the one done first takes the plain name.
        const QStringList during = rig.receivedFiles();
        QCOMPARE(during.size(), 2);
        QVERIFY(isPart(during.at(0)) && isPart(during.at(1)));
        // f2 completes first.
        second->send(files.at(1).bytes.mid(half));
        const auto b = second->waitResponse(kWaitMs);
        first->send(files.at(0).bytes.mid(half));
        const auto a = first->waitResponse(kWaitMs);
        QVERIFY(a && b);
        QCOMPARE(a->status, 200);
        QCOMPARE(b->status, 200);

        // The first to finish, f2, gets a.txt and the later one gets a_(1).txt, as the hashes
        // show.
        QCOMPARE(rig.receivedFiles(),
                 QStringList({QStringLiteral("documents/a.txt"), QStringLiteral("documents/a_(1).txt")}));
        QCOMPARE(sha256OfFile(saved(rig, "documents/a.txt")), sha256(files.at(1).bytes));
        QCOMPARE(sha256OfFile(saved(rig, "documents/a_(1).txt")), sha256(files.at(0).bytes));
        QTRY_COMPARE_WITH_TIMEOUT(rig.history().state().size(), size_t(1), kWaitMs);
        // The history keeps proposal order, f1 first, each with the path it actually got.
        QCOMPARE(historyFiles(rig.history().state().front()),
                 (QList<std::pair<QString, QString>>{{QStringLiteral("a.txt"), saved(rig, "documents/a_(1).txt")},
                                                     {QStringLiteral("a.txt"), saved(rig, "documents/a.txt")}}));
    }

    // An upload of a cancelled session that ends after a new session began leaves the new one
    // alone.
    void lateUploadOfCancelledSession()
    {
        ServerRig rig(m_receiver);
        rig.preferences().setTrusted(senderFp(), true);
        QVERIFY(rig.start());
        const SentFile old = file("f1", "old.txt", "text/plain", bytesOf(2 * 1024 * 1024, 7));
        const auto first = proposeTrusted(rig, {old, file("f2", "other.txt", "text/plain", "o")});
        QVERIFY(first);
        // 1 MiB of old.txt sent before the cancel.
        auto late = startUpload(rig, *first, old, 1024 * 1024);
        QVERIFY(late);
        // Cancelled by session id. The cancel writes the single history entry.
        QVERIFY(rig.fetch(cancel("sessionId=" + first->sessionId.toUtf8())));
        QCOMPARE(rig.history().state().size(), size_t(1));

        const SentFile fresh = file("g1", "new.txt", "text/plain", "new");
        // A new session begins while the old upload is still open.
        const auto second = proposeTrusted(rig, {fresh});
        QVERIFY(second);
        const ServerState during = rig.state();
        const ProgressState progress = rig.progress().state();
        QVERIFY(progress.active);

        // The old upload completes after the new session began. It gets 200, but the server state,
        // progress and history stay as they were.
        late->send(old.bytes.mid(1024 * 1024));
        const auto lateAnswer = late->waitResponse(kWaitMs);
        QVERIFY(lateAnswer);
        QCOMPARE(lateAnswer->status, 200);
        QCOMPARE(rig.state(), during);
        QCOMPARE(rig.progress().state(), progress);
        QCOMPARE(rig.history().state().size(), size_t(1));

        // The new session then completes as usual, and its entry lists only new.txt.
        const auto done = uploadFile(rig, *second, fresh);
        QVERIFY(done);
        QCOMPARE(done->status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state().activeSession, kWaitMs);
        QCOMPARE(rig.history().state().size(), size_t(2));
        QCOMPARE(rig.history().state().front().outcome, TransferOutcome::completed);
        QCOMPARE(historyFiles(rig.history().state().front()),
                 (QList<std::pair<QString, QString>>{{QStringLiteral("new.txt"), saved(rig, "documents/new.txt")}}));
    }

    void stopWhileWaiting_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("HTTP") << false;
        QTest::newRow("HTTPS") << true;
    }

    void stopWhileWaiting()
    {
        QFETCH(bool, https);
        ServerRig rig(m_receiver, https);
        QVERIFY(rig.start());
        auto sender = propose(rig, {file("f1", "a.txt", "text/plain", "abc")});
        QVERIFY(sender);

        // Stopped while the proposal is held.
        awaitTask(rig.server().stopServer());
        // After the stop the state equals a default ServerState.
        QCOMPARE(rig.state(), ServerState{});
        const auto answer = sender->waitResponse(kWaitMs);
        // The held proposal gets a 403 "Cancelled" answer, not a bare close. No history entry is
        // written and progress is inactive.
        QVERIFY2(answer, "the held proposal was closed without an answer");
        QCOMPARE(answer->status, 403);
        QCOMPARE(answer->body, messageJson("Cancelled"));
        QVERIFY(rig.history().state().empty());
        QVERIFY(!rig.progress().state().active);
    }

    void destroyedWhileServing_data()
    {
        QTest::addColumn<bool>("uploading"); // else a proposal waits
        QTest::addColumn<bool>("stopFirst");
        QTest::newRow("upload arriving, server stopped first") << true << true;
        QTest::newRow("upload arriving, not stopped") << true << false;
        QTest::newRow("proposal waiting, not stopped") << false << false;
    }

    // The receiver may go away while requests are still in its hands: their handlers wake up
    // to closed connections afterwards and must leave nothing behind (a half-written file).
    void destroyedWhileServing()
    {
        QFETCH(bool, uploading);
        QFETCH(bool, stopFirst);
        // A folder of the slot's own, so it can still be checked after the rig is gone.
        QTemporaryDir downloads;
        // Built on the heap so reset() can destroy it in the middle of the slot.
        auto rig = std::make_unique<ServerRig>(m_receiver, false, 0, AppServices::Options{downloads.path(), {}});
        // Follows the row's stopFirst column.
        rig->stopOnExit = stopFirst;
        // Trusted only in the uploading rows. Otherwise the proposal waits for a decision.
        rig->preferences().setTrusted(senderFp(), uploading);
        QVERIFY(rig->start());
        const SentFile big = file("f1", "big.txt", "text/plain", bytesOf(4 * 1024 * 1024, 9));
        std::unique_ptr<HttpTestClient> client;
        if (uploading) {
            const auto grant = proposeTrusted(*rig, {big});
            QVERIFY(grant);
            client = rig->connect();
            QVERIFY(client);
            // 2 MiB of the 4 MiB sent, leaving the request open.
            client->send(
                uploadHead(uploadTarget(grant->sessionId, big.id, grant->tokens.value(big.id)), big.bytes.size()) +
                big.bytes.left(2 * 1024 * 1024));
            // filesIn counts hidden files, so the temporary name shows up here.
            QTRY_VERIFY_WITH_TIMEOUT(!filesIn(downloads.filePath(QStringLiteral("Tembrix/documents"))).isEmpty(),
                                     kWaitMs);
        } else {
            client = propose(*rig, {big});
            QVERIFY(client);
        }

        // Destroys the rig while the request is still in its hands.
        rig.reset();
        // The client sees its connection closed.
        QVERIFY(client->waitDisconnected(kWaitMs));
        // Delivers events posted while the rig was torn down, so the work they trigger has run
        // before the folder is checked.
        QCoreApplication::sendPostedEvents();
        // No half-written file may remain.
        QTRY_VERIFY_WITH_TIMEOUT(filesIn(downloads.filePath(QStringLiteral("Tembrix/documents"))).isEmpty(), kWaitMs);
    }

    // Proposal bodies sent slowly and held short of their end count against one budget per
    // address: past it the next is refused with 503, while another address is still heard.
    void heldBodiesAreBounded()
    {
        ServerRig rig(m_receiver);
        QVERIFY(rig.start());
        // Each held request declares 12 MiB.
        const qint64 declared = 12 * 1024 * 1024;
        const QByteArray head =
            "POST " + api("prepare-upload") +
            " HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(declared) +
            "\r\n\r\n";
        std::vector<std::unique_ptr<HttpTestClient>> held;
        for (int i = 0; i < 2; ++i) {
            held.push_back(rig.connect());
            QVERIFY(held.back());
            held.back()->send(head);
            held.back()->streamBody(declared - 1, &test::patternBytes);
        }
        // Which of the two crosses the bound depends on which the server happens to read more
        // of. 24 MiB go through the parser first: slow under the sanitizers with other tests
        // running.
        const auto answered = [](const std::unique_ptr<HttpTestClient> &client) {
            // A refusal may show up as a queued response or as a closed connection.
            return client->responsesQueued() || !client->isConnected();
        };
        // Four times kWaitMs, since the 24 MiB take a while to stream.
        QTRY_VERIFY_WITH_TIMEOUT(answered(held.front()) || answered(held.back()), 4 * kWaitMs);
        const bool frontRefused = answered(held.front());
        // The refused connection carries a 503. The other stays connected and unanswered.
        const auto refused = held.at(frontRefused ? 0 : 1)->waitResponse(kWaitMs);
        QVERIFY(refused);
        QCOMPARE(refused->status, 503);
        const auto &kept = held.at(frontRefused ? 1 : 0);
        QVERIFY(kept->isConnected());
        QVERIFY(!kept->responsesQueued());

        HttpTestClient other;
        other.setSourceAddress(QHostAddress(QStringLiteral("127.0.0.2")));
        QVERIFY(other.connectTo(rig.port()));
        other.send(prepareUpload(proposalBody(senderFp(), {file("f1", "a.txt", "text/plain", "hello")})));
        QTRY_VERIFY_WITH_TIMEOUT(rig.state().activeSession.has_value(), kWaitMs);
        QCOMPARE(rig.state().activeSession->status, ReceiveSessionStatus::pending);
    }

    // Need a small file system of their own, so they run only when TEMBRIX_TEST_TMPFS names a
    // writable tmpfs of about 1 MiB, for example in a private mount namespace:
    //   unshare -m sh -c 'mkdir -p /tmp/tbx-full && mount -t tmpfs -o size=1m tmpfs /tmp/tbx-full &&
    //     TEMBRIX_TEST_TMPFS=/tmp/tbx-full build/tests/tst_receive diskFull proposalLargerThanFreeSpace'
    // (tests/e2e/disk_full.sh).
    QString smallDisk()
    {
        // Empty means the tmpfs slots are skipped.
        const QString tmpfs = qEnvironmentVariable("TEMBRIX_TEST_TMPFS");
        // Empty unless the variable is set and its file system totals at most 4 MiB.
        return tmpfs.isEmpty() || QStorageInfo(tmpfs).bytesTotal() > 4 * 1024 * 1024 ? QString() : tmpfs;
    }

    // The disk fills while a file arrives (something else takes the space meanwhile): that file
    // ends in a 500 answer with nothing of it left on disk, the server goes on serving, and once
    // space is freed the same file can be sent again.
    void diskFull()
    {
        const QString tmpfs = smallDisk();
        if (tmpfs.isEmpty())
            QSKIP("TEMBRIX_TEST_TMPFS does not name a small tmpfs");
        // The downloads folder lives on the tmpfs. QTemporaryDir replaces the XXXXXX.
        QTemporaryDir downloads(tmpfs + QStringLiteral("/dl-XXXXXX"));
        QVERIFY(downloads.isValid());
        ServerRig rig(m_receiver, false, 0, AppServices::Options{downloads.path(), {}});
        rig.preferences().setTrusted(senderFp(), true);
        QVERIFY(rig.start());
        const QList<SentFile> files = {file("f1", "big.bin", "application/octet-stream", bytesOf(600 * 1024, 8)),
                                       file("f2", "small.txt", "text/plain", "still fits")};
        // Granted while there is still room for the files.
        const auto grant = proposeTrusted(rig, files);
        QVERIFY(grant);

        // The 700 KiB filler is written after the grant. Together with the 600 KiB upload that
        // needs 1300 KiB, more than the 1 MiB tmpfs holds.
        QFile filler(tmpfs + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        filler.write(QByteArray(700 * 1024, 'f'));
        filler.close();
        const auto full = uploadFile(rig, *grant, files.at(0));
        QVERIFY(full);
        // The 500 answer carries the system's error text, and nothing of the file is left.
        QCOMPARE(full->status, 500);
        QVERIFY2(full->message().contains(QLatin1String("No space left on device")), full->body.constData());
        QCOMPARE(rig.receivedFiles(), QStringList());

        const auto info = rig.fetch(HttpTestClient::request("GET", api("info")));
        QVERIFY(info);
        QCOMPARE(info->status, 200);
        // Removing the filler frees the space. The same token then succeeds, and f2 follows.
        QVERIFY(filler.remove());
        const auto again = uploadFile(rig, *grant, files.at(0));
        QVERIFY(again);
        QCOMPARE(again->status, 200);
        const auto small = uploadFile(rig, *grant, files.at(1));
        QVERIFY(small);
        QCOMPARE(small->status, 200);
        // Files land under Tembrix/ inside the downloads folder.
        QCOMPARE(sha256OfFile(downloads.filePath(QStringLiteral("Tembrix/other/big.bin"))), sha256(files.at(0).bytes));
        QCOMPARE(sha256OfFile(downloads.filePath(QStringLiteral("Tembrix/documents/small.txt"))), sha256("still fits"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.history().state().size(), size_t(1), kWaitMs);
        QCOMPARE(rig.history().state().front().outcome, TransferOutcome::completed);
    }

    // A proposal larger than the free space is refused with 507 before the user is asked or any
    // byte arrives; the sender sees its own sentence for it, and a proposal that fits still works.
    void proposalLargerThanFreeSpace()
    {
        const QString tmpfs = smallDisk();
        if (tmpfs.isEmpty())
            QSKIP("TEMBRIX_TEST_TMPFS does not name a small tmpfs");
        QTemporaryDir downloads(tmpfs + QStringLiteral("/dl-XXXXXX"));
        QVERIFY(downloads.isValid());
        ServerRig rig(m_receiver, false, 0, AppServices::Options{downloads.path(), {}});
        QVERIFY(rig.start());
        // 2 × 700 KiB = 1400 KiB, more than the 1 MiB tmpfs. The proposal is refused with 507
        // while the sender is untrusted, so no one is asked and no session starts.
        const QList<SentFile> files = {file("f1", "a.bin", "application/octet-stream", bytesOf(700 * 1024, 1)),
                                       file("f2", "b.bin", "application/octet-stream", bytesOf(700 * 1024, 2))};
        const auto answer = rig.fetch(prepareUpload(proposalBody(senderFp(), files)));
        QVERIFY(answer);
        QCOMPARE(answer->status, 507);
        QCOMPARE(answer->message(), QStringLiteral("Not enough storage"));
        QVERIFY(!rig.state().activeSession);
        QCOMPARE(rig.receivedFiles(), QStringList());
        // The 507 answer, wrapped as the sending client's exception, maps to the sentence the
        // sender sees.
        QCOMPARE(friendlyErrorMessage(
                     HttpException(QStringLiteral("Prepare upload failed (507): ") + QString::fromUtf8(answer->body),
                                   QString(), 507),
                     UserMessageContext::send),
                 QStringLiteral("The other device does not have enough free space for these files."));

        // Trusted now, so a single 700 KiB file is granted at once and fits.
        rig.preferences().setTrusted(senderFp(), true);
        const auto grant = proposeTrusted(rig, {files.at(0)});
        QVERIFY(grant);
    }

    // The last step of a file, the flush to storage and the naming, runs off the event loop: a
    // slow disk holds neither the server (others are still answered) nor the window, and the
    // file takes its name only once the flush is done.
    void flushRunsOffTheEventLoop()
    {
        ServerRig rig(m_receiver);
        rig.preferences().setTrusted(senderFp(), true);
        QVERIFY(rig.start());
        // Shared with the flushing thread, which may outlive a failed test.
        struct Held
        {
            // Held until the slot lets the flush go.
            QSemaphore release;
            // flushes counts probe calls from any thread. onEventLoop records a call made on the
            // event-loop thread.
            std::atomic<int> flushes{0};
            std::atomic<bool> onEventLoop{false};
        };
        // The shared pointer is copied into the probe, so the state lives as long as the probe
        // does, even past a failed slot.
        auto held = std::make_shared<Held>();
        // The thread running the event loop and this slot.
        QThread *const loop = QThread::currentThread();
        rig.c.fileSaver().setFlushProbe([held, loop](const QString &) {
            ++held->flushes;
            // Held on the event loop's own thread it would hold this test as well.
            if (QThread::currentThread() == loop) {
                held->onEventLoop = true;
                return;
            }
            // Off the loop thread, the flush blocks until released or until kWaitMs passes.
            held->release.tryAcquire(1, kWaitMs);
        });
        // 1 MiB + 3 bytes.
        const SentFile f = file("f1", "slow.bin", "application/octet-stream", bytesOf(1024 * 1024 + 3, 4));
        const auto grant = proposeTrusted(rig, {f});
        QVERIFY(grant);
        auto client = rig.connect(m_sender);
        QVERIFY(client);
        client->send(upload(uploadTarget(grant->sessionId, f.id, grant->tokens.value(f.id)), f.bytes));

        // The first flush has started and is held.
        QVERIFY(QTest::qWaitFor([&] { return held->flushes.load() == 1; }, kWaitMs));
        // The flush did not run on the loop thread.
        QVERIFY(!held->onEventLoop);
        // The server still answers while the flush is held.
        const auto info = rig.fetch(HttpTestClient::request("GET", api("info")));
        QVERIFY(info);
        QCOMPARE(info->status, 200);
        // The file has neither its final name nor completed progress before the flush ends.
        QVERIFY(!rig.receivedFiles().contains(QStringLiteral("other/slow.bin")));
        QVERIFY(!rig.progress().state().file(f.id)->completed);

        // Releasing the flush lets the file take its name and the upload be answered.
        held->release.release();
        const auto answer = client->waitResponse(kWaitMs);
        QVERIFY(answer);
        QCOMPARE(answer->status, 200);
        QCOMPARE(rig.receivedFiles(), QStringList{QStringLiteral("other/slow.bin")});
        QCOMPARE(sha256OfFile(rig.receiveDir() + QStringLiteral("/other/slow.bin")), sha256(f.bytes));
        QVERIFY(rig.progress().state().file(f.id)->completed);
    }

    // Small files that finish while a flush runs wait for the next one together: none is named
    // or answered before it, and then every one of them is, each with its own bytes.
    void smallFilesShareAFlush()
    {
        ServerRig rig(m_receiver);
        rig.preferences().setTrusted(senderFp(), true);
        QVERIFY(rig.start());
        struct Held
        {
            QSemaphore release;
            std::atomic<int> flushes{0};
        };
        auto held = std::make_shared<Held>();
        // Only the first call blocks, until released or kWaitMs passes. Every later call returns
        // at once.
        rig.c.fileSaver().setFlushProbe([held](const QString &) {
            if (held->flushes++ == 0)
                held->release.tryAcquire(1, kWaitMs);
        });
        QList<SentFile> files;
        // Eight files, f0 to f7 named small0.bin to small7.bin, 4096 bytes each, with seeds 20 to
        // 27.
        for (int i = 0; i < 8; ++i) {
            const QByteArray id = "f" + QByteArray::number(i);
            const QByteArray name = "small" + QByteArray::number(i) + ".bin";
            files.append(file(id.constData(), name.constData(), "application/octet-stream", bytesOf(4096, 20 + i)));
        }
        const auto grant = proposeTrusted(rig, files);
        QVERIFY(grant);
        // Each upload uses a connection of its own, and all are sent before any answer is read.
        std::vector<std::unique_ptr<HttpTestClient>> clients;
        for (const SentFile &f : files) {
            clients.push_back(rig.connect(m_sender));
            QVERIFY(clients.back());
            clients.back()->send(upload(uploadTarget(grant->sessionId, f.id, grant->tokens.value(f.id)), f.bytes));
        }
        // Every body written out under its temporary name, the first file's flush still held.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Waits until all eight are on disk, each still a .part file of exactly 4096
                // bytes.
                const QStringList got = rig.receivedFiles();
                return got.size() == files.size() && std::all_of(got.begin(), got.end(), [&](const QString &path) {
                           return path.endsWith(QLatin1String(".part")) &&
                                  QFileInfo(rig.receiveDir() + QLatin1Char('/') + path).size() == 4096;
                       });
            },
            kWaitMs));
        // Only the first flush has run, and it is still held.
        QCOMPARE(held->flushes.load(), 1);

        // Once released, every upload is answered 200, and each saved file has its own bytes.
        held->release.release();
        QStringList expected;
        for (qsizetype i = 0; i < files.size(); ++i) {
            const auto answer = clients.at(size_t(i))->waitResponse(kWaitMs);
            QVERIFY(answer);
            QCOMPARE(answer->status, 200);
            expected.append(QStringLiteral("other/") + files.at(i).name);
            QCOMPARE(sha256OfFile(rig.receiveDir() + QLatin1Char('/') + expected.last()), sha256(files.at(i).bytes));
        }
        // Sorted before comparing with receivedFiles.
        expected.sort();
        QCOMPARE(rig.receivedFiles(), expected);
        // Eight probe calls in all, one per file.
        QCOMPARE(held->flushes.load(), int(files.size()));
    }
};

// QTEST_MAIN supplies main, which creates the application object and runs the class's slots. The
// .moc include is needed because this Q_OBJECT class is declared in a .cpp.
QTEST_MAIN(TestReceive)
#include "tst_receive.moc"
