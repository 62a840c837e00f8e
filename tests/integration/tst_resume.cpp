// A broken upload between two copies of Tembrix goes on from the bytes the receiver kept: the
// receiver's side over raw HTTP (what it keeps, what it checks, whom it tells), the sender's
// against a receiver that follows the plain protocol or answers with hostile numbers, and both
// together through a proxy that resets the link in the middle of a file.

#include "mini_http_server.h"
#include "network/upload_resume.h"
#include "server_rig.h"
#include "transfer/send_service.h"
#include "util/security_helper.h"

#include <QCoro/QCoroTimer>
#include <QDirIterator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <sys/socket.h>

using namespace tembrix;
using namespace tembrix::test;

namespace {

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QByteArray hexSha256(const QByteArray &bytes)
{
    return sha256(bytes).toHex();
}

// Closes a socket with a reset, as a link that breaks does, instead of an orderly end.
void resetSocket(QAbstractSocket &socket)
{
    const linger hard{1, 0};
    if (socket.socketDescriptor() >= 0)
        ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    socket.abort();
}

// The temporary files of bodies under way or kept, anywhere under `folder`.
QStringList partsIn(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, {QStringLiteral(".tembrix-*.part")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(it.next());
    return out;
}

qint64 partSize(const QString &folder)
{
    const QStringList parts = partsIn(folder);
    return parts.size() == 1 ? QFileInfo(parts.first()).size() : -1;
}

// A proposal that announces (or not) that its sender resumes uploads; unknown keys beside the
// known ones, which every receiver ignores.
QByteArray proposalOf(const QString &fingerprint, const QList<SentFile> &files, bool announce)
{
    json::Json body = json::parse(proposalBody(fingerprint, files));
    if (announce)
        body["info"]["resumeUploads"] = 1;
    body["info"]["comesLater"] = "ignored";
    body["comesLaterToo"] = json::Json::array({1, 2});
    return json::dumpUtf8(body);
}

QByteArray resumeQuery(const Grant &grant, const SentFile &f, const QByteArray &extra = {})
{
    return HttpTestClient::request("POST", api("upload-resume") + "?sessionId=" + grant.sessionId.toUtf8() +
                                               "&fileId=" + f.id.toUtf8() +
                                               "&token=" + grant.tokens.value(f.id).toUtf8() + extra);
}

QByteArray resumedUpload(const Grant &grant, const SentFile &f, const QByteArray &offsetHeader, qint64 from)
{
    const QByteArray body = f.bytes.mid(from);
    return "POST " + uploadTarget(grant.sessionId, f.id, grant.tokens.value(f.id)) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\nX-Tembrix-Offset: " +
           offsetHeader + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Passes every connection made to it on to `target` on loopback, counting the bytes that go
// towards the target. Once `cutWhen` says so, resets every connection open at that moment (both
// ways) and refuses new ones for a moment, as a link that breaks briefly.
class CutProxy : public QObject
{
public:
    explicit CutProxy(quint16 target)
        : m_target(target)
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *down = m_server.nextPendingConnection())
                pass(down);
        });
    }
    quint16 port() const { return m_server.serverPort(); }

    std::function<bool()> cutWhen;
    qint64 forwarded = 0;
    std::optional<qint64> forwardedAtCut;

private:
    void pass(QTcpSocket *down)
    {
        auto *up = new QTcpSocket(down);
        up->connectToHost(QHostAddress::LocalHost, m_target);
        const auto pump = [this, down, up] {
            if (up->state() != QAbstractSocket::ConnectedState)
                return;
            const QByteArray bytes = down->readAll();
            forwarded += bytes.size();
            up->write(bytes);
            if (!forwardedAtCut && cutWhen && cutWhen())
                cut();
        };
        connect(down, &QTcpSocket::readyRead, this, pump);
        connect(up, &QTcpSocket::connected, this, pump);
        connect(up, &QTcpSocket::readyRead, this, [down, up] { down->write(up->readAll()); });
        connect(down, &QTcpSocket::disconnected, this, [up] { up->disconnectFromHost(); });
        connect(up, &QTcpSocket::disconnected, this, [down] { down->disconnectFromHost(); });
        m_open.append(down);
    }

    void cut()
    {
        forwardedAtCut = forwarded;
        const quint16 port = m_server.serverPort();
        m_server.close();
        QTimer::singleShot(kRefusing, this, [this, port] { QVERIFY(m_server.listen(QHostAddress::LocalHost, port)); });
        for (const QPointer<QTcpSocket> &down : std::exchange(m_open, {})) {
            if (!down)
                continue;
            if (auto *up = down->findChild<QTcpSocket *>())
                resetSocket(*up);
            resetSocket(*down);
        }
    }

    static constexpr std::chrono::milliseconds kRefusing{250};
    QTcpServer m_server;
    quint16 m_target;
    QList<QPointer<QTcpSocket>> m_open;
};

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

QByteArray grantBody(const QString &sessionId, const QString &fileId, const QString &token, bool resumes)
{
    json::Json body = json::Json::object();
    body["sessionId"] = json::utf8(sessionId);
    body["files"] = json::Json::object();
    body["files"][json::utf8(fileId)] = json::utf8(token);
    if (resumes)
        body["resumeUploads"] = 1;
    return json::dumpUtf8(body);
}

} // namespace

class TestResume : public QObject
{
    Q_OBJECT

    StoredSecurityContext m_receiver;
    StoredSecurityContext m_sender;
    QTemporaryDir m_dir;

    std::optional<Grant> propose(ServerRig &rig, const QList<SentFile> &files, bool announce,
                                 std::optional<json::Json> *answerJson = nullptr)
    {
        const auto answer = rig.fetch(prepareUpload(proposalOf(m_sender.fingerprint, files, announce)), m_sender);
        if (!answer || answer->status != 200)
            return std::nullopt;
        if (answerJson)
            *answerJson = answer->json();
        return grantOf(*answer);
    }

    // Sends the head and the first `part` bytes of an upload, waits until the receiver has
    // written them, then breaks the connection with a reset.
    bool breakUpload(ServerRig &rig, const Grant &grant, const SentFile &f, qint64 part)
    {
        auto client = rig.connect(m_sender);
        if (!client)
            return false;
        client->send(uploadHead(uploadTarget(grant.sessionId, f.id, grant.tokens.value(f.id)), f.bytes.size()) +
                     f.bytes.left(part));
        if (!QTest::qWaitFor([&] { return partSize(rig.receiveDir()) == part; }, kWaitMs))
            return false;
        resetSocket(*client->socket());
        return true;
    }

    // The receiver's answer to "how much do you hold", once the broken attempt has ended there.
    std::optional<HttpTestResponse> askHeld(ServerRig &rig, const Grant &grant, const SentFile &f,
                                            const QByteArray &extra = {})
    {
        std::optional<HttpTestResponse> answer;
        const bool ended = QTest::qWaitFor(
            [&] {
                answer = rig.fetch(resumeQuery(grant, f, extra), m_sender);
                return !answer || answer->status != 503;
            },
            kWaitMs);
        return ended ? answer : std::nullopt;
    }

    CrossFile onDisk(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(newId() + QLatin1Char('-') + name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            qFatal("cannot write a test file");
        CrossFile file;
        file.id = newId();
        file.name = name;
        file.size = bytes.size();
        file.mimeType = QStringLiteral("application/octet-stream");
        file.path = path;
        return file;
    }

private Q_SLOTS:
    void initTestCase()
    {
        isolate();
        QVERIFY(m_dir.isValid());
        m_receiver = security_helper::generate();
        m_sender = security_helper::generate();
    }

    void receiverChecksTheSendersPrefix_data()
    {
        // How the sender answers "the receiver holds K bytes": the offset it claims (K stands
        // for the held length) and whose first bytes its digest is of.
        QTest::addColumn<QByteArray>("offset");
        QTest::addColumn<bool>("ownBytes");
        QTest::addColumn<bool>("agreed");
        QTest::newRow("the same bytes") << QByteArray("K") << true << true;
        QTest::newRow("other bytes") << QByteArray("K") << false << false;
        QTest::newRow("short of what is held") << QByteArray("K-1") << true << false;
        QTest::newRow("past what is held") << QByteArray("K+1") << true << false;
        QTest::newRow("past the file") << QByteArray("999999999") << true << false;
        QTest::newRow("negative") << QByteArray("-K") << true << false;
        QTest::newRow("not a number") << QByteArray("K0x") << true << false;
        QTest::newRow("no digest") << QByteArray("K") << true << false;
    }

    // The receiver keeps what a broken upload wrote, tells the sender how much, goes on from it
    // only for the sender's digest of exactly those bytes, and otherwise drops them and takes
    // the whole file again. The saved file is the sender's byte for byte either way.
    void receiverChecksTheSendersPrefix()
    {
        QFETCH(QByteArray, offset);
        QFETCH(bool, ownBytes);
        QFETCH(bool, agreed);
        ServerRig rig(m_receiver);
        rig.preferences().setTrusted(m_sender.fingerprint, true);
        QVERIFY(rig.start());
        const SentFile f{QStringLiteral("f1"), QStringLiteral("big.bin"), QStringLiteral("application/octet-stream"),
                         patternBytes(11, 3 * 1024 * 1024 + 17)};
        const qint64 held = 1024 * 1024 + 5;
        const auto grant = propose(rig, {f}, true);
        QVERIFY(grant);
        QVERIFY(breakUpload(rig, *grant, f, held));
        QVERIFY(partsIn(rig.receiveDir()).size() == 1);

        const auto asked = askHeld(rig, *grant, f);
        QVERIFY(asked);
        QCOMPARE(asked->status, 200);
        QCOMPARE(asked->json().at("offset").get<qint64>(), held);

        QByteArray claim = offset;
        claim.replace("K-1", QByteArray::number(held - 1))
            .replace("K+1", QByteArray::number(held + 1))
            .replace("K", QByteArray::number(held));
        const qint64 claimed = claim.toLongLong();
        QByteArray prefix = f.bytes.left(std::max<qint64>(claimed, 0));
        if (!ownBytes)
            prefix[100] = char(prefix[100] ^ 1);
        QByteArray extra = "&offset=" + claim;
        if (QTest::currentDataTag() != QByteArray("no digest"))
            extra += "&sha256=" + hexSha256(prefix);
        const auto confirmed = askHeld(rig, *grant, f, extra);
        QVERIFY(confirmed);
        QCOMPARE(confirmed->status, 200);
        QCOMPARE(confirmed->json().at("offset").get<qint64>(), agreed ? held : 0);

        std::optional<HttpTestResponse> done;
        if (agreed) {
            done = rig.fetch(resumedUpload(*grant, f, QByteArray::number(held), held), m_sender);
        } else {
            // The kept bytes are gone at once, and the next attempt starts from the first byte.
            QVERIFY(partsIn(rig.receiveDir()).isEmpty());
            QCOMPARE(askHeld(rig, *grant, f)->json().at("offset").get<qint64>(), 0);
            done =
                rig.fetch(upload(uploadTarget(grant->sessionId, f.id, grant->tokens.value(f.id)), f.bytes), m_sender);
        }
        QVERIFY(done);
        QCOMPARE(done->status, 200);
        QCOMPARE(sha256OfFile(rig.receiveDir() + QStringLiteral("/other/big.bin")), sha256(f.bytes));
        QVERIFY(partsIn(rig.receiveDir()).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state().activeSession, kWaitMs);
    }

    void offsetNotAgreedIsRefused_data()
    {
        QTest::addColumn<bool>("agreeFirst");
        QTest::addColumn<qint64>("sentOffset"); // from the held length
        QTest::newRow("never agreed") << false << qint64(0);
        QTest::newRow("another than agreed") << true << qint64(-1);
        QTest::newRow("past the file") << true << qint64(10 * 1024 * 1024);
    }

    // An upload that names an offset the receiver did not agree to is refused (a stop for the
    // sender), the kept bytes go, and a whole upload still completes the file.
    void offsetNotAgreedIsRefused()
    {
        QFETCH(bool, agreeFirst);
        QFETCH(qint64, sentOffset);
        ServerRig rig(m_receiver);
        rig.preferences().setTrusted(m_sender.fingerprint, true);
        QVERIFY(rig.start());
        const SentFile f{QStringLiteral("f1"), QStringLiteral("big.bin"), QStringLiteral("application/octet-stream"),
                         patternBytes(12, 2 * 1024 * 1024)};
        const qint64 held = 512 * 1024;
        const auto grant = propose(rig, {f}, true);
        QVERIFY(grant);
        QVERIFY(breakUpload(rig, *grant, f, held));
        if (agreeFirst) {
            const auto confirmed = askHeld(
                rig, *grant, f, "&offset=" + QByteArray::number(held) + "&sha256=" + hexSha256(f.bytes.left(held)));
            QCOMPARE(confirmed->json().at("offset").get<qint64>(), held);
        }
        const qint64 offset = std::min<qint64>(held + sentOffset, f.bytes.size());
        const QByteArray header = QByteArray::number(held + sentOffset);
        const auto refused = rig.fetch(resumedUpload(*grant, f, header, offset), m_sender);
        QVERIFY(refused);
        QCOMPARE(refused->status, 409);
        QVERIFY(partsIn(rig.receiveDir()).isEmpty());

        const auto whole =
            rig.fetch(upload(uploadTarget(grant->sessionId, f.id, grant->tokens.value(f.id)), f.bytes), m_sender);
        QCOMPARE(whole->status, 200);
        QCOMPARE(sha256OfFile(rig.receiveDir() + QStringLiteral("/other/big.bin")), sha256(f.bytes));
    }

    void othersSeeNothingNew_data()
    {
        QTest::addColumn<bool>("announce");
        QTest::addColumn<QByteArray>("token"); // empty: the file's own
        QTest::addColumn<QByteArray>("from");
        QTest::newRow("a sender that did not announce") << false << QByteArray() << QByteArray("127.0.0.1");
        QTest::newRow("an unknown token") << true << QByteArray("nope") << QByteArray("127.0.0.1");
        QTest::newRow("another address") << true << QByteArray() << QByteArray("127.0.0.2");
    }

    // Proposals with keys the receiver does not know are taken; the answer tells of resuming
    // only a sender that announced it; the route is an unknown path to everyone else; a sender
    // that did not announce gets today's behaviour (a broken upload keeps nothing).
    void othersSeeNothingNew()
    {
        QFETCH(bool, announce);
        QFETCH(QByteArray, token);
        QFETCH(QByteArray, from);
        ServerRig rig(m_receiver);
        rig.preferences().setTrusted(m_sender.fingerprint, true);
        QVERIFY(rig.start());
        const SentFile f{QStringLiteral("f1"), QStringLiteral("big.bin"), QStringLiteral("application/octet-stream"),
                         patternBytes(13, 1024 * 1024)};
        std::optional<json::Json> answer;
        auto grant = propose(rig, {f}, announce, &answer);
        QVERIFY(grant);
        QCOMPARE(answer->contains("resumeUploads"), announce);
        if (announce)
            QVERIFY(answer->at("resumeUploads") == json::Json(1));
        QCOMPARE(int(answer->size()), announce ? 3 : 2);

        auto client = rig.connect(m_sender);
        client->send(uploadHead(uploadTarget(grant->sessionId, f.id, grant->tokens.value(f.id)), f.bytes.size()) +
                     f.bytes.left(4096));
        QVERIFY(QTest::qWaitFor([&] { return partSize(rig.receiveDir()) == 4096; }, kWaitMs));
        resetSocket(*client->socket());
        if (announce)
            QTRY_COMPARE_WITH_TIMEOUT(partSize(rig.receiveDir()), qint64(4096), kWaitMs);
        else
            QTRY_VERIFY_WITH_TIMEOUT(partsIn(rig.receiveDir()).isEmpty(), kWaitMs);

        if (!token.isEmpty())
            grant->tokens[f.id] = QString::fromLatin1(token);
        HttpTestClient other;
        other.setSourceAddress(QHostAddress(QString::fromLatin1(from)));
        QVERIFY(other.connectTo(rig.port()));
        for (const QByteArray &extra : {QByteArray(), "&offset=4096&sha256=" + hexSha256(f.bytes.left(4096))}) {
            other.send(resumeQuery(*grant, f, extra));
            const auto notFound = other.waitResponse(kWaitMs);
            QVERIFY(notFound);
            QCOMPARE(notFound->status, 404);
            QCOMPARE(notFound->body, messageJson("Not found"));
        }
    }

    void keptBytesGo_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("the grace ends") << QStringLiteral("grace");
        QTest::newRow("the sender cancels") << QStringLiteral("sender cancel");
        QTest::newRow("the receiver cancels") << QStringLiteral("receiver cancel");
        QTest::newRow("the server stops") << QStringLiteral("stop");
    }

    // The bytes kept for a resume are deleted whenever the session they wait in ends.
    void keptBytesGo()
    {
        QFETCH(QString, event);
        ServerRig rig(m_receiver);
        ServerService::Timing timing;
        timing.bindRetryStep = std::chrono::milliseconds(5);
        timing.uploadRetryGrace =
            event == QLatin1String("grace") ? std::chrono::milliseconds(300) : std::chrono::milliseconds(60'000);
        rig.server().setTiming(timing);
        rig.preferences().setTrusted(m_sender.fingerprint, true);
        QVERIFY(rig.start());
        const SentFile f{QStringLiteral("f1"), QStringLiteral("big.bin"), QStringLiteral("application/octet-stream"),
                         patternBytes(14, 1024 * 1024)};
        const auto grant = propose(rig, {f}, true);
        QVERIFY(grant);
        QVERIFY(breakUpload(rig, *grant, f, 64 * 1024));
        QCOMPARE(askHeld(rig, *grant, f)->json().at("offset").get<qint64>(), 64 * 1024);

        if (event == QLatin1String("sender cancel"))
            QCOMPARE(rig.fetch(cancel("sessionId=" + grant->sessionId.toUtf8()), m_sender)->status, 200);
        else if (event == QLatin1String("receiver cancel"))
            rig.server().routes().cancelIncoming(grant->sessionId);
        else if (event == QLatin1String("stop"))
            awaitTask(rig.server().stopServer());
        QTRY_VERIFY_WITH_TIMEOUT(partsIn(rig.receiveDir()).isEmpty(), kWaitMs);
        QVERIFY(!rig.state().activeSession);
    }

    void senderResumesThroughABrokenLink_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<bool>("damageKept");
        QTest::newRow("HTTP") << false << false;
        QTest::newRow("HTTPS") << true << false;
        QTest::newRow("kept bytes damaged") << false << true;
    }

    // The link resets in the middle of a file: the sender's next attempt carries only the rest
    // when the receiver's kept bytes are its own, and the whole file when they are not; the
    // file arrives byte for byte either way.
    void senderResumesThroughABrokenLink()
    {
        QFETCH(bool, https);
        QFETCH(bool, damageKept);
        ServerRig receiver(m_receiver, https);
        receiver.preferences().setTrusted(m_sender.fingerprint, true);
        QVERIFY(receiver.start());
        ServerRig sender(m_sender);
        sender.settings().setAlias(QStringLiteral("Sender"));
        QList<int> pauses;
        sender.c.send().setRetryPause([&pauses](std::chrono::milliseconds pause) -> QCoro::Task<void> {
            // Shorter than the real ones, but together longer than the link stays refused.
            pauses.append(int(pause.count()));
            co_await QCoro::sleepFor(std::chrono::milliseconds(100));
        });

        const qint64 size = 24 * 1024 * 1024 + 3;
        const QByteArray bytes = patternBytes(15, size);
        const CrossFile file = onDisk(QStringLiteral("big.bin"), bytes);
        CutProxy proxy(receiver.port());
        qint64 heldAtCut = 0;
        proxy.cutWhen = [&] {
            heldAtCut = partSize(receiver.receiveDir());
            return heldAtCut >= size / 2;
        };
        bool damaged = false;
        const auto running = std::make_shared<RunningTask>();
        auto task = observeTask(sender.c.send().sendToDevice(deviceAt(proxy.port(), receiver.fingerprint(), https), {file}),
                            running);
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (damageKept && proxy.forwardedAtCut && !damaged) {
                    const QStringList parts = partsIn(receiver.receiveDir());
                    QFile part(parts.value(0));
                    if (part.open(QIODevice::ReadWrite) && part.seek(100)) {
                        part.write("x");
                        damaged = true;
                    }
                }
                return running->done;
            },
            60'000));
        QVERIFY2(!running->error, qPrintable(textOf(running->error)));
        QVERIFY(proxy.forwardedAtCut);
        QVERIFY(!pauses.isEmpty());
        QCOMPARE(sha256OfFile(receiver.receiveDir() + QStringLiteral("/other/big.bin")), sha256(bytes));
        QVERIFY(partsIn(receiver.receiveDir()).isEmpty());

        const qint64 afterCut = proxy.forwarded - *proxy.forwardedAtCut;
        qInfo("held at the cut: %lld of %lld bytes; carried after it: %lld", heldAtCut, size, afterCut);
        // A few kilobytes of heads (and TLS records and handshakes) on top of the file's bytes.
        constexpr qint64 kOverhead = 64 * 1024 + size / 100;
        if (damageKept)
            QVERIFY(afterCut >= size);
        else
            QVERIFY2(afterCut <= size - heldAtCut + kOverhead, qPrintable(QString::number(afterCut)));
    }

    void senderChecksTheReceiversNumbers_data()
    {
        // What a receiver answers to "how much do you hold" and then to the digest; the sender
        // must take the file up there only when both agree on a part of the file.
        QTest::addColumn<bool>("announce");
        QTest::addColumn<QByteArray>("held");
        QTest::addColumn<QByteArray>("confirmed");
        QTest::addColumn<qint64>("expectedOffset");
        QTest::newRow("a receiver that follows the plain protocol")
            << false << QByteArray() << QByteArray() << qint64(0);
        QTest::newRow("agreed") << true << QByteArray("{\"offset\":1000}") << QByteArray("{\"offset\":1000}")
                                << qint64(1000);
        QTest::newRow("holds nothing") << true << QByteArray("{\"offset\":0}") << QByteArray() << qint64(0);
        QTest::newRow("past the file") << true << QByteArray("{\"offset\":70000}") << QByteArray() << qint64(0);
        QTest::newRow("negative") << true << QByteArray("{\"offset\":-5}") << QByteArray() << qint64(0);
        QTest::newRow("a string") << true << QByteArray("{\"offset\":\"1000\"}") << QByteArray() << qint64(0);
        QTest::newRow("not JSON") << true << QByteArray("1000") << QByteArray() << qint64(0);
        QTest::newRow("no such route") << true << QByteArray("404") << QByteArray() << qint64(0);
        QTest::newRow("another offset confirmed")
            << true << QByteArray("{\"offset\":1000}") << QByteArray("{\"offset\":999}") << qint64(0);
        QTest::newRow("mismatch") << true << QByteArray("{\"offset\":1000}") << QByteArray("{\"offset\":0}")
                                  << qint64(0);
    }

    // The first upload fails with an answer worth retrying; the second carries exactly what the
    // numbers allow. A receiver that did not announce never sees the route or the header.
    void senderChecksTheReceiversNumbers()
    {
        QFETCH(bool, announce);
        QFETCH(QByteArray, held);
        QFETCH(QByteArray, confirmed);
        QFETCH(qint64, expectedOffset);
        MiniHttpServer server;
        QVERIFY(server.listen());
        const QByteArray bytes = patternBytes(16, 65536);
        const CrossFile file = onDisk(QStringLiteral("f.bin"), bytes);
        const QString sessionId = newId();
        int uploads = 0;
        server.setHandler([&](const MiniRequest &r) -> std::optional<MiniReply> {
            if (r.target == api("prepare-upload"))
                return answer(200, grantBody(sessionId, file.id, QStringLiteral("t1"), announce));
            if (r.target.startsWith(api("upload-resume"))) {
                const QByteArray reply = r.target.contains("sha256=") ? confirmed : held;
                if (reply == "404")
                    return answer(404, messageJson("Not found"));
                MiniReply json = answer(200, reply);
                json.headers = {{"Content-Type", "application/json; charset=utf-8"}};
                return json;
            }
            if (r.target.startsWith(api("upload"))) {
                ++uploads;
                return uploads == 1 ? answer(500, messageJson("Disk trouble")) : answer(200, {});
            }
            return answer(200, {});
        });
        ServerRig sender(m_sender);
        sender.c.send().setRetryPause([](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; });
        const auto running = std::make_shared<RunningTask>();
        auto task =
            observeTask(sender.c.send().sendToDevice(deviceAt(server.port(), QStringLiteral("peer")), {file}), running);
        QVERIFY(QTest::qWaitFor([&] { return running->done; }, kWaitMs));
        QVERIFY2(!running->error, qPrintable(textOf(running->error)));

        const json::Json proposal = json::parse(server.requests().at(0).body);
        QVERIFY(proposal.at("info").at("resumeUploads") == json::Json(1));
        QList<MiniRequest> resumes;
        QList<MiniRequest> bodies;
        for (const MiniRequest &r : server.requests()) {
            if (r.target.startsWith(api("upload-resume")))
                resumes.append(r);
            else if (r.target.startsWith(api("upload")))
                bodies.append(r);
        }
        QCOMPARE(bodies.size(), 2);
        QVERIFY(bodies.at(0).header("X-Tembrix-Offset").isNull());
        QCOMPARE(bodies.at(0).bodySize, qint64(bytes.size()));
        if (!announce)
            QVERIFY(resumes.isEmpty());
        if (expectedOffset > 0) {
            QCOMPARE(resumes.size(), 2);
            QVERIFY(resumes.at(1).target.endsWith("&offset=1000&sha256=" + hexSha256(bytes.left(1000))));
            QCOMPARE(bodies.at(1).header("X-Tembrix-Offset"), QByteArray("1000"));
        } else {
            QVERIFY(bodies.at(1).header("X-Tembrix-Offset").isNull());
        }
        QCOMPARE(bodies.at(1).bodySize, bytes.size() - expectedOffset);
        QCOMPARE(bodies.at(1).bodySha256, sha256(bytes.mid(expectedOffset)));
    }
};

QTEST_GUILESS_MAIN(TestResume)
#include "tst_resume.moc"
