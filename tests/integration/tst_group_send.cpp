// One selection sent to several receivers on 127.0.0.1 at once: each device's outcome, history
// entry and cancel are its own, whatever happens to the others.

#include "mini_http_server.h"
#include "network/upload_queue.h"
#include "server_rig.h"
#include "transfer/group_send_service.h"
#include "transfer/send_service.h"
#include "transfer/transfer_engine.h"
#include "util/security_helper.h"

#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <map>

using namespace tembrix;
using namespace tembrix::test;

namespace {

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Builds the Device handed to the group send, with ip, port, fingerprint and alias set and
// everything else left at its default. An empty fingerprint is passed on unchanged, which
// deviceGivenTwice relies on for a device typed without one.
Device deviceAt(quint16 port, const QString &fingerprint, const QString &ip = QStringLiteral("127.0.0.1"))
{
    Device d;
    d.ip = ip;
    d.port = port;
    d.fingerprint = fingerprint;
    d.alias = QStringLiteral("Receiver");
    return d;
}

// A member counts as running only while it has a session that is preparing or uploading. A member
// with no session yet, or one whose session has ended in any status, reads false.
bool running(const GroupSendMember &member)
{
    const auto &session = member.state().session;
    return session &&
           (session->status == SendSessionStatus::preparing || session->status == SendSessionStatus::uploading);
}

// Gives the session status by name, or "none" before the member has a session, so a failing
// QCOMPARE prints readable text instead of an enum value.
QString statusOf(const GroupSendMember &member)
{
    const auto &session = member.state().session;
    return session ? sendSessionStatusName(session->status) : QStringLiteral("none");
}

// True only while the receiver holds an active session that is still waiting for a decision. No
// session, or one that has been accepted, finished or dropped, reads false.
bool pending(ServerRig &receiver)
{
    const auto &session = receiver.state().activeSession;
    return session && session->status == ReceiveSessionStatus::pending;
}

// The body a fake server returns to grant a prepare-upload: the session id, plus a map from the
// single file id to the token "t", which lets the sender go on to upload that file.
QByteArray grantBody(const QString &sessionId, const QString &fileId)
{
    json::Json files = json::Json::object();
    files[json::utf8(fileId)] = "t";
    json::Json body = json::Json::object();
    body["sessionId"] = json::utf8(sessionId);
    body["files"] = files;
    return json::dumpUtf8(body);
}

// A sender: a container whose server never starts, its group send's members recording their
// retry pauses instead of spending them.
class Sender
{
public:
    // The setup given to setMemberSetup replaces each member's retry pause with a coroutine that
    // records the pause in milliseconds under "ip:port" and returns at once. Retries therefore run
    // without waiting, and a test can count them per receiver.
    explicit Sender(const StoredSecurityContext &identity)
        : rig(identity)
    {
        rig.settings().setAlias(QStringLiteral("Sender"));
        group().setMemberSetup([this](GroupSendMember &member) {
            const QString ip = member.device().ip + QLatin1Char(':') + QString::number(member.device().port);
            member.send().setRetryPause([this, ip](std::chrono::milliseconds pause) -> QCoro::Task<void> {
                pauses[ip].append(int(pause.count()));
                co_return;
            });
        });
    }

    GroupSendService &group() { return rig.c.groupSend(); }
    GroupSendMember &member(size_t i) { return *group().members().at(i); }
    QString fingerprint() { return rig.fingerprint(); }

    // Starts the group send without blocking. The coroutine is kept in m_tasks for the Sender's
    // lifetime, and the test polls done and error on the returned RunningTask.
    std::shared_ptr<RunningTask> start(const QList<Device> &devices, const QList<CrossFile> &files)
    {
        auto out = std::make_shared<RunningTask>();
        m_tasks.push_back(observeTask(group().sendToDevices(devices, files), out));
        return out;
    }

    // The sent history as "peer fingerprint → outcome".
    std::map<QString, QString> outcomes()
    {
        std::map<QString, QString> out;
        // Entries are keyed by peer fingerprint, so a second entry for the same peer overwrites
        // the first. An entry without a fingerprint lands under the empty string.
        for (const TransferHistoryEntry &e : rig.history().state())
            out[e.peerFingerprint.value_or(QString())] = transferOutcomeName(e.outcome);
        return out;
    }

    ServerRig rig;
    // Keyed by "ip:port". Each list holds one entry per retry pause the member asked for, in
    // milliseconds.
    QHash<QString, QList<int>> pauses;

private:
    std::vector<QCoro::Task<void>> m_tasks;
};

} // namespace

class TestGroupSend : public QObject
{
    Q_OBJECT

    StoredSecurityContext m_sender;
    // Every ServerRig in a test is built from this one identity, including both receivers in
    // cancelOneMember and dismissWhileRunning. The sender tells them apart only by the
    // fingerprints passed to deviceAt.
    StoredSecurityContext m_receiver;
    // Holds every file written by fileOf for the whole run.
    QTemporaryDir m_dir;

    // Writes the bytes to a uniquely named file and aborts the whole run if the write falls short.
    // The path on disk has a UUID prefix, but CrossFile.name is the bare name, and the receivers'
    // saved paths such as "other/big.bin" are checked against that bare name.
    CrossFile fileOf(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(newId() + QLatin1Char('-') + name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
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
        // The two identities are generated once and reused by every test.
        m_sender = security_helper::generate();
        m_receiver = security_helper::generate();
    }

    // One receiver declines, one drops every upload midway, the third takes the file: each ends
    // its own way, with its own history entry, and the third gets every byte.
    void outcomesAreIndependent()
    {
        // The first fake receiver refuses prepare-upload with 403. It answers anything else, such
        // as a cancel, with an empty 200.
        MiniHttpServer declining;
        QVERIFY(declining.listen());
        declining.setHandler([](const MiniRequest &r) -> std::optional<MiniReply> {
            return r.target == api("prepare-upload") ? answer(403, messageJson("Declined")) : answer(200, {});
        });

        // A little over 8 MiB, so each upload attempt is still under way when the dropping server
        // cuts it.
        const QByteArray bytes = patternBytes(3, 8 * 1024 * 1024 + 5);
        const CrossFile file = fileOf(QStringLiteral("big.bin"), bytes);
        // The session id the dropping server grants. The test later expects the sender's cancel
        // request to name it.
        const QString droppedSession = newId();
        MiniHttpServer dropping;
        bool uploading = false;
        // Small socket buffers, and a note of the first upload's head: its first bytes end the
        // connection.
        dropping.setGoSilent([&uploading](const MiniRequest &r) {
            // The flag latches: once any request to the upload path has been seen, it stays set.
            // Returning false means this server never actually goes silent.
            uploading = uploading || r.target.startsWith(api("upload"));
            return false;
        });
        QVERIFY(dropping.listen());
        dropping.setHandler([&](const MiniRequest &r) -> std::optional<MiniReply> {
            return r.target == api("prepare-upload") ? answer(200, grantBody(droppedSession, file.id))
                                                     : answer(200, {});
        });
        // After an upload has begun, every body chunk that arrives closes all connections. This
        // cuts every attempt, retries included, before its body completes.
        connect(&dropping, &MiniHttpServer::bodyBytes, this, [&] {
            if (uploading)
                dropping.closeConnections();
        });

        ServerRig receiver(m_receiver);
        QVERIFY(receiver.start());
        Sender sender(m_sender);
        // The real receiver trusts the sender, so its proposal goes ahead without a user decision
        // and the file is streamed straight away.
        receiver.preferences().setTrusted(sender.fingerprint(), true);

        QSignalSpy finished(&sender.group(), &GroupSendService::finished);
        const auto run = sender.start({deviceAt(declining.port(), QStringLiteral("fp-declining")),
                                       deviceAt(dropping.port(), QStringLiteral("fp-dropping")),
                                       deviceAt(receiver.port(), receiver.fingerprint())},
                                      {file});
        // A longer wait than kWaitMs, because the dropping member goes through every retry attempt
        // before it fails.
        QVERIFY(QTest::qWaitFor([&] { return run->done; }, 60000));
        QVERIFY(!run->error);
        QCOMPARE(finished.count(), 1);
        QVERIFY(sender.group().isOver());
        QVERIFY(!sender.group().isSending());
        QCOMPARE(sender.group().members().size(), size_t(3));

        QCOMPARE(statusOf(sender.member(0)), QStringLiteral("failed"));
        QCOMPARE(sender.member(0).state().session->error,
                 std::optional<QString>(QStringLiteral("The receiver declined the transfer.")));
        QVERIFY(sender.member(0).error());
        QCOMPARE(declining.requests().size(), 1); // a refusal leaves nothing to cancel

        QCOMPARE(statusOf(sender.member(1)), QStringLiteral("failed"));
        QVERIFY(sender.member(1).state().session->error);
        QVERIFY(sender.member(1).error());
        // Every attempt was cut short, and the receiver was told to drop the session.
        QCOMPARE(sender.pauses.value(QStringLiteral("127.0.0.1:%1").arg(dropping.port())).size(), retryAttempts - 1);
        QVERIFY(dropping.bodyBytesReceived() > 0);
        // No upload request reached the dropping server with the whole body.
        for (const MiniRequest &r : dropping.requests())
            QVERIFY(!r.target.startsWith(api("upload")) || r.bodySize < bytes.size());
        // The last request must be the cancel for the granted session, so the cancel is sent after
        // the final failed attempt.
        QCOMPARE(dropping.requests().last().target, api("cancel") + "?sessionId=" + droppedSession.toUtf8());
        QVERIFY(!sender.member(1).transfers().outgoing()->progress().state().file(file.id)->completed);

        QCOMPARE(statusOf(sender.member(2)), QStringLiteral("completed"));
        QVERIFY(!sender.member(2).error());
        QCOMPARE(sender.member(2).transfers().outgoing()->progress().state().overall, 1.0);
        // The binary file is saved under the receiver's "other" folder, and the hash comparison
        // proves that every byte arrived intact.
        QCOMPARE(sha256OfFile(receiver.receiveDir() + QStringLiteral("/other/big.bin")), sha256(bytes));
        // The receiver writes its own history entry after the sender has already finished, so the
        // test waits for it.
        QVERIFY(QTest::qWaitFor([&] { return !receiver.history().state().empty(); }, kWaitMs));
        QCOMPARE(receiver.history().state().front().outcome, TransferOutcome::completed);

        const std::map<QString, QString> expected{{QStringLiteral("fp-declining"), QStringLiteral("failed")},
                                                  {QStringLiteral("fp-dropping"), QStringLiteral("failed")},
                                                  {receiver.fingerprint(), QStringLiteral("completed")}};
        // The three distinct fingerprints give three map keys, so an extra, missing or misfiled
        // history entry changes the map.
        QCOMPARE(sender.outcomes(), expected);
        for (const TransferHistoryEntry &e : sender.rig.history().state())
            QCOMPARE(e.direction, TransferDirection::sent);
    }

    // One member cancelled while both receivers' users decide: its receiver drops the proposal,
    // the other proposal still waits and completes once accepted.
    void cancelOneMember()
    {
        ServerRig first(m_receiver), second(m_receiver);
        QVERIFY(first.start());
        QVERIFY(second.start());
        Sender sender(m_sender);
        const auto run = sender.start(
            {deviceAt(first.port(), QStringLiteral("fp-first")), deviceAt(second.port(), QStringLiteral("fp-second"))},
            {CrossFile::text(newId(), QStringLiteral("hello both"))});
        // Neither receiver trusts the sender, so both proposals stay pending and both members keep
        // running until a user accepts.
        QVERIFY(QTest::qWaitFor([&] { return pending(first) && pending(second); }, kWaitMs));

        awaitTask(sender.group().cancelMember(7)); // out of range: nothing
        // A negative index is out of range too. The check that follows shows neither call
        // cancelled anything.
        awaitTask(sender.group().cancelMember(-1));
        QVERIFY(running(sender.member(0)) && running(sender.member(1)));

        awaitTask(sender.group().cancelMember(0));
        QCOMPARE(statusOf(sender.member(0)), QStringLiteral("cancelled"));
        // Cancelling the member makes its receiver drop the proposal it was holding.
        QVERIFY(QTest::qWaitFor([&] { return !first.state().activeSession; }, kWaitMs));
        // A short pause gives a cancel that wrongly reached the second member time to show up
        // before it is checked.
        QTest::qWait(100);
        QVERIFY(running(sender.member(1)));
        QVERIFY(pending(second));
        QVERIFY(sender.group().isSending());

        // Accepting on the second receiver lets member 1 upload. The group's run finishes only
        // once that member completes.
        second.server().acceptSession(second.state().activeSession->sessionId);
        QVERIFY(QTest::qWaitFor([&] { return run->done; }, kWaitMs));
        QCOMPARE(statusOf(sender.member(0)), QStringLiteral("cancelled"));
        QCOMPARE(statusOf(sender.member(1)), QStringLiteral("completed"));
        const std::map<QString, QString> expected{{QStringLiteral("fp-first"), QStringLiteral("cancelled")},
                                                  {QStringLiteral("fp-second"), QStringLiteral("completed")}};
        QCOMPARE(sender.outcomes(), expected);
        QCOMPARE(first.history().state().front().outcome, TransferOutcome::cancelled);
        // A text CrossFile is saved as documents/message.txt.
        QCOMPARE(second.receivedFiles(), QStringList{QStringLiteral("documents/message.txt")});
    }

    void deviceGivenTwice_data()
    {
        QTest::addColumn<QString>("otherIp");
        QTest::addColumn<bool>("fingerprinted");
        // The second address is never asked: it leads nowhere.
        QTest::newRow("same fingerprint, another address") << "127.0.0.9" << true;
        // Same ip, same port and an empty fingerprint: the two entries are identical.
        QTest::newRow("typed twice, no fingerprint") << "127.0.0.1" << false;
    }

    // The same device twice in the list is one member, one proposal, one history entry.
    void deviceGivenTwice()
    {
        QFETCH(QString, otherIp);
        QFETCH(bool, fingerprinted);
        ServerRig receiver(m_receiver);
        QVERIFY(receiver.start());
        Sender sender(m_sender);
        receiver.preferences().setTrusted(sender.fingerprint(), true);
        // With fingerprinted false, both devices carry an empty fingerprint, so only their address
        // and port can match them.
        const QString fingerprint = fingerprinted ? receiver.fingerprint() : QString();
        const auto run =
            sender.start({deviceAt(receiver.port(), fingerprint), deviceAt(receiver.port(), fingerprint, otherIp)},
                         {fileOf(QStringLiteral("once.bin"), patternBytes(1, 300000))});
        QVERIFY(QTest::qWaitFor([&] { return run->done; }, kWaitMs));
        // In both rows the two list entries collapse into a single member.
        QCOMPARE(sender.group().members().size(), size_t(1));
        QCOMPARE(statusOf(sender.member(0)), QStringLiteral("completed"));
        QCOMPARE(sender.rig.history().state().size(), size_t(1));
        // The file arrives once, not twice.
        QCOMPARE(receiver.receivedFiles(), QStringList{QStringLiteral("other/once.bin")});
        QVERIFY(QTest::qWaitFor([&] { return !receiver.history().state().empty(); }, kWaitMs));
        QCOMPARE(receiver.history().state().size(), size_t(1));
    }

    // A second group while one runs is refused and changes nothing; an empty one does nothing.
    // Cancelling them all ends the group with every member cancelled.
    void oneGroupAtATime()
    {
        ServerRig receiver(m_receiver);
        QVERIFY(receiver.start());
        Sender sender(m_sender);
        QSignalSpy membersChanged(&sender.group(), &GroupSendService::membersChanged);
        const QList<CrossFile> message{CrossFile::text(newId(), QStringLiteral("first"))};
        // An empty device list, or an empty file list, returns without creating members. So
        // membersChanged never fires and the group is not over.
        awaitTask(sender.group().sendToDevices({}, message));
        awaitTask(sender.group().sendToDevices({deviceAt(receiver.port(), receiver.fingerprint())}, {}));
        QCOMPARE(membersChanged.count(), 0);
        QVERIFY(!sender.group().isOver());

        const auto run = sender.start({deviceAt(receiver.port(), receiver.fingerprint())}, message);
        QVERIFY(QTest::qWaitFor([&] { return pending(receiver); }, kWaitMs));
        // membersChanged fires once, when the running group's members are set.
        QCOMPARE(membersChanged.count(), 1);
        const GroupSendMember *shown = &sender.member(0);
        // While one group runs, a second sendToDevices call throws SendInProgressError.
        QVERIFY_THROWS_EXCEPTION(
            SendInProgressError,
            awaitTask(sender.group().sendToDevices({deviceAt(receiver.port(), QStringLiteral("another"))}, message)));
        QCOMPARE(membersChanged.count(), 1);
        QCOMPARE(sender.group().members().size(), size_t(1));
        // The shown member is still the same object, not a rebuilt one.
        QCOMPARE(&sender.member(0), shown);
        QVERIFY(running(sender.member(0)));

        // cancelAll ends the run with every member cancelled, and the receiver then drops its
        // session.
        awaitTask(sender.group().cancelAll());
        QVERIFY(QTest::qWaitFor([&] { return run->done; }, kWaitMs));
        QCOMPARE(statusOf(sender.member(0)), QStringLiteral("cancelled"));
        QVERIFY(sender.group().isOver());
        QVERIFY(QTest::qWaitFor([&] { return !receiver.state().activeSession; }, kWaitMs));
    }

    void dismissWhileRunning_data()
    {
        QTest::addColumn<bool>("uploading");
        QTest::newRow("receivers deciding") << false;
        QTest::newRow("files streaming") << true;
    }

    // Taking the group off show while it runs cancels every member at its receiver and waits
    // for their flows to end before they go.
    void dismissWhileRunning()
    {
        QFETCH(bool, uploading);
        ServerRig first(m_receiver), second(m_receiver);
        QVERIFY(first.start());
        QVERIFY(second.start());
        Sender sender(m_sender);
        if (uploading) {
            first.preferences().setTrusted(sender.fingerprint(), true);
            second.preferences().setTrusted(sender.fingerprint(), true);
        }
        // 64 MiB, so the upload is still streaming when the dismiss takes effect.
        const qint64 size = 64 * 1024 * 1024;
        const CrossFile big = fileOf(QStringLiteral("huge.bin"), patternBytes(0, size));
        QSignalSpy membersChanged(&sender.group(), &GroupSendService::membersChanged);

        // Dismissed from the first sign of the awaited stage, so that no member can end first.
        std::optional<QCoro::Task<void>> dismissing;
        // Set only when the member list empties after the dismiss has started.
        bool dismissed = false;
        // Starts the dismiss at most once. A call with now false, or any call after the dismiss
        // has begun, does nothing.
        const auto dismissWhen = [&](bool now) {
            if (dismissing || !now)
                return;
            dismissing = observeTask(sender.group().dismiss(), std::make_shared<RunningTask>());
        };
        // In the streaming row, the dismiss starts at the first memberChanged whose member has
        // moved at least one byte. Indexes past the list, and members with no outgoing transfer
        // yet, are skipped.
        connect(&sender.group(), &GroupSendService::memberChanged, this, [&](qsizetype i) {
            const auto &members = sender.group().members();
            if (!uploading || size_t(i) >= members.size() || !members[size_t(i)]->transfers().outgoing())
                return;
            dismissWhen(members[size_t(i)]->transfers().outgoing()->progress().state().transferredBytes > 0);
        });
        // Recomputed on each membersChanged, so dismissed turns true only once the list is empty
        // after the dismiss began.
        connect(&sender.group(), &GroupSendService::membersChanged, this,
                [&] { dismissed = dismissing && sender.group().members().empty(); });

        const auto run = sender.start(
            {deviceAt(first.port(), QStringLiteral("fp-first")), deviceAt(second.port(), QStringLiteral("fp-second"))},
            {big});
        // In the deciding row, the dismiss starts once both receivers hold pending proposals.
        if (!uploading) {
            QVERIFY(QTest::qWaitFor([&] { return pending(first) && pending(second); }, kWaitMs));
            dismissWhen(true);
        }
        QVERIFY(QTest::qWaitFor([&] { return dismissed; }, kWaitMs));
        // Detaches the test's handlers, so the later group run cannot start another dismiss.
        disconnect(&sender.group(), nullptr, this, nullptr);
        QVERIFY(run->done);
        QVERIFY(!sender.group().isSending());
        // Two changes in total: the members are set at the start and cleared by the dismiss.
        QCOMPARE(membersChanged.count(), 2);
        const std::map<QString, QString> expected{{QStringLiteral("fp-first"), QStringLiteral("cancelled")},
                                                  {QStringLiteral("fp-second"), QStringLiteral("cancelled")}};
        QCOMPARE(sender.outcomes(), expected);
        for (ServerRig *receiver : {&first, &second}) {
            QVERIFY(QTest::qWaitFor([&] { return !receiver->state().activeSession; }, kWaitMs));
            const QString saved = receiver->receiveDir() + QStringLiteral("/other/huge.bin");
            // Either nothing was saved, or the saved file is shorter than the full 64 MiB.
            QVERIFY(!QFileInfo::exists(saved) || QFileInfo(saved).size() < size);
        }

        // The service takes a new group afterwards.
        const auto again = sender.start({deviceAt(first.port(), QStringLiteral("fp-first"))},
                                        {CrossFile::text(newId(), QStringLiteral("again"))});
        // The new run either reaches a pending proposal at the first receiver or ends. After the
        // dismiss it must be done.
        QVERIFY(QTest::qWaitFor([&] { return pending(first) || run->done; }, kWaitMs));
        awaitTask(sender.group().dismiss());
        QVERIFY(again->done);
    }
};

QTEST_GUILESS_MAIN(TestGroupSend)
#include "tst_group_send.moc"
