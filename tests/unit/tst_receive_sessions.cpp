/*
 * Unit tests for ReceiveSessions, which holds proposals waiting for a decision, upload tokens
 * issued for admitted files, bytes kept for resuming, saved paths and the rules for resolving a
 * cancel request. The helpers build a one-file session state and a pending entry with a fresh
 * decision and a creation time aged back from a fixed instant of 1,000,000 ms. Each test builds
 * its own ReceiveSessions, so no state carries from one test to the next. Inside a test, tokens
 * come only from admit, and every upload is bracketed by beginUpload and endUpload.
 */
#include "transfer/receive_sessions.h"
#include "util/file_saver.h"

#include <QtTest>

using namespace tembrix;

namespace {

// Default sender address; tests pass a different address against it to check rules that bind a
// token to one sender.
const QString kSender = QStringLiteral("10.0.0.2");

// Each file is keyed by its id, named id.txt, sized 3 and typed text/plain; the size 3 is what
// heldForResume later expects as fileSize.
FileDtoMap filesOf(const QStringList &ids)
{
    FileDtoMap files;
    for (const QString &id : ids)
        files.insert(id, FileDto{id, id + QStringLiteral(".txt"), 3, QStringLiteral("text/plain"), {}});
    return files;
}

// Every built session carries the single file f1, so admitting it yields exactly one token.
ReceiveSessionState session(const QString &id, ReceiveSessionStatus status, const QString &fingerprint = {},
                            const QString &ip = kSender)
{
    ReceiveSessionState s;
    s.sessionId = id;
    s.sender.fingerprint = fingerprint;
    s.senderIp = ip;
    s.files = filesOf({QStringLiteral("f1")});
    s.status = status;
    return s;
}

// Creation time is 1,000,000 ms minus ageMs, so staleProposals given now = 1,000,000 sees an age
// of exactly ageMs; for example, ageMs 361000 gives a creation time of 639000.
ReceiveSessions::Pending pendingOf(const ReceiveSessionState &state, qint64 ageMs = 0)
{
    return {state, std::make_shared<ReceiveSessions::Decision>(), QDateTime::fromMSecsSinceEpoch(1'000'000 - ageMs)};
}

} // namespace

class TestReceiveSessions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The busy rule over the active session the screens show.
    void busy_data()
    {
        QTest::addColumn<bool>("proposalWaits");
        QTest::addColumn<int>("activeStatus"); // -1: no active session
        QTest::addColumn<bool>("tokensLeft");
        QTest::addColumn<bool>("busy");
        // The rows expect busy only while a proposal is registered and the shown session is
        // pending, or while the shown session is accepted and still has tokens; a declined session
        // with tokens is not busy.
        const int accepted = int(ReceiveSessionStatus::accepted);
        QTest::newRow("nothing") << false << -1 << false << false;
        QTest::newRow("a proposal waits") << true << int(ReceiveSessionStatus::pending) << false << true;
        QTest::newRow("pending shown, proposal gone") << false << int(ReceiveSessionStatus::pending) << false << false;
        QTest::newRow("accepted with tokens left") << false << accepted << true << true;
        QTest::newRow("accepted, all uploaded") << false << accepted << false << false;
        QTest::newRow("declined") << false << int(ReceiveSessionStatus::declined) << true << false;
        QTest::newRow("completed") << false << int(ReceiveSessionStatus::completed) << false << false;
    }

    void busy()
    {
        QFETCH(bool, proposalWaits);
        QFETCH(int, activeStatus);
        QFETCH(bool, tokensLeft);
        QFETCH(bool, busy);
        ReceiveSessions sessions;
        const QString id = QStringLiteral("s1");
        // The proposal is registered under the same id as the shown session, so isBusy can match
        // the two.
        if (proposalWaits)
            sessions.addPending(id, pendingOf(session(id, ReceiveSessionStatus::pending)));
        // Admitting f1 issues a token, which stands for the "tokens left" case.
        if (tokensLeft)
            sessions.admit(id, filesOf({QStringLiteral("f1")}));
        std::optional<ReceiveSessionState> active;
        if (activeStatus >= 0)
            active = session(id, ReceiveSessionStatus(activeStatus));
        QCOMPARE(sessions.isBusy(active), busy);
    }

    // A token admits one upload at a time; a failed attempt frees it for the same address only;
    // a success uses it up and ends the session's work when it was the last.
    void tokenLifecycle()
    {
        ReceiveSessions sessions;
        const TokenMap tokens =
            sessions.admit(QStringLiteral("s1"), filesOf({QStringLiteral("a"), QStringLiteral("b")}));
        // One token is issued per file, keyed by file id.
        QCOMPARE(tokens.keys(), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
        const QString a = *tokens.find(QStringLiteral("a"));
        const QString b = *tokens.find(QStringLiteral("b"));
        ReceiveSessions::Target target;
        using A = ReceiveSessions::UploadAdmission;

        QCOMPARE(sessions.beginUpload(QStringLiteral("nope"), kSender, target), A::unknownToken);
        QCOMPARE(sessions.beginUpload(a, kSender, target), A::admitted);
        QCOMPARE(target.fileId, QStringLiteral("a"));
        QCOMPARE(target.sessionId, QStringLiteral("s1"));
        // A second begin on a token whose upload is still running is refused rather than admitted
        // twice.
        QCOMPARE(sessions.beginUpload(a, kSender, target), A::alreadyRunning);

        sessions.endUpload(a, false, kSender);
        QCOMPARE(sessions.beginUpload(a, QStringLiteral("10.0.0.9"), target), A::unknownToken);
        QCOMPARE(sessions.beginUpload(a, kSender, target), A::admitted);
        // A successful end uses the token up; b is still outstanding, so the session keeps work
        // left.
        sessions.endUpload(a, true, kSender);
        QCOMPARE(sessions.beginUpload(a, kSender, target), A::unknownToken);
        QVERIFY(sessions.hasWorkLeft(QStringLiteral("s1")));

        QCOMPARE(sessions.beginUpload(b, kSender, target), A::admitted);
        // An upload that is running but not yet ended still counts as work left.
        QVERIFY(sessions.hasWorkLeft(QStringLiteral("s1")));
        sessions.endUpload(b, true, kSender);
        QVERIFY(!sessions.hasWorkLeft(QStringLiteral("s1")));
    }

    // Forgetting a session drops its tokens, uploads under way and saved paths; an upload that
    // ends afterwards changes nothing.
    void forgetSession()
    {
        ReceiveSessions sessions;
        const TokenMap one = sessions.admit(QStringLiteral("s1"), filesOf({QStringLiteral("a")}));
        // s2 gets its own token for the same file id a, which shows that forgetting s1 leaves s2
        // untouched.
        const TokenMap two = sessions.admit(QStringLiteral("s2"), filesOf({QStringLiteral("a")}));
        ReceiveSessions::Target target;
        QCOMPARE(sessions.beginUpload(*one.find(QStringLiteral("a")), kSender, target),
                 ReceiveSessions::UploadAdmission::admitted);
        sessions.addSavedPath(QStringLiteral("s1"), QStringLiteral("a"), QStringLiteral("/x"));

        // forgetSession reports true only for a session it knew.
        QVERIFY(sessions.forgetSession(QStringLiteral("s1")));
        QVERIFY(!sessions.forgetSession(QStringLiteral("unknown")));
        QVERIFY(!sessions.hasWorkLeft(QStringLiteral("s1")));
        QVERIFY(sessions.takeSavedPaths(QStringLiteral("s1")).isEmpty());
        // Ending an upload that began under the forgotten s1 neither revives s1 nor touches s2.
        sessions.endUpload(*one.find(QStringLiteral("a")), true, kSender);
        QVERIFY(sessions.hasWorkLeft(QStringLiteral("s2")));
    }

    void heldForResume_data()
    {
        // The steps before the question, one letter each: b begins an upload, f fails it keeping
        // bytes, s succeeds.
        QTest::addColumn<bool>("resumes");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("askedFrom");
        QTest::addColumn<int>("answer"); // -1: none (404), 0: nothing held, 1: the kept bytes, 2: running
        // A session admitted without resume reports nothing held, even after a failed attempt.
        QTest::newRow("a session that does not resume") << false << "bf" << kSender << -1;
        QTest::newRow("before any attempt") << true << "" << kSender << 0;
        QTest::newRow("while an attempt arrives") << true << "b" << kSender << 2;
        QTest::newRow("after a failed attempt") << true << "bf" << kSender << 1;
        QTest::newRow("from another address") << true << "bf" << QStringLiteral("10.0.0.9") << -1;
        // The next begin takes the kept bytes over, so the token reports a running upload and no
        // held part.
        QTest::newRow("the next attempt took them") << true << "bfb" << kSender << 2;
        QTest::newRow("the file is in") << true << "bfbs" << kSender << -1;
    }

    // What a token keeps for a sender that asks to resume, and that only its last sender learns.
    void heldForResume()
    {
        QFETCH(bool, resumes);
        QFETCH(QString, steps);
        QFETCH(QString, askedFrom);
        QFETCH(int, answer);
        ReceiveSessions s;
        // The third admit argument turns resuming on; entries()[0].second is the token for f1.
        const QString token =
            s.admit(QStringLiteral("s1"), filesOf({QStringLiteral("f1")}), resumes).entries()[0].second;
        // The last constructor argument, 2, is the length that agreeOffset must match further
        // down.
        const auto kept = std::make_shared<HeldPart>(-1, QString(), QString(), 2);
        ReceiveSessions::Target target;
        // 'b' must always be admitted; any other letter ends the upload, as a success only for
        // 's', and hands kept over as the bytes to hold.
        for (QChar step : steps) {
            if (step == QLatin1Char('b'))
                QCOMPARE(s.beginUpload(token, kSender, target), ReceiveSessions::UploadAdmission::admitted);
            else
                s.endUpload(token, step == QLatin1Char('s'), kSender, kept);
        }
        const std::optional<ReceiveSessions::Held> held = s.heldFor(token, askedFrom);
        // Answer -1 means heldFor returns no value at all.
        QCOMPARE(held.has_value(), answer >= 0);
        if (!held)
            return;
        QCOMPARE(held->running, answer == 2);
        // This compares shared_ptr identity, so the part reported must be the very object handed
        // to endUpload.
        QCOMPARE(held->part == kept, answer == 1);
        QCOMPARE(held->fileSize, qint64(3));
        // An offset is agreed only for the bytes the token still keeps, at their exact length.
        QVERIFY(!s.agreeOffset(token, kept, 1));
        // Length 2 is agreed only when kept is still held (answer 1); it is refused while an
        // upload runs or when nothing is held.
        QCOMPARE(s.agreeOffset(token, kept, 2), answer == 1);
        if (answer == 1) {
            // After agreement, the next begin passes the held part and the agreed offset to the
            // target, and heldFor stops reporting a part.
            QVERIFY(s.beginUpload(token, kSender, target) == ReceiveSessions::UploadAdmission::admitted);
            QVERIFY(target.held == kept);
            QCOMPARE(target.agreedOffset, std::optional<qint64>(2));
            QVERIFY(!s.heldFor(token, kSender)->part);
        }
    }

    void resolveCancel_data()
    {
        QTest::addColumn<QString>("sessionId");   // "-" for absent
        QTest::addColumn<QString>("fingerprint"); // "-" for absent
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("expected"); // empty: none
        const QString none;
        // A non-empty explicit id is returned unchanged, even when no session has that id.
        QTest::newRow("id wins, known or not") << "anything"
                                               << "fp-p" << kSender << "anything";
        // An empty id counts as absent, so the fingerprint decides, here matching the waiting
        // proposal p1.
        QTest::newRow("empty id, fingerprint of the waiting proposal") << ""
                                                                       << "fp-p" << kSender << "p1";
        QTest::newRow("fingerprint of the accepted session") << "-"
                                                             << "fp-a" << kSender << "a1";
        // A matching fingerprint from a different address resolves to nothing.
        QTest::newRow("right fingerprint, other address") << "-"
                                                          << "fp-p"
                                                          << "10.0.0.3" << none;
        QTest::newRow("unknown fingerprint") << "-"
                                             << "fp-x" << kSender << none;
        QTest::newRow("nothing given") << "-"
                                       << "-" << kSender << none;
        QTest::newRow("both empty") << ""
                                    << "" << kSender << none;
    }

    void resolveCancel()
    {
        QFETCH(QString, sessionId);
        QFETCH(QString, fingerprint);
        QFETCH(QString, from);
        QFETCH(QString, expected);
        ReceiveSessions sessions;
        sessions.addPending(QStringLiteral("p1"), pendingOf(session(QStringLiteral("p1"), ReceiveSessionStatus::pending,
                                                                    QStringLiteral("fp-p"))));
        const auto active = session(QStringLiteral("a1"), ReceiveSessionStatus::accepted, QStringLiteral("fp-a"));
        // "-" maps to nullopt so rows can tell an absent value from an empty one.
        const auto given = [](const QString &v) { return v == QLatin1String("-") ? std::nullopt : std::optional(v); };
        const auto id = sessions.resolveCancel(given(sessionId), given(fingerprint), from, active);
        QCOMPARE(id.value_or(QString()), expected);
    }

    void staleProposalsAndRelease()
    {
        ReceiveSessions sessions;
        // With a limit of 360 s, old (361 s) is stale but edge (exactly 360 s) is not, so an age
        // equal to the limit is kept.
        auto old = pendingOf(session(QStringLiteral("old"), ReceiveSessionStatus::pending), 361'000);
        auto edge = pendingOf(session(QStringLiteral("edge"), ReceiveSessionStatus::pending), 360'000);
        // The decision pointer is copied before old is moved, so it can still be checked after
        // releaseAll.
        const auto decision = old.decision;
        sessions.addPending(QStringLiteral("old"), std::move(old));
        sessions.addPending(QStringLiteral("edge"), std::move(edge));
        QCOMPARE(sessions.staleProposals(QDateTime::fromMSecsSinceEpoch(1'000'000), std::chrono::seconds(360)),
                 QStringList{QStringLiteral("old")});

        // releaseAll empties the pending proposals and fires each of their decisions with the
        // given exception.
        sessions.releaseAll(std::make_exception_ptr(ReceiveSessionEndedError(QStringLiteral("Cancelled"))));
        QVERIFY(!sessions.hasPending());
        QVERIFY(decision->fired());
    }
};

// Runs without a GUI; the moc include below is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_GUILESS_MAIN(TestReceiveSessions)
#include "tst_receive_sessions.moc"
