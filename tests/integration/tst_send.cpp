// Send orchestration against the real receive server on 127.0.0.1 (and a scripted one for the
// answers and requests a real receiver cannot show): states, history on both sides, progress,
// cancellation and the bytes that arrive.

#include "base/platform_errors.h"
#include "mini_http_server.h"
#include "server_rig.h"
#include "transfer/send_service.h"
#include "transfer/transfer_engine.h"
#include "util/security_helper.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUuid>

using namespace tembrix;
using namespace tembrix::test;

namespace {

// Returns a fresh random UUID without braces. It serves as a file id, a session id, and a unique
// prefix for test file paths, so two files with the same name never overwrite each other in the
// temporary folder.
QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Rethrows the stored exception and reports whether it is an E or derives from one; any other type
// gives false. This lets a test check the kind of failure without caring about its message.
template <class E> bool isA(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
}

// Describes the peer as seen from the sender, on the loopback address. The fingerprint is the
// identity the sender expects, and the https flag chooses the scheme, so a test can point at a
// real receiver, a scripted one or a deliberately mismatched one.
Device deviceAt(quint16 port, const QString &fingerprint, bool https = false)
{
    Device d;
    d.ip = QStringLiteral("127.0.0.1");
    d.port = port;
    d.fingerprint = fingerprint;
    d.alias = QStringLiteral("Receiver");
    d.https = https;
    return d;
}

// Converts each literal from UTF-8, so expected names such as "Ünïcødé 写真.png" compare equal to
// what the receiver stored rather than to a Latin-1 reading of the bytes.
QStringList strings(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *s : list)
        out.append(QString::fromUtf8(s));
    return out;
}

// Maps statuses to their names so that a failing QCOMPARE prints readable words instead of enum
// values.
QStringList statusNames(const QList<SendSessionStatus> &list)
{
    QStringList out;
    for (SendSessionStatus s : list)
        out.append(sendSessionStatusName(s));
    return out;
}

// A sender: a container like the receiver's (store, identity, settings), whose server is never
// started. Records every status the send service publishes and every retry pause.
class Sender
{
public:
    // The hooks are installed before any send starts, so the first published status and the first
    // retry pause are both recorded.
    explicit Sender(const StoredSecurityContext &identity)
        : rig(identity)
    {
        rig.settings().setAlias(QStringLiteral("Sender"));
        // Appends only when the status differs from the last one recorded. The many stateChanged
        // signals during an upload therefore collapse into a single "uploading", and the list
        // reads like a sequence such as preparing, uploading, completed.
        QObject::connect(&send(), &SendService::stateChanged, &m_context, [this] {
            const auto &session = send().state().session;
            if (session && (statuses.isEmpty() || statuses.last() != session->status))
                statuses.append(session->status);
        });
        // Replaces the real wait between retries with a coroutine that records the requested pause
        // and returns at once. Retries cost no test time, and the exact schedule can be checked
        // afterwards.
        send().setRetryPause([this](std::chrono::milliseconds pause) -> QCoro::Task<void> {
            pauses.append(int(pause.count()));
            co_return;
        });
    }

    SendService &send() { return rig.c.send(); }
    test::ShownProgress progress() { return rig.sentProgress(); }
    const std::vector<TransferHistoryEntry> &history() { return rig.history().state(); }
    QString fingerprint() { return rig.fingerprint(); }

    // Starts the send, keeps the observing task alive in a local, and spins the event loop until
    // RunningTask reports the end. It returns the captured exception, which is null on success.
    std::exception_ptr sendAndWait(const Device &device, const QList<CrossFile> &files)
    {
        auto running = std::make_shared<RunningTask>();
        auto task = observeTask(send().sendToDevice(device, files), running);
        // The 60 s limit is far above any expected send. qFatal stops the whole run because every
        // later check would otherwise read a session that is still live.
        if (!QTest::qWaitFor([&] { return running->done; }, 60000))
            qFatal("send did not end");
        return running->error;
    }

    // Owns the sender's store, identity and settings. Its server is never started; only its send
    // service and progress are used.
    ServerRig rig;
    // Distinct consecutive session statuses, in the order they were published.
    QList<SendSessionStatus> statuses;
    // Milliseconds of every retry pause the send service asked for.
    QList<int> pauses;

private:
    // Context for the stateChanged connection. It is declared after rig, so it is destroyed first,
    // and the connection is dropped before the send service it listens to goes away.
    QObject m_context;
};

// A receiver that answers a proposal as told and records cancels; uploads get 200.
void script(MiniHttpServer &server, int status, const QByteArray &body)
{
    // Decides by request target. The proposal gets the scripted status and body; every other
    // request, uploads and cancels alike, gets an empty 200.
    server.setHandler([status, body](const MiniRequest &r) -> std::optional<MiniReply> {
        if (r.target == api("prepare-upload"))
            return answer(status, body);
        return answer(200, {});
    });
}

// Builds the acceptance answer {"sessionId": id, "files": {fileId: token}}. A file left out of
// tokens gets no token, which is how a partial admission is scripted.
QByteArray grantBody(const QString &sessionId, const QList<std::pair<QString, QString>> &tokens)
{
    json::Json files = json::Json::object();
    for (const auto &[id, token] : tokens)
        files[json::utf8(id)] = json::utf8(token);
    json::Json body = json::Json::object();
    body["sessionId"] = json::utf8(sessionId);
    body["files"] = files;
    return json::dumpUtf8(body);
}

// Lists the file names of one history entry in stored order, so both sides' records can be
// compared by name.
QStringList historyNames(const TransferHistoryEntry &entry)
{
    QStringList out;
    for (const TransferHistoryFile &f : entry.files)
        out.append(f.fileName);
    return out;
}

} // namespace

// Each test builds its own receiver and sender from identities generated once. Only the temporary
// folder and the three key pairs are shared across tests.
class TestSend : public QObject
{
    Q_OBJECT

    StoredSecurityContext m_sender;
    // Identity of the receiving device; its fingerprint is what the sender expects to see.
    StoredSecurityContext m_receiver;
    // A third identity that belongs to neither side. It is used as a competing sender and as a
    // certificate that does not match.
    StoredSecurityContext m_stranger;
    // Holds every file the tests pick for sending; QTemporaryDir removes it when the test object
    // is destroyed.
    QTemporaryDir m_dir;

    // Writes the bytes under a unique path and describes them with a new id, their byte count and
    // the given MIME type. The CrossFile name stays plain while the path carries the UUID prefix,
    // so the receiver stores the plain name. A failed or short write aborts the run, because sizes
    // would no longer match the bytes.
    CrossFile fileOf(const QString &name, const QByteArray &bytes,
                     const QString &type = QStringLiteral("application/octet-stream"))
    {
        const QString path = m_dir.filePath(newId() + QLatin1Char('-') + name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write a test file");
        CrossFile file;
        file.id = newId();
        file.name = name;
        file.size = bytes.size();
        file.mimeType = type;
        file.path = path;
        return file;
    }

    // A text message to send as a file; the receiver stores it as documents/message.txt.
    CrossFile text(const QString &message) { return CrossFile::text(newId(), message); }

private Q_SLOTS:
    // Runs once before all tests. It generates three independent key pairs so sender, receiver and
    // stranger always have different fingerprints.
    void initTestCase()
    {
        isolate();
        QVERIFY(m_dir.isValid());
        m_sender = security_helper::generate();
        m_receiver = security_helper::generate();
        m_stranger = security_helper::generate();
    }

    // A trusted sender's files and a long text message arrive byte for byte; both sides record
    // the transfer; the progress ends complete.
    void completes_data()
    {
        // Each row runs the whole transfer once, over plain HTTP and over HTTPS.
        QTest::addColumn<bool>("https");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

    void completes()
    {
        QFETCH(bool, https);
        // A real receive server for this row only; it stops when the rig leaves scope at the end
        // of the test.
        ServerRig receiver(m_receiver, https);
        QVERIFY(receiver.start());
        Sender sender(m_sender);
        // Trusting the sender's fingerprint lets the proposal through without anyone accepting it,
        // so the send moves straight from preparing to uploading.
        receiver.preferences().setTrusted(sender.fingerprint(), true);

        // 3 MiB plus 11 bytes, an odd size, so the last piece of the file is shorter than the
        // others.
        const QByteArray big = patternBytes(5, 3 * 1024 * 1024 + 11);
        // 3000 × "é" is 6000 bytes in UTF-8, plus 9 bytes for " and more", which makes 6009. The
        // size check below proves the message is measured in encoded bytes, not characters.
        const QString longText = QString(3000, QChar(0x00e9)) + QStringLiteral(" and more");
        const QList<CrossFile> files{
            fileOf(QStringLiteral("big.bin"), big),
            fileOf(QStringLiteral("empty.txt"), {}, QStringLiteral("text/plain")),
            fileOf(QStringLiteral("Ünïcødé 写真.png"), patternBytes(9, 70000), QStringLiteral("image/png")),
            text(longText),
        };
        QVERIFY(files[3].size > 6000);
        const std::exception_ptr error =
            sender.sendAndWait(deviceAt(receiver.port(), receiver.fingerprint(), https), files);
        QVERIFY2(!error, qPrintable(textOf(error)));

        // No decision step appears because the sender is trusted.
        QCOMPARE(statusNames(sender.statuses), strings({"preparing", "uploading", "completed"}));
        const SendSessionState &session = *sender.send().state().session;
        QCOMPARE(session.progress, 1.0);
        QVERIFY(!session.error);
        // One token per file, the empty file and the message included, so every file is uploaded.
        QCOMPARE(session.fileTokens.size(), 4);
        QVERIFY(!session.sessionId.isEmpty());

        // Files land in folders by kind: text/plain and the message under documents, image/png
        // under photos, and octet-stream under other.
        QCOMPARE(receiver.receivedFiles(),
                 strings({"documents/empty.txt", "documents/message.txt", "other/big.bin", "photos/Ünïcødé 写真.png"}));
        QCOMPARE(sha256OfFile(receiver.receiveDir() + QStringLiteral("/other/big.bin")), sha256(big));
        QCOMPARE(sha256OfFile(receiver.receiveDir() + QStringLiteral("/photos/Ünïcødé 写真.png")),
                 sha256(patternBytes(9, 70000)));
        QCOMPARE(sha256OfFile(receiver.receiveDir() + QStringLiteral("/documents/message.txt")),
                 sha256(longText.toUtf8()));
        // The empty file is listed among the received files above, so size 0 here means it exists
        // with no content.
        QCOMPARE(QFileInfo(receiver.receiveDir() + QStringLiteral("/documents/empty.txt")).size(), 0);

        QCOMPARE(sender.history().size(), size_t(1));
        const TransferHistoryEntry &sent = sender.history().front();
        QCOMPARE(sent.direction, TransferDirection::sent);
        QCOMPARE(sent.outcome, TransferOutcome::completed);
        QCOMPARE(sent.peerFingerprint, std::optional<QString>(receiver.fingerprint()));
        QCOMPARE(historyNames(sent), strings({"big.bin", "empty.txt", "Ünïcødé 写真.png", "message.txt"}));
        // The sender's record keeps the local path each file was read from.
        QCOMPARE(sent.files.front().path, files[0].path);
        QVERIFY(!sent.error);

        // The receiver writes its history after the sender has already finished, so wait for it.
        QVERIFY(QTest::qWaitFor([&] { return !receiver.history().state().empty(); }, kWaitMs));
        const TransferHistoryEntry &received = receiver.history().state().front();
        QCOMPARE(received.direction, TransferDirection::received);
        QCOMPARE(received.outcome, TransferOutcome::completed);
        QCOMPARE(received.peerFingerprint, std::optional<QString>(sender.fingerprint()));
        QCOMPARE(historyNames(received), historyNames(sent));

        const ProgressState &progress = sender.progress().state();
        QVERIFY(!progress.active);
        QCOMPARE(progress.overall, 1.0);
        // 3145739 + 0 + 70000 + 6009 = 3221748 bytes; the empty file adds nothing to the total.
        QCOMPARE(progress.totalBytes, big.size() + 70000 + files[3].size);
        QCOMPARE(progress.transferredBytes, progress.totalBytes);
        // Once the transfer is done, zero seconds are left, not the -1 that means unknown.
        QCOMPARE(progress.secondsLeft, 0.0);
        for (const FileProgressEntry &e : progress.files)
            QVERIFY(e.completed && !e.failed);
    }

    // What the receiver answers to the proposal decides the sentence. A refusal leaves nothing
    // at the receiver to cancel; after a 200 answer it cannot read, this device asks the receiver
    // by its fingerprint to drop what it granted.
    void proposalRefused_data()
    {
        // The HTTP status and the JSON message the scripted receiver gives the proposal.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The exact text expected both in the session error and in the sender's history.
        QTest::addColumn<QString>("sentence");
        // Whether a cancel request must follow the failed proposal.
        QTest::addColumn<bool>("cancelSent");
        // Busy is recognised from 409 alone, as the "body not UTF-8" row shows with the same
        // sentence.
        QTest::newRow("busy") << 409 << messageJson("Busy")
                              << "The other device is busy with another transfer. Try again in a moment." << false;
        // A 403 response can mean three different things, and only the message body tells them
        // apart.
        QTest::newRow("declined") << 403 << messageJson("Declined") << "The receiver declined the transfer." << false;
        QTest::newRow("timed out") << 403 << messageJson("Timed out")
                                   << "The other device did not respond in time. Please try again." << false;
        // A 403 whose message is "Cancelled" gets the broader sentence that covers both a decline
        // and a missed decision.
        QTest::newRow("cancelled") << 403 << messageJson("Cancelled")
                                   << "The receiver declined the transfer or did not respond in time." << false;
        QTest::newRow("server error") << 500 << messageJson("boom")
                                      << "The other device had a problem receiving files. Please try again." << false;
        // The undecodable body still yields the busy sentence, so the status code alone decides
        // here.
        QTest::newRow("busy, body not UTF-8")
            << 409 << QByteArray("\xff\xfe") << "The other device is busy with another transfer. Try again in a moment."
            << false;
        // A 200 whose sessionId is a number cannot be read as a grant. The receiver may still hold
        // a session, so a cancel by fingerprint is expected.
        QTest::newRow("garbage 200") << 200 << QByteArray("{\"sessionId\":7}")
                                     << "Could not send the files. Please try again." << true;
    }

    void proposalRefused()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, sentence);
        QFETCH(bool, cancelSent);
        // A scripted receiver, used because a real one cannot send these answers on request.
        MiniHttpServer server;
        QVERIFY(server.listen());
        script(server, status, body);
        Sender sender(m_sender);
        const QList<CrossFile> files{text(QStringLiteral("hello")), fileOf(QStringLiteral("a.bin"), "abc")};
        // The send fails before any upload, so no uploading status appears below.
        const std::exception_ptr error = sender.sendAndWait(deviceAt(server.port(), QStringLiteral("peer")), files);
        QVERIFY(error);

        QCOMPARE(statusNames(sender.statuses), strings({"preparing", "failed"}));
        QCOMPARE(sender.send().state().session->error, std::optional<QString>(sentence));
        QCOMPARE(sender.history().size(), size_t(1));
        QCOMPARE(sender.history().front().outcome, TransferOutcome::failed);
        QCOMPARE(sender.history().front().error, std::optional<QString>(sentence));

        // The send ended after its cancel was answered: nothing more comes.
        if (cancelSent) {
            // Without a readable session id, the cancel names this device by its percent-encoded
            // fingerprint.
            QCOMPARE(server.requests().size(), 2);
            QCOMPARE(server.requests().at(1).target,
                     api("cancel") + "?fingerprint=" + QUrl::toPercentEncoding(sender.fingerprint()));
        } else {
            // The proposal was the only request; a refusal leaves nothing to cancel.
            QCOMPARE(server.requests().size(), 1);
        }
        const ProgressState &progress = sender.progress().state();
        QVERIFY(!progress.active);
        // Both picked files are shown failed, although neither was uploaded.
        QCOMPARE(progress.files.size(), 2);
        for (const FileProgressEntry &e : progress.files)
            QVERIFY(e.failed);
    }

    // The same refusals from a real receiver, and the faults of reaching one.
    void realReceiverRefuses_data()
    {
        // Selects how the real receiver is made to refuse or how the connection fails.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("declined by its user") << "decline"
                                              << "The receiver declined the transfer.";
        QTest::newRow("no decision in time") << "timeout"
                                             << "The other device did not respond in time. Please try again.";
        QTest::newRow("busy with another sender")
            << "busy"
            << "The other device is busy with another transfer. Try again in a moment.";
        QTest::newRow("nothing listens") << "unreachable"
                                         << "Could not reach the other device. Make sure both devices are on the "
                                            "same Wi‑Fi network.";
        QTest::newRow("certificate of another device")
            << "certificate"
            << "Secure connection failed. Try matching HTTPS settings on both devices.";
    }

    void realReceiverRefuses()
    {
        QFETCH(QString, how);
        QFETCH(QString, sentence);
        // Only the certificate row uses HTTPS, because the mismatch can only show during the TLS
        // handshake.
        const bool https = how == QLatin1String("certificate");
        ServerRig receiver(m_receiver, https);
        if (how == QLatin1String("timeout"))
            receiver.setTiming(std::chrono::milliseconds(300));
        QVERIFY(receiver.start());
        Sender sender(m_sender);
        Device device = deviceAt(receiver.port(), receiver.fingerprint(), https);
        if (how == QLatin1String("unreachable"))
            device.port = freePort();
        if (https)
            device.fingerprint = m_stranger.fingerprint;

        std::unique_ptr<HttpTestClient> other;
        // Another client proposes a transfer first and stays connected for the rest of the test,
        // so the receiver is busy with a different sender when this one arrives.
        if (how == QLatin1String("busy")) {
            other = receiver.connect();
            QVERIFY(other);
            other->send(prepareUpload(proposalBody(
                m_stranger.fingerprint,
                {SentFile{QStringLiteral("x"), QStringLiteral("x.txt"), QStringLiteral("text/plain"), "x"}})));
            // Wait until the receiver holds the competing proposal; otherwise the sender could
            // arrive first and get through.
            QVERIFY(QTest::qWaitFor([&] { return receiver.state().activeSession.has_value(); }, kWaitMs));
        }
        QMetaObject::Connection declining;
        if (how == QLatin1String("decline")) {
            // Declines as soon as the sender's proposal is pending. The call is queued, so the
            // decline runs outside the stateChanged emission that reported the session.
            declining = connect(&receiver.server(), &ServerService::stateChanged, this, [&receiver] {
                const auto &s = receiver.state().activeSession;
                if (s && s->status == ReceiveSessionStatus::pending)
                    QMetaObject::invokeMethod(
                        &receiver.server(), [&receiver, id = s->sessionId] { receiver.server().declineSession(id); },
                        Qt::QueuedConnection);
            });
        }

        const std::exception_ptr error = sender.sendAndWait(device, {text(QStringLiteral("hi"))});
        // Stop declining so that later state changes cannot act on this receiver.
        disconnect(declining);
        QVERIFY(error);
        QCOMPARE(sender.send().state().session->status, SendSessionStatus::failed);
        QCOMPARE(sender.send().state().session->error, std::optional<QString>(sentence));
        QCOMPARE(sender.history().front().error, std::optional<QString>(sentence));
        if (how == QLatin1String("decline")) {
            QCOMPARE(receiver.history().state().front().outcome, TransferOutcome::declined);
        }
        // These failures happen before any request is handled, so the receiver records nothing and
        // holds no session.
        if (how == QLatin1String("certificate") || how == QLatin1String("unreachable")) {
            QVERIFY(receiver.history().state().empty());
            QVERIFY(!receiver.state().activeSession);
        }
    }

    // This device's second send, answered "busy" because its first proposal waits at the
    // receiver, leaves that proposal alone: the receiver's user can still accept it.
    void busyAnswerKeepsTheWaitingProposal()
    {
        ServerRig receiver(m_receiver);
        QVERIFY(receiver.start());
        Sender first(m_sender);
        // Both senders use the same identity, so the receiver sees the same fingerprint twice.
        Sender second(m_sender); // the same device: the window and the command line, say
        const Device device = deviceAt(receiver.port(), receiver.fingerprint());
        auto running = std::make_shared<RunningTask>();
        // The first send is observed but not awaited; it must keep waiting for a decision.
        auto task = observeTask(first.send().sendToDevice(device, {text(QStringLiteral("first"))}), running);
        QVERIFY(QTest::qWaitFor([&] { return receiver.state().activeSession.has_value(); }, kWaitMs));
        // Remember which proposal is waiting, so it can be checked and accepted later.
        const QString waiting = receiver.state().activeSession->sessionId;

        const std::exception_ptr error = second.sendAndWait(device, {text(QStringLiteral("second"))});
        // The busy answer is an HTTP response, not a transport fault.
        QVERIFY(isA<HttpException>(error));
        QCOMPARE(second.send().state().session->error,
                 std::optional<QString>(
                     QStringLiteral("The other device is busy with another transfer. Try again in a moment.")));
        // The receiver still holds the first proposal, pending and unchanged.
        QVERIFY(receiver.state().activeSession);
        QCOMPARE(receiver.state().activeSession->sessionId, waiting);
        QCOMPARE(receiver.state().activeSession->status, ReceiveSessionStatus::pending);
        // The first send is still waiting for the decision.
        QVERIFY(!running->done);

        // Accepting now lets the first send complete normally.
        receiver.server().acceptSession(waiting);
        QVERIFY(QTest::qWaitFor([&] { return running->done; }, kWaitMs));
        QVERIFY2(!running->error, qPrintable(textOf(running->error)));
        QCOMPARE(first.send().state().session->status, SendSessionStatus::completed);
    }

    // A receiver that takes the proposal and never answers: the send gives up after the decision
    // time-out with the plain sentence, and, no answer having come, asks the receiver to drop
    // the proposal.
    void noDecisionEver()
    {
        // Accepts connections and never writes a byte, which the scripted server cannot imitate
        // because it always reads the request.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        std::vector<QTcpSocket *> held;
        // The accepted sockets are kept open so the sender sees neither an answer nor a closed
        // connection.
        connect(&silent, &QTcpServer::newConnection, &silent, [&] { held.push_back(silent.nextPendingConnection()); });
        Sender sender(m_sender);
        // A 300 ms decision wait in place of the usual one keeps the test short.
        sender.send().transferClient().setDecisionTimeout(std::chrono::milliseconds(300));
        auto running = std::make_shared<RunningTask>();
        auto task = observeTask(sender.send().sendToDevice(deviceAt(silent.serverPort(), QStringLiteral("peer")),
                                                       {text(QStringLiteral("anyone there?"))}),
                            running);
        QVERIFY(QTest::qWaitFor([&] { return running->done; }, kWaitMs));
        // A timeout is a transport failure, unlike the HTTP refusals above.
        QVERIFY2(isA<HttpTransportException>(running->error), qPrintable(textOf(running->error)));
        QCOMPARE(statusNames(sender.statuses), strings({"preparing", "failed"}));
        QCOMPARE(
            sender.send().state().session->error,
            std::optional<QString>(QStringLiteral("The other device took too long to respond. Please try again.")));
        QCOMPARE(held.size(), size_t(2)); // the proposal, then the cancel
        // Nothing stays marked as sending after the timeout and the cancel.
        QVERIFY(!sender.send().isSending());
    }

    // After the last byte, the receiver stores the file before it answers; on slow storage that
    // takes longer than the stall limit, and the send must not fail meanwhile. The wait has a
    // limit of its own.
    void receiverFinishesSlowly_data()
    {
        // Delay between receiving the whole upload and answering it; -1 means no answer at all.
        QTest::addColumn<int>("answerAfterMs"); // -1: never
        // How long the sender waits for that answer after its last byte.
        QTest::addColumn<int>("finishLimitMs");
        QTest::addColumn<bool>("succeeds");
        // 2500 ms is past the 1000 ms stall limit set below but well within the 60 s finishing
        // limit, so the send must succeed.
        QTest::newRow("answer after the stall limit") << 2500 << 60000 << true;
        // With no answer, the 600 ms finishing limit must end the send.
        QTest::newRow("no answer within the finishing limit") << -1 << 600 << false;
    }

    void receiverFinishesSlowly()
    {
        QFETCH(int, answerAfterMs);
        QFETCH(int, finishLimitMs);
        QFETCH(bool, succeeds);
        MiniHttpServer server;
        QVERIFY(server.listen());
        Sender sender(m_sender);
        // A quiet second after the last byte would trip this limit if it applied while finishing.
        sender.send().transferClient().setStallTimeout(std::chrono::milliseconds(1000));
        sender.send().transferClient().setFinishTimeout(std::chrono::milliseconds(finishLimitMs));
        const QString sessionId = newId();
        // 4 MiB, enough to stream for a while before the finishing phase starts.
        const CrossFile big = fileOf(QStringLiteral("big.bin"), patternBytes(6, 4 * 1024 * 1024));
        const QByteArray grant = grantBody(sessionId, {{big.id, QStringLiteral("t")}});
        // The whole body is read before the handler runs; its answer comes later, or never.
        server.setHandler([&server, grant, answerAfterMs](const MiniRequest &r) -> std::optional<MiniReply> {
            if (r.target == api("prepare-upload"))
                return answer(200, grant);
            if (!r.target.startsWith(api("upload")))
                return answer(200, {});
            if (answerAfterMs >= 0)
                QTimer::singleShot(answerAfterMs, &server, [&server, id = r.id] { server.reply(id, answer(200, {})); });
            // No reply now: the upload stays open without an answer.
            return std::nullopt;
        });
        bool finishingShown = false;
        // Records whether the session ever showed its finishing phase between the last byte and
        // the answer.
        connect(&sender.send(), &SendService::stateChanged, this, [&] {
            const auto &session = sender.send().state().session;
            finishingShown = finishingShown || (session && session->finishing);
        });

        const std::exception_ptr error = sender.sendAndWait(deviceAt(server.port(), QStringLiteral("peer")), {big});
        // Drop the watcher before the captured locals go out of scope.
        disconnect(&sender.send(), nullptr, this, nullptr);
        QVERIFY(finishingShown);
        // The finishing flag is cleared whether the send succeeds or fails.
        QVERIFY(!sender.send().state().session->finishing);
        // No retries: a slow finish is not treated as a failed attempt.
        QVERIFY(sender.pauses.isEmpty());
        if (succeeds) {
            QVERIFY2(!error, qPrintable(textOf(error)));
            QCOMPARE(statusNames(sender.statuses), strings({"preparing", "uploading", "completed"}));
            QVERIFY(sender.progress().state().file(big.id)->completed);
            QCOMPARE(server.requests().size(), 2); // the proposal and the one upload
        } else {
            QVERIFY2(isA<HttpTransportException>(error), qPrintable(textOf(error)));
            QCOMPARE(statusNames(sender.statuses), strings({"preparing", "uploading", "failed"}));
            // The grant supplied a session id, so the cancel names the session instead of the
            // fingerprint.
            QCOMPARE(server.requests().last().target, api("cancel") + "?sessionId=" + sessionId.toUtf8());
        }
    }

    // One file the receiver cannot store: every attempt fails, the others arrive, then the send fails
    // with that file's error and the receiver is told to drop the session by its id.
    void oneFileFailsEveryAttempt()
    {
        ServerRig receiver(m_receiver);
        QVERIFY(receiver.start());
        Sender sender(m_sender);
        receiver.preferences().setTrusted(sender.fingerprint(), true);
        // A file where the documents folder belongs: every save of a document fails.
        QVERIFY(QDir().mkpath(receiver.receiveDir()));
        // An empty plain file named documents occupies the folder path, so nothing can be saved
        // beneath it.
        QFile blocker(receiver.receiveDir() + QStringLiteral("/documents"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        const QList<CrossFile> files{
            fileOf(QStringLiteral("photo.png"), patternBytes(1, 300000), QStringLiteral("image/png")),
            fileOf(QStringLiteral("report.pdf"), patternBytes(2, 1000), QStringLiteral("application/pdf")),
            fileOf(QStringLiteral("song.mp3"), patternBytes(3, 500000), QStringLiteral("audio/mpeg")),
        };
        const std::exception_ptr error = sender.sendAndWait(deviceAt(receiver.port(), receiver.fingerprint()), files);
        // Each failed save comes back to the sender as an HTTP 500 answer.
        QVERIFY(isA<HttpException>(error));
        QVERIFY2(textOf(error).startsWith(QStringLiteral("HttpException: Upload failed (500): ")),
                 qPrintable(textOf(error)));
        // Five recorded pauses mean the document was tried six times before the send gave up.
        QCOMPARE(sender.pauses, (QList<int>{250, 500, 1000, 2000, 3000}));
        QCOMPARE(statusNames(sender.statuses), strings({"preparing", "uploading", "failed"}));
        QCOMPARE(sender.send().state().session->error,
                 std::optional<QString>(
                     QStringLiteral("Could not finish sending the file. Check your connection and try again.")));

        const ProgressState &progress = sender.progress().state();
        // The photo and the song are saved while the PDF keeps failing.
        QVERIFY(progress.file(files[0].id)->completed);
        QVERIFY(progress.file(files[1].id)->failed);
        QVERIFY(progress.file(files[2].id)->completed);
        // "documents" here is the blocking file itself, not a folder.
        QCOMPARE(receiver.receivedFiles(), strings({"audio/song.mp3", "documents", "photos/photo.png"}));

        QCOMPARE(sender.history().front().outcome, TransferOutcome::failed);
        QVERIFY(QTest::qWaitFor([&] { return !receiver.history().state().empty(); }, kWaitMs));
        // The receiver ends as cancelled because the sender told it to drop the session.
        QCOMPARE(receiver.history().state().front().outcome, TransferOutcome::cancelled);
        QVERIFY(!receiver.state().activeSession);
    }

    // Files without a token are shown failed and do not fail the send.
    void partialAdmission()
    {
        MiniHttpServer server;
        QVERIFY(server.listen());
        Sender sender(m_sender);
        const QList<CrossFile> files{text(QStringLiteral("one")), text(QStringLiteral("two")),
                                     fileOf(QStringLiteral("three.bin"), "333")};
        // Tokens are granted only for the first and third files, so the second is never uploaded.
        script(server, 200,
               grantBody(newId(), {{files[0].id, QStringLiteral("t0")}, {files[2].id, QStringLiteral("t2")}}));
        const std::exception_ptr error = sender.sendAndWait(deviceAt(server.port(), QStringLiteral("peer")), files);
        QVERIFY2(!error, qPrintable(textOf(error)));
        QCOMPARE(sender.send().state().session->status, SendSessionStatus::completed);
        QCOMPARE(sender.send().state().session->progress, 1.0);
        const ProgressState &progress = sender.progress().state();
        QVERIFY(progress.file(files[0].id)->completed);
        QVERIFY(progress.file(files[1].id)->failed);
        QVERIFY(!progress.file(files[1].id)->completed);
        QVERIFY(progress.file(files[2].id)->completed);
        QStringList uploads;
        for (const MiniRequest &r : server.requests()) {
            if (r.target.startsWith(api("upload")))
                uploads.append(QString::fromLatin1(r.target.mid(r.target.indexOf("token="))));
        }
        // Sorted because uploads may go out in any order.
        uploads.sort();
        QCOMPARE(uploads, strings({"token=t0", "token=t2"}));
        QCOMPARE(sender.history().front().outcome, TransferOutcome::completed);

        // Leaving the page after a completed send asks the receiver nothing.
        const qsizetype requests = server.requests().size();
        awaitTask(sender.send().dismissTransfer(deviceAt(server.port(), QStringLiteral("peer"))));
        QVERIFY(!sender.send().state().session);
        // Dismissing clears both the session and the progress shown.
        QCOMPARE(sender.progress().state(), ProgressState());
        // Gives any stray request time to arrive before counting again.
        QTest::qWait(50);
        QCOMPARE(server.requests().size(), requests);
    }

    // Cancelled while the receiver's user decides: the receiver drops the proposal, the send
    // ends cancelled (recorded once), nothing is left on show.
    void cancelWhilePreparing()
    {
        ServerRig receiver(m_receiver);
        QVERIFY(receiver.start());
        Sender sender(m_sender);
        auto running = std::make_shared<RunningTask>();
        auto task = observeTask(sender.send().sendToDevice(deviceAt(receiver.port(), receiver.fingerprint()),
                                                       {text(QStringLiteral("wait for me"))}),
                            running);
        // Cancel only once the receiver holds the proposal, so there is something to drop there.
        QVERIFY(QTest::qWaitFor([&] { return receiver.state().activeSession.has_value(); }, kWaitMs));
        awaitTask(sender.send().cancelActiveTransfer());
        QVERIFY(QTest::qWaitFor([&] { return running->done; }, kWaitMs));
        // A user's cancel ends the send without an error.
        QVERIFY2(!running->error, qPrintable(textOf(running->error)));
        QCOMPARE(sender.send().state().session->status, SendSessionStatus::cancelled);
        QCOMPARE(sender.statuses.last(), SendSessionStatus::cancelled);
        QCOMPARE(sender.history().size(), size_t(1));
        QCOMPARE(sender.history().front().outcome, TransferOutcome::cancelled);
        // Nothing of the cancelled send is left on show.
        QCOMPARE(sender.progress().state(), ProgressState());
        // The receiver drops the proposal asynchronously, so wait for it.
        QVERIFY(QTest::qWaitFor([&] { return !receiver.state().activeSession; }, kWaitMs));
        QCOMPARE(receiver.history().state().front().outcome, TransferOutcome::cancelled);
        QVERIFY(!sender.send().isSending());
    }

    // A receiver that took the proposal and never answers anything, the cancel included: the
    // send still ends cancelled, within the cancel's own time-out.
    void cancelWhileReceiverIsSilent()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        std::vector<QTcpSocket *> held;
        connect(&silent, &QTcpServer::newConnection, &silent, [&] { held.push_back(silent.nextPendingConnection()); });
        Sender sender(m_sender);
        auto running = std::make_shared<RunningTask>();
        auto task = observeTask(sender.send().sendToDevice(deviceAt(silent.serverPort(), QStringLiteral("peer")),
                                                       {text(QStringLiteral("anyone there?"))}),
                            running);
        // Wait until the proposal's connection is open at the silent server.
        QVERIFY(QTest::qWaitFor([&] { return !held.empty(); }, kWaitMs));
        awaitTask(sender.send().cancelActiveTransfer());
        // The status is already cancelled when the cancel returns, before the send task itself
        // ends.
        QCOMPARE(sender.send().state().session->status, SendSessionStatus::cancelled);
        QVERIFY(QTest::qWaitFor([&] { return running->done; }, kWaitMs));
        QVERIFY2(!running->error, qPrintable(textOf(running->error)));
        QVERIFY(!sender.send().isSending());
    }

    // A receiver that stops taking an upload midway (gone for good, or wedged): the send ends
    // failed instead of showing progress forever, the stalled file is not tried again, and the
    // receiver is told to drop the session.
    void receiverGoesSilentMidUpload()
    {
        MiniHttpServer server;
        // Upload requests are taken and then left silent, while the proposal and the cancel are
        // still answered.
        server.setGoSilent([](const MiniRequest &r) { return r.target.startsWith(api("upload")); });
        QVERIFY(server.listen());
        Sender sender(m_sender);
        // 300 ms without progress ends the upload.
        sender.send().transferClient().setStallTimeout(std::chrono::milliseconds(300));
        const QString sessionId = newId();
        // 32 MiB, so the upload is still streaming when the receiver stops taking it.
        const CrossFile big = fileOf(QStringLiteral("big.bin"), patternBytes(0, 32 * 1024 * 1024));
        script(server, 200, grantBody(sessionId, {{big.id, QStringLiteral("t")}}));

        auto running = std::make_shared<RunningTask>();
        auto task =
            observeTask(sender.send().sendToDevice(deviceAt(server.port(), QStringLiteral("peer")), {big}), running);
        QVERIFY(QTest::qWaitFor([&] { return running->done; }, kWaitMs));
        QVERIFY2(isA<HttpTransportException>(running->error), qPrintable(textOf(running->error)));
        // A stalled upload is not retried.
        QVERIFY(sender.pauses.isEmpty());
        QCOMPARE(server.startedRequests(), 3); // the proposal, one upload, the cancel
        QCOMPARE(statusNames(sender.statuses), strings({"preparing", "uploading", "failed"}));
        QCOMPARE(
            sender.send().state().session->error,
            std::optional<QString>(QStringLiteral("The other device took too long to respond. Please try again.")));
        // The stalled file is not marked complete.
        QVERIFY(!sender.progress().state().file(big.id)->completed);
        QCOMPARE(sender.history().front().outcome, TransferOutcome::failed);
        // The session is cancelled by the id granted in the proposal answer.
        QCOMPARE(server.requests().last().target, api("cancel") + "?sessionId=" + sessionId.toUtf8());
        QVERIFY(!sender.send().isSending());
    }

    // Cancelled while a large file streams: the upload stops, the receiver drops the session and
    // never has the whole file.
    void cancelWhileUploading()
    {
        ServerRig receiver(m_receiver);
        QVERIFY(receiver.start());
        Sender sender(m_sender);
        receiver.preferences().setTrusted(sender.fingerprint(), true);
        // 64 MiB gives plenty of time to cancel while the upload is still streaming.
        const qint64 size = 64 * 1024 * 1024;
        const CrossFile big = fileOf(QStringLiteral("huge.bin"), patternBytes(0, size));
        // Held outside the lambda so the cancel coroutine lives on after the handler returns.
        QCoro::Task<void> cancelling;
        bool cancelStarted = false;
        // Cancels exactly once, at the first sign that bytes have gone out.
        connect(&sender.rig.c.transfers(), &TransferEngine::outgoingChanged, this, [&] {
            if (!cancelStarted && sender.progress().state().transferredBytes > 0) {
                cancelStarted = true;
                cancelling = sender.send().cancelActiveTransfer();
            }
        });
        const std::exception_ptr error = sender.sendAndWait(deviceAt(receiver.port(), receiver.fingerprint()), {big});
        disconnect(&sender.rig.c.transfers(), nullptr, this, nullptr);
        // A cancel by this device's user is not an error.
        QVERIFY2(!error, qPrintable(textOf(error)));
        QVERIFY(cancelStarted);
        QCOMPARE(sender.send().state().session->status, SendSessionStatus::cancelled);
        QCOMPARE(sender.history().size(), size_t(1));
        QCOMPARE(sender.history().front().outcome, TransferOutcome::cancelled);
        QVERIFY(QTest::qWaitFor([&] { return !receiver.state().activeSession; }, kWaitMs));
        QCOMPARE(receiver.history().state().front().outcome, TransferOutcome::cancelled);
        const QString saved = receiver.receiveDir() + QStringLiteral("/other/huge.bin");
        // The file is either absent or shorter than the full 64 MiB.
        QVERIFY(!QFileInfo::exists(saved) || QFileInfo(saved).size() < size);
    }

    // The receiver's user ends the transfer while a large file streams: the send ends cancelled,
    // not failed, and is not tried again.
    void receiverCancelsWhileUploading()
    {
        ServerRig receiver(m_receiver);
        QVERIFY(receiver.start());
        Sender sender(m_sender);
        receiver.preferences().setTrusted(sender.fingerprint(), true);
        const CrossFile big = fileOf(QStringLiteral("huge.bin"), patternBytes(0, 64 * 1024 * 1024));
        bool cancelled = false;
        connect(&sender.rig.c.transfers(), &TransferEngine::outgoingChanged, this, [&] {
            const auto &session = receiver.state().activeSession;
            // Cancels once, when bytes are flowing and the receiver has a session to end.
            if (!cancelled && session && sender.progress().state().transferredBytes > 0) {
                cancelled = true;
                // Queued, so the receiver's cancel runs outside the sender's progress signal.
                QMetaObject::invokeMethod(
                    &receiver.server(),
                    [&receiver, id = session->sessionId] { receiver.server().routes().cancelIncoming(id); },
                    Qt::QueuedConnection);
            }
        });
        const std::exception_ptr error = sender.sendAndWait(deviceAt(receiver.port(), receiver.fingerprint()), {big});
        disconnect(&sender.rig.c.transfers(), nullptr, this, nullptr);
        QVERIFY(cancelled);
        // A cancel from the receiver also ends without an error.
        QVERIFY2(!error, qPrintable(textOf(error)));
        QCOMPARE(sender.send().state().session->status, SendSessionStatus::cancelled);
        QCOMPARE(sender.history().front().outcome, TransferOutcome::cancelled);
        // No retry after the receiver ended the session.
        QVERIFY(sender.pauses.isEmpty());
    }

    // A picked file that went away or changed before its turn: that file fails with a file error,
    // the others arrive, and nothing of another length is stored as the changed file.
    void fileChangedBeforeUpload_data()
    {
        // true removes the file; false truncates it to 1000 of its 400000 bytes.
        QTest::addColumn<bool>("deleted");
        QTest::newRow("deleted") << true;
        QTest::newRow("shrunk") << false;
    }

    void fileChangedBeforeUpload()
    {
        QFETCH(bool, deleted);
        ServerRig receiver(m_receiver);
        QVERIFY(receiver.start());
        Sender sender(m_sender);
        receiver.preferences().setTrusted(sender.fingerprint(), true);
        const QList<CrossFile> files{fileOf(QStringLiteral("kept.bin"), patternBytes(4, 5000)),
                                     fileOf(QStringLiteral("victim.bin"), patternBytes(5, 400000))};
        // files[1].path is set by fileOf, so it can be dereferenced here.
        QFile victim(*files[1].path);
        // The CrossFile still records the old size of 400000 bytes.
        QVERIFY(deleted ? victim.remove() : victim.resize(1000));

        const std::exception_ptr error = sender.sendAndWait(deviceAt(receiver.port(), receiver.fingerprint()), files);
        // The failure is a file-system error that names the file, not a network error.
        QVERIFY(isA<FileSystemError>(error));
        QVERIFY2(textOf(error).contains(QStringLiteral("victim.bin")), qPrintable(textOf(error)));
        QCOMPARE(sender.send().state().session->error,
                 std::optional<QString>(QStringLiteral("One of the selected files could not be read.")));
        QVERIFY(sender.progress().state().file(files[1].id)->failed);
        // Only the untouched file arrives; nothing is stored for the changed one.
        QCOMPARE(receiver.receivedFiles(), strings({"other/kept.bin"}));
        // The receiver ends its session once the send fails.
        QVERIFY(QTest::qWaitFor([&] { return !receiver.state().activeSession; }, kWaitMs));
    }

    // One send at a time: a second one is refused and changes nothing; an empty one does nothing.
    void oneSendAtATime()
    {
        ServerRig receiver(m_receiver);
        QVERIFY(receiver.start());
        Sender sender(m_sender);
        // Counts every published state change.
        QSignalSpy changed(&sender.send(), &SendService::stateChanged);
        // An empty file list changes nothing and records nothing.
        awaitTask(sender.send().sendToDevice(deviceAt(receiver.port(), receiver.fingerprint()), {}));
        QCOMPARE(changed.count(), 0);
        QVERIFY(sender.history().empty());

        const Device device = deviceAt(receiver.port(), receiver.fingerprint());
        auto running = std::make_shared<RunningTask>();
        auto task = observeTask(sender.send().sendToDevice(device, {text(QStringLiteral("first"))}), running);
        // The first send is waiting at the receiver when the second one is tried.
        QVERIFY(QTest::qWaitFor([&] { return receiver.state().activeSession.has_value(); }, kWaitMs));
        const SendState before = sender.send().state();
        const ProgressState progressBefore = sender.progress().state();
        // The second send throws at once, without touching the running one.
        QVERIFY_THROWS_EXCEPTION(SendInProgressError,
                                 awaitTask(sender.send().sendToDevice(device, {text(QStringLiteral("second"))})));
        // State and progress are exactly as they were before the refused attempt.
        QCOMPARE(sender.send().state(), before);
        QCOMPARE(sender.progress().state(), progressBefore);

        // Leaving the page while the proposal waits cancels it at the receiver.
        awaitTask(sender.send().dismissTransfer(device));
        QVERIFY(!sender.send().state().session);
        QVERIFY(QTest::qWaitFor([&] { return running->done; }, kWaitMs));
        QVERIFY(!running->error);
        QCOMPARE(sender.history().size(), size_t(1));
        QCOMPARE(sender.history().front().outcome, TransferOutcome::cancelled);
        QVERIFY(!sender.send().state().session);
        QVERIFY(QTest::qWaitFor([&] { return !receiver.state().activeSession; }, kWaitMs));
    }

    // Speed over the last few seconds and the time left, from the progress model's own clock.
    void speedAndTimeLeft()
    {
        // Runs on its own, without a network or a server.
        ProgressService progress;
        auto now = std::chrono::steady_clock::time_point{};
        // The injected clock returns `now`, so time moves only when the test advances it.
        progress.setClock([&now] { return now; });
        // File a is 1,000,000 bytes and file b is 10,000,000 bytes, for 11,000,000 in total.
        progress.startSession({{QStringLiteral("a"), QStringLiteral("a"), 1000000, QStringLiteral("x")},
                               {QStringLiteral("b"), QStringLiteral("b"), 10000000, QStringLiteral("x")}});
        QCOMPARE(progress.state().totalBytes, 11000000);
        // -1 means the time left is unknown before any bytes have moved.
        QCOMPARE(progress.state().secondsLeft, -1.0);

        // A long wait for the decision is no transfer time.
        now += std::chrono::seconds(60);
        // The first update after the wait marks the start of actual transfer.
        progress.updateFile(QStringLiteral("a"), 0.0);
        for (int step = 1; step <= 10; ++step) {
            now += std::chrono::milliseconds(250);
            // 100,000 bytes every 250 ms is 400,000 B/s, and the 10,000,000 bytes left take 25 s.
            progress.updateFile(QStringLiteral("a"), step / 10.0); // 400 kB/s
        }
        QCOMPARE(progress.state().transferredBytes, 1000000);
        QCOMPARE(qRound(progress.state().bytesPerSecond), 400000);
        QCOMPARE(qRound(progress.state().secondsLeft), 25);

        progress.completeFile(QStringLiteral("a"));
        // Four times faster now: the window follows within a few seconds.
        for (int step = 1; step <= 16; ++step) {
            now += std::chrono::milliseconds(250);
            // 16 steps of 100,000 bytes each keep the rate at 400 kB/s, leaving b at 1,600,000
            // bytes.
            progress.updateFile(QStringLiteral("b"), step * 100000 / 10000000.0);
        }
        // Dividing by 1000 before rounding absorbs small numeric drift.
        QCOMPARE(qRound(progress.state().bytesPerSecond / 1000), 400);
        for (int step = 1; step <= 12; ++step) {
            now += std::chrono::milliseconds(250);
            // 400,000 bytes per 250 ms is 1.6 MB/s, and three seconds of it must lift the rate
            // above 1.5 MB/s.
            progress.updateFile(QStringLiteral("b"), (1600000 + step * 400000) / 10000000.0);
        }
        QVERIFY2(progress.state().bytesPerSecond > 1500000,
                 qPrintable(QString::number(progress.state().bytesPerSecond)));

        // A stall shows as a falling speed.
        const double before = progress.state().bytesPerSecond;
        now += std::chrono::seconds(5);
        // A repeated progress value after 5 s means no bytes moved in that time.
        progress.updateFile(QStringLiteral("b"), progress.state().file(QStringLiteral("b"))->progress);
        QVERIFY(progress.state().bytesPerSecond < before / 2);

        // File b stands at 6,400,000 bytes, yet a successful finalize reports all 11,000,000 as
        // transferred.
        progress.finalizeSession(true);
        QCOMPARE(progress.state().secondsLeft, 0.0);
        QCOMPARE(progress.state().transferredBytes, 11000000);
        // Clearing brings the state back to its default value.
        progress.clear();
        QCOMPARE(progress.state(), ProgressState());
    }
};

// Runs the tests with a QCoreApplication, since no window is needed.
QTEST_GUILESS_MAIN(TestSend)
#include "tst_send.moc"
