// The sending side of the protocol against a scripted server (exact bytes on the wire, answers
// the real receiver never gives) and against the real receive server.

#include "base/platform_errors.h"
#include "mini_http_server.h"
#include "network/transfer_client.h"
#include "server_rig.h"
#include "util/security_helper.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tembrix;
using namespace tembrix::test;

namespace {

// Each call yields a fresh random UUID in text form without braces. It serves as file id and
// session id, so no two files or rows of a run share one.
QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A task the test does not co_await itself, and how it ended.
template <class T> struct Running
{
    // Set only once observe has stored either the value or the exception; the tests poll this flag
    // with qWaitFor while the event loop runs.
    bool done = false;
    // Holds the task's result on success and stays empty when the task threw.
    std::optional<T> value;
    // Holds the exception the awaited task threw; it stays null on success, so after done exactly
    // one of value and error is set.
    std::exception_ptr error;
};

// Lets a test start a task without co_awaiting it, keep spinning the event loop (for example to
// abort mid-way), and inspect the outcome later through the shared Running. The tests hold the
// returned task in a local named task for the whole wait.
template <class T> QCoro::Task<void> observe(QCoro::Task<T> task, std::shared_ptr<Running<T>> out)
{
    // The catch-all keeps every exception type inside the coroutine, so failsWith can later check
    // the exact type instead of the test dying on an escaped exception.
    try {
        out->value = co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
    // Written last, after value or error, so a poll that sees done already finds the outcome in
    // place.
    out->done = true;
}

// Rethrows the stored exception and reports whether it is an E or derives from one; any other type
// gives false. On a match, text receives the errorText form so the test can check the message.
template <class E> bool failsWith(const std::exception_ptr &error, QString *text = nullptr)
{
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        if (text)
            *text = errorText(e);
        return true;
    } catch (...) {
        return false;
    }
}

// The size is the caller's figure and is not read from disk. changedFile relies on this: after the
// file is altered, the declared size no longer matches what is on disk.
CrossFile fileAt(const QString &path, const QString &name, qint64 size)
{
    CrossFile f;
    f.id = newId();
    f.name = name;
    f.size = size;
    f.mimeType = QStringLiteral("application/octet-stream");
    f.path = path;
    return f;
}

// Content comes from bytes alone and size is their length. For example, inMemory("x") describes a
// one-byte file named blob.bin.
CrossFile inMemory(const QByteArray &bytes, const QString &name = QStringLiteral("blob.bin"))
{
    CrossFile f = fileAt(QString(), name, bytes.size());
    // fileAt stored an empty QString, which leaves the optional path engaged. Resetting it makes
    // the file truly pathless, so the client must use the bytes.
    f.path.reset();
    f.bytes = bytes;
    return f;
}

// Returns the path only when every byte was written, otherwise an empty string, which the callers
// pass on as the file's path.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

// A loopback peer. The fingerprint is what an HTTPS connection pins the certificate against; the
// plain-HTTP tests pass an empty one.
Device deviceAt(quint16 port, const QString &fingerprint, bool https = false)
{
    Device d;
    d.ip = QStringLiteral("127.0.0.1");
    d.port = port;
    d.fingerprint = fingerprint;
    d.alias = QStringLiteral("Peer");
    d.https = https;
    return d;
}

// The sender's registration payload, built from a minimal settings state.
// proposalAndUploadOnTheWire calls it both to send and to build the expected JSON, so the two
// sides match.
RegisterDto infoFor(const QString &fingerprint)
{
    SettingsState settings;
    settings.alias = QStringLiteral("Sender");
    settings.fingerprint = fingerprint;
    return buildLocalRegisterDto(settings, std::nullopt, DeviceType::desktop);
}

// Builds a receiver's acceptance: {"sessionId": ..., "files": {fileId: token, ...}}, with one
// token per granted file.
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

// A listening socket whose accept queue is already full: the kernel drops every further
// connection attempt unanswered, as it happens with a peer that is gone.
class BlackHole
{
public:
    // Raw POSIX calls are used because listen(fd, 0) gives a backlog that one pending connection
    // fills.
    BlackHole()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // If any step fails, the constructor returns early with m_ready false, and the tests stop
        // at QVERIFY(isReady()).
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
            ::listen(m_fd, 0) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        // sin_port was 0, so the kernel chose the port; getsockname read it back into address.
        m_port = ntohs(address.sin_port);
        // The one connection a backlog of 0 lets in fills the queue.
        m_filler.connectToHost(QHostAddress::LocalHost, m_port);
        // Ready only if the filler connected within kWaitMs, meaning the queue is now occupied.
        m_ready = m_filler.waitForConnected(kWaitMs);
    }
    // The filler is aborted before the listening socket is closed; the fd is closed only if
    // socket() succeeded.
    ~BlackHole()
    {
        m_filler.abort();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Copying is deleted because two copies would close the same descriptor twice.
    BlackHole(const BlackHole &) = delete;
    BlackHole &operator=(const BlackHole &) = delete;

    bool isReady() const { return m_ready; }
    quint16 port() const { return m_port; }

private:
    // -1 marks that no socket exists, so the destructor skips close().
    int m_fd = -1;
    quint16 m_port = 0;
    bool m_ready = false;
    QTcpSocket m_filler;
};

// Wraps the void cancelSession into a Task<bool> so it fits Running<T>, whose value is an
// optional. true comes back only when the cancel did not throw.
QCoro::Task<bool> cancelled(TransferClient &client, Device device)
{
    co_await client.cancelSession(std::move(device), QStringLiteral("s"), std::nullopt);
    co_return true;
}

// Matches an upload request with any query string. Because a dropped upload leaves no entry in
// requests(), the tests use the absence of a match to show that no upload body arrived in full.
bool isUpload(const MiniRequest &r)
{
    return r.target.startsWith(api("upload"));
}

} // namespace

// Three identities are generated once for all tests. m_sender is the client's own, and m_dir holds
// the files read from disk.
class TestTransferClient : public QObject
{
    Q_OBJECT

    StoredSecurityContext m_sender;
    // The identity of the real receive server that ServerRig starts.
    StoredSecurityContext m_receiver;
    // A valid identity that no server here uses; its fingerprint serves as a wrong pin in the
    // mismatch case.
    StoredSecurityContext m_stranger;
    QTemporaryDir m_dir;

    // The identity is copied into the provider, so the client keeps no reference to the test
    // object. With withIdentity false the provider returns nullopt, which reaches the
    // HTTPS-without-identity path.
    TransferClient client(bool withIdentity = true)
    {
        const StoredSecurityContext identity = m_sender;
        return TransferClient([identity, withIdentity]() -> std::optional<StoredSecurityContext> {
            if (!withIdentity)
                return std::nullopt;
            return identity;
        });
    }

    // A scripted receiver that grants every proposed file a token "t-<id>" and takes every upload.
    void grantAll(MiniHttpServer &server, const QString &sessionId)
    {
        // prepare-upload answers with one token per proposed id, e.g. id "abc" gets "t-abc", which
        // the upload target check expects. Every other request, uploads included, gets an empty
        // 200.
        server.setHandler([sessionId](const MiniRequest &r) -> std::optional<MiniReply> {
            if (r.target == api("prepare-upload")) {
                QList<std::pair<QString, QString>> tokens;
                const json::Json body = json::parse(r.body);
                for (const auto &[id, file] : body.at("files").items())
                    tokens.append({json::text(id), QStringLiteral("t-") + json::text(id)});
                return answer(200, grantBody(sessionId, tokens));
            }
            return answer(200, {});
        });
    }

    // Proposes over plain HTTP with no pinned fingerprint and waits for the session synchronously.
    std::unique_ptr<UploadSession> open(TransferClient &c, MiniHttpServer &server, const QList<CrossFile> &files)
    {
        return awaitTask(c.openUploadSession(files, infoFor(m_sender.fingerprint), deviceAt(server.port(), {})));
    }

private Q_SLOTS:
    // isolate() runs before anything else touches the environment; generating the identities here
    // keeps that cost out of each test.
    void initTestCase()
    {
        isolate();
        QVERIFY(m_dir.isValid());
        m_sender = security_helper::generate();
        m_receiver = security_helper::generate();
        m_stranger = security_helper::generate();
    }

    // The proposal's exact body and the upload's exact request, for a text message of five
    // characters and seven bytes.
    void proposalAndUploadOnTheWire()
    {
        MiniHttpServer server;
        QVERIFY(server.listen());
        const QString sessionId = newId();
        grantAll(server, sessionId);
        auto c = client();
        // "héllö" has five characters, but é and ö take two bytes each in UTF-8, giving the size
        // of 7.
        const CrossFile text = CrossFile::text(newId(), QStringLiteral("héllö"));
        auto session = open(c, server, {text});

        // Request 0 is the proposal and request 1 the upload, since grantAll answered the first at
        // once.
        const MiniRequest &proposal = server.requests().at(0);
        QCOMPARE(proposal.method, QByteArray("POST"));
        QCOMPARE(proposal.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        // The registration payload, plus the announcement that this sender resumes uploads.
        json::Json info = infoFor(m_sender.fingerprint).toJson();
        // The expected info is the registration payload plus the resume flag the client adds.
        info["resumeUploads"] = 1;
        // Built by hand so key order and spelling are checked too; a text message goes out as
        // message.txt with type text/plain.
        const QByteArray expected = "{\"info\":" + json::dumpUtf8(info) + ",\"files\":{\"" + text.id.toUtf8() +
                                    "\":{\"id\":\"" + text.id.toUtf8() +
                                    "\",\"fileName\":\"message.txt\",\"size\":7,\"fileType\":\"text/plain\"}}}";
        QCOMPARE(proposal.body, expected);
        QCOMPARE(session->sessionId(), sessionId);
        QCOMPARE(session->files().keys(), QStringList{text.id});

        QList<double> reports;
        // The cancel predicate always returns false, so the upload runs to its end.
        awaitTask(session->uploadFile(
            text, [&](double f) { reports.append(f); }, [] { return false; }, *session->files().find(text.id)));
        const MiniRequest &upload = server.requests().at(1);
        // The session id, file id and granted token all travel in the query.
        QCOMPARE(upload.target, api("upload") + "?sessionId=" + sessionId.toUtf8() + "&fileId=" + text.id.toUtf8() +
                                    "&token=t-" + text.id.toUtf8());
        QCOMPARE(upload.header("Content-Type"), QByteArray("application/octet-stream"));
        QCOMPARE(upload.header("Content-Length"), QByteArray("7"));
        // The body is exactly the UTF-8 encoding of the message.
        QCOMPARE(upload.body, QByteArray("h\xc3\xa9ll\xc3\xb6"));
        // Seven bytes fit in one chunk, so the only report is the final 1.0.
        QCOMPARE(reports, QList<double>{1.0});
        // A second close, this time with true, must not throw; the session stays closed.
        session->close(false);
        session->close(true);
        QVERIFY(session->isClosed());
    }

    // In-memory content goes out in slices of 262,144 bytes, progress after each; a file on disk
    // streams in blocks; an empty file has no progress at all.
    void chunksAndProgress_data()
    {
        QTest::addColumn<bool>("fromDisk");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<double>>("reports");
        // 600000 = 2 × 262144 + 75712, so reports follow at 262144, 524288 and 600000 bytes.
        QTest::newRow("bytes 600000") << false << qint64(600000)
                                      << QList<double>{262144 / 600000.0, 524288 / 600000.0, 1.0};
        // A file on disk must give the same three reports as in-memory content of the same size.
        QTest::newRow("disk 600000") << true << qint64(600000)
                                     << QList<double>{262144 / 600000.0, 524288 / 600000.0, 1.0};
        // A zero-byte file sends its empty body with no progress call at all.
        QTest::newRow("disk empty") << true << qint64(0) << QList<double>{};
        // Exactly one slice gives a single 1.0, with no extra empty slice after it.
        QTest::newRow("bytes exactly one slice") << false << qint64(262144) << QList<double>{1.0};
    }

    void chunksAndProgress()
    {
        QFETCH(bool, fromDisk);
        QFETCH(qint64, size);
        QFETCH(QList<double>, reports);
        const QByteArray bytes = patternBytes(3, size);
        // If writing the file failed, the path is empty and the upload is expected to fail.
        CrossFile file = fromDisk ? fileAt(writeFile(m_dir.filePath(QStringLiteral("chunks.bin")), bytes),
                                           QStringLiteral("chunks.bin"), size)
                                  : inMemory(bytes);
        MiniHttpServer server;
        QVERIFY(server.listen());
        grantAll(server, newId());
        auto c = client();
        auto session = open(c, server, {file});
        QList<double> seen;
        awaitTask(session->uploadFile(
            file, [&](double f) { seen.append(f); }, [] { return false; }, *session->files().find(file.id)));
        QCOMPARE(seen, reports);
        const MiniRequest &upload = server.requests().last();
        // Content-Length is the declared size, and the server's count and hash of the body prove
        // it arrived byte for byte.
        QCOMPARE(upload.header("Content-Length"), QByteArray::number(size));
        QCOMPARE(upload.bodySize, size);
        QCOMPARE(upload.bodySha256, sha256(bytes));
    }

    // Every answer but 200 fails the proposal with its status and body; a 200 that is not the
    // expected object fails with a decoding error, never as a cancellation. The client goes.
    void proposalRefusedOrGarbage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Either the start of the exception's text form or the word "decode" for a DecodeError.
        QTest::addColumn<QString>("expected"); // the text form's start, or "decode"
        QTest::newRow("busy") << 409 << messageJson("Busy")
                              << "HttpException: Prepare upload failed (409): {\"message\":\"Busy\"}, uri = ";
        QTest::newRow("declined") << 403 << messageJson("Declined")
                                  << "HttpException: Prepare upload failed (403): {\"message\":\"Declined\"}";
        QTest::newRow("not found") << 404 << QByteArray("nope") << "HttpException: Prepare upload failed (404): nope";
        // Each 200 row breaks the expected shape in one way: not JSON, a missing or non-string
        // session id, a non-string token, a top-level array, or the invalid byte 0xff inside a
        // string.
        QTest::newRow("not json") << 200 << QByteArray("<html>") << "decode";
        QTest::newRow("no session id") << 200 << QByteArray("{\"files\":{}}") << "decode";
        QTest::newRow("session id a number") << 200 << QByteArray("{\"sessionId\":5,\"files\":{}}") << "decode";
        QTest::newRow("token a number") << 200 << QByteArray("{\"sessionId\":\"s\",\"files\":{\"a\":1}}") << "decode";
        QTest::newRow("array") << 200 << QByteArray("[1,2]") << "decode";
        QTest::newRow("bad utf-8") << 200 << QByteArray("{\"sessionId\":\"\xff\",\"files\":{}}") << "decode";
        // 1 << 20 is 1,048,576 opening and as many closing brackets, about 2 MB of nesting; the
        // test expects a DecodeError here too.
        QTest::newRow("2 MB of nesting") << 200
                                         << R"({"sessionId":"s","files":{"a":)" + QByteArray("[").repeated(1 << 20) +
                                                QByteArray("]").repeated(1 << 20) + R"(},"x":0})"
                                         << "decode";
    }

    void proposalRefusedOrGarbage()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        MiniHttpServer server;
        QVERIFY(server.listen());
        // Every request gets the same answer whatever its target.
        server.setHandler([&](const MiniRequest &) { return answer(status, body); });
        auto c = client();
        // Observed rather than awaited, so the failure can be inspected by type.
        auto running = std::make_shared<Running<std::unique_ptr<UploadSession>>>();
        auto task = observe(
            c.openUploadSession({inMemory("x")}, infoFor(m_sender.fingerprint), deviceAt(server.port(), {})), running);
        QVERIFY(QTest::qWaitFor([&] { return running->done; }, kWaitMs));
        QString text;
        if (expected == QLatin1String("decode")) {
            QVERIFY(failsWith<DecodeError>(running->error, &text));
        } else {
            QVERIFY(failsWith<HttpException>(running->error, &text));
            QVERIFY2(text.startsWith(expected), qPrintable(text));
            QVERIFY(text.endsWith(QString::fromLatin1(api("prepare-upload"))));
            try {
                std::rethrow_exception(running->error);
            } catch (const HttpException &e) {
                // The exception carries the HTTP status, e.g. 409 for the busy row.
                QCOMPARE(e.statusCode(), std::optional<int>(status));
            }
        }
        // After any failure the client must close its connection, which the server sees as zero
        // open connections.
        QVERIFY2(QTest::qWaitFor([&] { return server.openConnections() == 0; }, kWaitMs), "client closed");
    }

    // Broken while the receiver's user decides: a cancellation, and the receiver sees the sender
    // leave.
    void abortWhileDeciding()
    {
        ServerRig rig(m_receiver);
        QVERIFY(rig.start());
        auto c = client();
        auto running = std::make_shared<Running<std::unique_ptr<UploadSession>>>();
        auto task = observe(c.openUploadSession({inMemory("x")}, infoFor(m_sender.fingerprint),
                                                deviceAt(rig.port(), rig.fingerprint())),
                            running);
        // An active session on the receiver means the proposal has arrived and is waiting for the
        // receiving user's decision.
        QVERIFY(QTest::qWaitFor([&] { return rig.state().activeSession.has_value(); }, kWaitMs));
        // Aborting the pending prepare-upload must surface as a cancellation, not as an HTTP
        // failure.
        c.abortPrepareUpload();
        QVERIFY(QTest::qWaitFor([&] { return running->done; }, kWaitMs));
        QVERIFY(failsWith<SessionCancelledException>(running->error));
        // The receiver drops the session once the sender's connection is gone.
        QVERIFY(QTest::qWaitFor([&] { return !rig.state().activeSession; }, kWaitMs));
        // Nothing in flight: a second abort does nothing.
        c.abortPrepareUpload();
    }

    // The session id wins; the values are percent-encoded; the answer's status plays no part.
    void cancelQuery_data()
    {
        QTest::addColumn<std::optional<QString>>("sessionId");
        QTest::addColumn<std::optional<QString>>("fingerprint");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("query");
        // Given both, only the session id goes into the query.
        QTest::newRow("both") << std::optional<QString>(QStringLiteral("s-1"))
                              << std::optional<QString>(QStringLiteral("fp")) << 200 << QByteArray("sessionId=s-1");
        // Space, slash and ampersand become %20, %2F and %26, so the value cannot split the query;
        // status 500 must still not throw.
        QTest::newRow("fingerprint encoded")
            << std::optional<QString>() << std::optional<QString>(QStringLiteral("a b/c&d")) << 500
            << QByteArray("fingerprint=a%20b%2Fc%26d");
    }

    void cancelQuery()
    {
        QFETCH(std::optional<QString>, sessionId);
        QFETCH(std::optional<QString>, fingerprint);
        QFETCH(int, status);
        QFETCH(QByteArray, query);
        MiniHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([&](const MiniRequest &) { return answer(status, {}); });
        auto c = client();
        // Finishes without throwing for both statuses, matching the "status plays no part" rule.
        awaitTask(c.cancelSession(deviceAt(server.port(), {}), sessionId, fingerprint));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().at(0).method, QByteArray("POST"));
        QCOMPARE(server.requests().at(0).target, api("cancel") + "?" + query);
        QVERIFY(QTest::qWaitFor([&] { return server.openConnections() == 0; }, kWaitMs));
    }

    void cancelUnreachable()
    {
        // No listener on this port, so the connection is refused and the cancel throws a transport
        // exception.
        const quint16 port = freePort();
        auto c = client();
        QVERIFY_THROWS_EXCEPTION(HttpTransportException,
                                 awaitTask(c.cancelSession(deviceAt(port, {}), QStringLiteral("s"), std::nullopt)));
    }

    // A peer that went away answers no connection attempt at all; the cancel gives up after its
    // own short connect time-out, not the session's long one.
    void cancelToVanishedPeer()
    {
        // Connection attempts to this port go unanswered, so only a time-out can end the cancel.
        BlackHole peer;
        QVERIFY(peer.isReady());
        auto c = client();
        // Even with the client's connect time-out at five minutes, the cancel must finish within
        // kWaitMs, showing it uses its own shorter limit.
        c.setConnectTimeout(std::chrono::minutes(5));
        auto running = std::make_shared<Running<bool>>();
        auto task = observe(cancelled(c, deviceAt(peer.port(), {})), running);
        QVERIFY(QTest::qWaitFor([&] { return running->done; }, kWaitMs));
        try {
            std::rethrow_exception(running->error);
        } catch (const HttpTransportException &e) {
            // The failure must be classed as a connect time-out, not as a refused connection.
            QCOMPARE(e.failure(), HttpFailure::connectTimeout);
        } catch (...) {
            QFAIL("the cancel did not fail with a connect time-out");
        }
    }

    // Closed, cancelled or without content: fails before a byte is sent.
    void refusedBeforeSending()
    {
        MiniHttpServer server;
        QVERIFY(server.listen());
        grantAll(server, newId());
        auto c = client();
        CrossFile nothing = inMemory("x");
        // Path is already unset, and now the bytes are too, so this file has no content source.
        nothing.bytes.reset();
        const CrossFile text = CrossFile::text(newId(), QStringLiteral("hi"));
        auto session = open(c, server, {nothing, text});
        // Counted after the proposal, so the comparison at the end covers only the upload
        // attempts.
        const int started = server.startedRequests();

        QVERIFY_THROWS_EXCEPTION(
            StateError, awaitTask(session->uploadFile(
                            nothing, [](double) {}, [] { return false; }, *session->files().find(nothing.id))));
        // With a made-up token "t", the error message also names the file, blob.bin.
        try {
            awaitTask(session->uploadFile(
                nothing, [](double) {}, [] { return false; }, QStringLiteral("t")));
        } catch (const StateError &e) {
            QCOMPARE(e.message(), QStringLiteral("File has no path or bytes: blob.bin"));
        }
        // A predicate that says "cancelled" from the start stops the upload before any request.
        QVERIFY_THROWS_EXCEPTION(SessionCancelledException,
                                 awaitTask(session->uploadFile(
                                     text, [](double) {}, [] { return true; }, QStringLiteral("t"))));
        session->close(false);
        try {
            awaitTask(session->uploadFile(
                text, [](double) {}, [] { return false; }, QStringLiteral("t")));
            QFAIL("uploaded on a closed session");
        } catch (const StateError &e) {
            // Closing the session makes any further upload fail with this message.
            QCOMPARE(e.message(), QStringLiteral("Upload session is closed"));
        }
        // None of the four refused uploads started a request.
        QCOMPARE(server.startedRequests(), started);
    }

    // Cancelled between two chunks: no further chunk, the request is dropped, the receiver never
    // gets a complete body.
    void cancelledBetweenChunks()
    {
        MiniHttpServer server;
        QVERIFY(server.listen());
        grantAll(server, newId());
        auto c = client();
        // Four chunks, so the first progress report is 0.25.
        const CrossFile file = inMemory(patternBytes(0, 4 * UploadSession::kChunkSize));
        auto session = open(c, server, {file});
        QList<double> reports;
        // The predicate turns true once the first report arrives, so the check before the second
        // chunk cancels.
        QVERIFY_THROWS_EXCEPTION(SessionCancelledException,
                                 awaitTask(session->uploadFile(
                                     file, [&](double f) { reports.append(f); }, [&] { return !reports.isEmpty(); },
                                     *session->files().find(file.id))));
        // Exactly one report: no chunk went out after the cancel.
        QCOMPARE(reports, QList<double>{0.25});
        QVERIFY(QTest::qWaitFor([&] { return server.openConnections() == 0; }, kWaitMs));
        QVERIFY(std::none_of(server.requests().begin(), server.requests().end(), isUpload));
        // The server may have read at most one chunk plus a margin of 1000 bytes.
        QVERIFY(server.bodyBytesReceived() <= UploadSession::kChunkSize + 1000);
    }

    // A file on disk that changed after it was picked fails with a file error that names it;
    // a body of another length never goes out as complete.
    void changedFile_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("beforeFirstByte");
        QTest::newRow("deleted") << "delete" << true;
        QTest::newRow("shrunk") << "shrink" << true;
        QTest::newRow("grown") << "grow" << true;
        QTest::newRow("shrunk while sending") << "shrink" << false;
        QTest::newRow("grown while sending") << "grow" << false;
    }

    void changedFile()
    {
        QFETCH(QString, change);
        QFETCH(bool, beforeFirstByte);
        // Three full chunks plus 17 bytes, so there is a first progress report after which the
        // "while sending" rows can alter the file.
        const qint64 size = 3 * UploadSession::kChunkSize + 17;
        // The non-ASCII name lets the test check that the error text keeps the file's name intact.
        const QString path = writeFile(m_dir.filePath(QStringLiteral("chänged.bin")), patternBytes(0, size));
        const CrossFile file = fileAt(path, QStringLiteral("chänged.bin"), size);
        // Deletes the file, cuts 100 bytes off, or appends the 4 bytes "more"; the declared size
        // stays size in every case.
        const auto apply = [&] {
            QFile f(path);
            if (change == QLatin1String("delete"))
                QVERIFY(f.remove());
            else if (change == QLatin1String("shrink"))
                QVERIFY(f.resize(size - 100));
            else
                QVERIFY(f.open(QIODevice::Append) && f.write("more") == 4);
        };
        MiniHttpServer server;
        QVERIFY(server.listen());
        grantAll(server, newId());
        auto c = client();
        auto session = open(c, server, {file});
        const int started = server.startedRequests();
        // Rows marked beforeFirstByte alter the file before the upload starts; the others alter it
        // on the first progress report.
        if (beforeFirstByte)
            apply();
        bool applied = beforeFirstByte;
        QString text;
        try {
            awaitTask(session->uploadFile(
                file,
                [&](double) {
                    // The flag makes the change happen once, not on every later report.
                    if (!applied) {
                        applied = true;
                        apply();
                    }
                },
                [] { return false; }, *session->files().find(file.id)));
            QFAIL("a changed file was sent");
        } catch (const FileSystemError &e) {
            text = errorText(e);
        }
        QVERIFY2(text.startsWith(QStringLiteral("FileSystemException: ")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("chänged.bin")), qPrintable(text));
        if (beforeFirstByte) {
            // A file changed before sending must fail before a request is even started.
            QCOMPARE(server.startedRequests(), started);
        } else {
            // The request is dropped half-way: its connection goes with it.
            QVERIFY(QTest::qWaitFor([&] { return server.openConnections() == 0; }, kWaitMs));
        }
        QVERIFY2(std::none_of(server.requests().begin(), server.requests().end(), isUpload),
                 "the receiver got a complete body");
    }

    // Checks that HTTPS to a pinned peer is refused when the client has no security context of its
    // own, and that plain HTTP still works without one.
    void httpsNeedsIdentity()
    {
        MiniHttpServer server;
        QVERIFY(server.listen());
        // The identity provider returns nullopt.
        auto c = client(false);
        try {
            awaitTask(c.openUploadSession({inMemory("x")}, infoFor(m_sender.fingerprint),
                                          deviceAt(server.port(), m_receiver.fingerprint, true)));
            QFAIL("opened without an identity");
        } catch (const StateError &e) {
            QCOMPARE(e.message(), QStringLiteral("HTTPS is enabled but no security context is available"));
        }
        // Creating a pinned HTTPS client directly fails the same way, before any socket opens.
        QVERIFY_THROWS_EXCEPTION(StateError, c.createClient(true, m_receiver.fingerprint));
        // None of these attempts reached the server.
        QCOMPARE(server.acceptedConnections(), 0);
        QVERIFY(c.createClient(false, {}));
    }

    // Against the real receiver: a certificate of another fingerprint is refused before anything
    // is proposed; the right one carries files of any name byte for byte.
    void realReceiver_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

    void realReceiver()
    {
        QFETCH(bool, https);
        // The real receive server runs in plain HTTP or HTTPS mode as the row says.
        ServerRig rig(m_receiver, https);
        QVERIFY(rig.start());
        // The sender is marked trusted on the receiver, so the proposal below gets its answer
        // without the user decision that abortWhileDeciding waits on.
        rig.preferences().setTrusted(m_sender.fingerprint, true);
        auto c = client();

        if (https) {
            // Pinning the stranger's fingerprint must fail the TLS check with fingerprintMismatch
            // before any proposal.
            try {
                awaitTask(c.openUploadSession({inMemory("x")}, infoFor(m_sender.fingerprint),
                                              deviceAt(rig.port(), m_stranger.fingerprint, true)));
                QFAIL("accepted a certificate of another fingerprint");
            } catch (const HttpTransportException &e) {
                QCOMPARE(e.failure(), HttpFailure::fingerprintMismatch);
            }
            // The receiver holds no session afterwards, so nothing was proposed.
            QVERIFY(!rig.state().activeSession);
        }

        // 5 MiB + 3 bytes, not a multiple of the chunk size, so the last chunk is short.
        const QByteArray big = patternBytes(11, 5 * 1024 * 1024 + 3);
        // A file on disk under a name with accents, CJK and an emoji; a text of 6000 'é'
        // characters (12000 bytes in UTF-8); and a tiny in-memory file.
        const QList<CrossFile> files{
            fileAt(writeFile(m_dir.filePath(QStringLiteral("big.bin")), big), QStringLiteral("Grüße 日本 🙂.bin"),
                   big.size()),
            CrossFile::text(newId(), QString(6000, QChar(0x00e9))),
            inMemory("tiny", QStringLiteral("tiny.dat")),
        };
        auto session = awaitTask(
            c.openUploadSession(files, infoFor(m_sender.fingerprint), deviceAt(rig.port(), rig.fingerprint(), https)));
        // All three files must be granted a token.
        QCOMPARE(session->files().size(), 3);
        for (const CrossFile &f : files)
            awaitTask(session->uploadFile(
                f, [](double) {}, [] { return false; }, *session->files().find(f.id)));
        session->close(false);
        // The receiver files the text message under documents/ and the two others under other/.
        QCOMPARE(rig.receivedFiles(),
                 (QStringList{QStringLiteral("documents/message.txt"), QStringLiteral("other/Grüße 日本 🙂.bin"),
                              QStringLiteral("other/tiny.dat")}));
        QCOMPARE(sha256OfFile(rig.receiveDir() + QStringLiteral("/other/Grüße 日本 🙂.bin")), sha256(big));
        // files[1] is the text message; its bytes are the UTF-8 content the receiver must store.
        QCOMPARE(sha256OfFile(rig.receiveDir() + QStringLiteral("/documents/message.txt")), sha256(*files[1].bytes));
        // The history entry appears asynchronously; the newest entry's outcome must be completed.
        QVERIFY(QTest::qWaitFor([&] { return !rig.history().state().empty(); }, kWaitMs));
        QCOMPARE(rig.history().state().front().outcome, TransferOutcome::completed);
    }
};

// A main with no GUI for the test class. The .moc include is needed because a Q_OBJECT class is
// declared inside this .cpp file.
QTEST_GUILESS_MAIN(TestTransferClient)
#include "tst_transfer_client.moc"
