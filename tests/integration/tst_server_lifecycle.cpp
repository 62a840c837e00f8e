/*
 * Integration tests that run a real server through a ServerRig built inside each test, send it raw
 * HTTP or HTTPS requests and compare status, headers and byte-exact JSON bodies. They also inspect
 * the nearby-devices list and the server state. The tests cover the info and register routes,
 * routing rules, rejected register bodies, moving off a busy port, the order in which start, stop
 * and next-port tasks run, restarts that keep a session, certificate pinning, and stop closing
 * open connections. Two identities are generated once and shared by every test. The helpers in the
 * anonymous namespace build expected bodies from the rig's own fingerprint and port, so their
 * field order and spacing must match what the server writes.
 */
#include "discovery/nearby_devices_service.h"
#include "network/http_client.h"
#include "network/http_client_factory.h"
#include "server_rig.h"
#include "util/security_helper.h"

#include <QSignalSpy>
#include <QTest>

using namespace tembrix;
using namespace tembrix::test;

namespace {

// Expected info answer for this rig. Tests compare it with QCOMPARE on raw bytes, so any change in
// key order, spacing or values on the server side makes them fail.
QByteArray infoBytes(ServerRig &rig)
{
    return "{\"alias\":\"Receiver\",\"version\":\"2.1\",\"fingerprint\":\"" + rig.fingerprint().toUtf8() +
           "\",\"deviceModel\":\"Unknown\",\"deviceType\":\"desktop\",\"download\":false}";
}

// Expected register answer: the info fields plus the rig's bound port and the protocol string the
// caller passes, which is "https" or "http" to match the rig's mode.
QByteArray registerBytes(ServerRig &rig, const char *protocol)
{
    return "{\"alias\":\"Receiver\",\"version\":\"2.1\",\"fingerprint\":\"" + rig.fingerprint().toUtf8() +
           "\",\"port\":" + QByteArray::number(rig.port()) +
           ",\"deviceModel\":\"Unknown\",\"deviceType\":\"desktop\",\"protocol\":\"" + protocol +
           "\",\"download\":false}";
}

// Builds a complete register POST as a phone at port 4000 that claims the https protocol. The
// fingerprint is a parameter so tests can register the peer, the receiver's own fingerprint, or
// several made-up identities.
QByteArray registerRequest(const QString &fingerprint)
{
    const QByteArray body = "{\"alias\":\"Phone\",\"version\":\"2.1\",\"fingerprint\":\"" + fingerprint.toUtf8() +
                            "\",\"port\":4000,\"deviceModel\":\"Pixel\",\"deviceType\":\"mobile\","
                            "\"protocol\":\"https\",\"download\":false}";
    // The Content-Type header is sent here; registerRejectsBadBody sends its bodies without one
    // and still expects a JSON error.
    return HttpTestClient::request("POST", api("register"), {{"Content-Type", "application/json"}}, body);
}

} // namespace

// Each private slot is one test case, and a slot ending in _data supplies the rows for the slot of
// the same name. The two identities below live as long as the test object.
class TestServerLifecycle : public QObject
{
    Q_OBJECT

    StoredSecurityContext m_identity;
    // Client-side identity used for TLS connections and as the fingerprint of the registering
    // phone.
    StoredSecurityContext m_peer;

private Q_SLOTS:
    // Runs once before the first test, so every rig and every data row shares the same two
    // identities.
    void initTestCase()
    {
        isolate();
        m_identity = security_helper::generate();
        m_peer = security_helper::generate();
    }

    // Runs infoAndRegister once over plain HTTP and once over HTTPS.
    void infoAndRegister_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("HTTP") << false;
        QTest::newRow("HTTPS") << true;
    }

    void infoAndRegister()
    {
        QFETCH(bool, https);
        ServerRig rig(m_identity, https);
        QVERIFY(rig.start());
        const QByteArray json = "application/json; charset=utf-8";

        // The peer identity is passed so the HTTPS row connects with its certificate.
        const auto info = rig.fetch(HttpTestClient::request("GET", api("info")), m_peer);
        QVERIFY(info);
        QCOMPARE(info->status, 200);
        QCOMPARE(info->header("Content-Type"), json);
        QCOMPARE(info->body, infoBytes(rig));

        // Reference taken once; each later check reads the state as it stands after the latest
        // request.
        auto &nearby = rig.c.nearbyDevices();
        const auto registered = rig.fetch(registerRequest(m_peer.fingerprint), m_peer);
        QVERIFY(registered);
        QCOMPARE(registered->status, 200);
        QCOMPARE(registered->header("Content-Type"), json);
        QCOMPARE(registered->body, registerBytes(rig, https ? "https" : "http"));
        QCOMPARE(nearby.state().devices.size(), 1);
        const Device *device = nearby.state().devices.find(m_peer.fingerprint);
        QVERIFY(device);
        // The address comes from the connection, which is loopback, while port, alias and https
        // come from the payload. So https is true even in the HTTP row.
        QCOMPARE(device->ip, QStringLiteral("127.0.0.1"));
        QCOMPARE(device->port, 4000);
        QCOMPARE(device->alias, QStringLiteral("Phone"));
        QVERIFY(device->https);
        QCOMPARE(device->deviceType, DeviceType::mobile);

        // A payload with our own fingerprint is never listed. Over HTTPS it is refused outright,
        // since the peer's certificate is not ours.
        const auto own = rig.fetch(registerRequest(rig.fingerprint()), m_peer);
        QVERIFY(own);
        // The same payload gets 403 over HTTPS and 200 over plain HTTP, yet in both cases the list
        // keeps its single entry.
        QCOMPARE(own->status, https ? 403 : 200);
        QCOMPARE(nearby.state().devices.size(), 1);
        QVERIFY(!nearby.state().devices.contains(rig.fingerprint()));
    }

    // A peer that was reset registers again under a new identity from the same address and port:
    // its new entry replaces the old one, while a pinned device there stays as the user left it.
    void resetPeerReplacesItsOldEntry()
    {
        ServerRig rig(m_identity);
        QVERIFY(rig.start());
        // Pinned before anything registers, so "pinned-one" is already pinned when it first
        // appears.
        rig.preferences().setPinned(QStringLiteral("pinned-one"), true);
        auto &nearby = rig.c.nearbyDevices();
        for (const char *fingerprint : {"pinned-one", "before-reset", "after-reset"}) {
            const auto answer = rig.fetch(registerRequest(QString::fromLatin1(fingerprint)));
            QVERIFY(answer);
            QCOMPARE(answer->status, 200);
        }
        // Sorted because only the set of keys is asserted, not their order.
        QStringList listed = nearby.state().devices.keys();
        listed.sort();
        QCOMPARE(listed, (QStringList{QStringLiteral("after-reset"), QStringLiteral("pinned-one")}));
        const Device *now = nearby.state().devices.find(QStringLiteral("after-reset"));
        QVERIFY(now);
        QCOMPARE(now->ip, QStringLiteral("127.0.0.1"));
        QCOMPARE(now->port, 4000);
    }

    // Rows show that the method is matched regardless of case, a query string is ignored, and the
    // path must match exactly, with no trailing slash and not the v1 prefix. Every miss is a 404.
    void routing_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");

        QTest::newRow("lower-case get on info") << QByteArray("get") << api("info") << 200;
        QTest::newRow("info with a query") << QByteArray("GET") << api("info") + "?x=1" << 200;
        QTest::newRow("GET on register") << QByteArray("GET") << api("register") << 404;
        QTest::newRow("POST on info") << QByteArray("POST") << api("info") << 404;
        QTest::newRow("trailing slash") << QByteArray("GET") << api("info") + "/" << 404;
        QTest::newRow("GET on cancel") << QByteArray("GET") << api("cancel") << 404;
        QTest::newRow("older prefix") << QByteArray("GET") << QByteArray("/api/tembrix/v1/info") << 404;
    }

    void routing()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        ServerRig rig(m_identity);
        QVERIFY(rig.start());

        const auto answer = rig.fetch(HttpTestClient::request(method, target));
        QVERIFY(answer);
        QCOMPARE(answer->status, status);
        // Every non-200 row expects the same "Not found" message body.
        QCOMPARE(answer->body, status == 200 ? infoBytes(rig) : messageJson("Not found"));
    }

    // Each row is a register body that cannot be read: not JSON, missing fingerprint, or port
    // given as a string.
    void registerRejectsBadBody_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not JSON") << QByteArray("hello");
        QTest::newRow("no fingerprint") << QByteArray("{\"alias\":\"A\",\"version\":\"2.1\",\"port\":1}");
        QTest::newRow("port as text") << QByteArray(
            "{\"alias\":\"A\",\"version\":\"2.1\",\"fingerprint\":\"F\",\"port\":\"1\"}");
    }

    void registerRejectsBadBody()
    {
        QFETCH(QByteArray, body);
        ServerRig rig(m_identity);
        QVERIFY(rig.start());

        const auto answer = rig.fetch(HttpTestClient::request("POST", api("register"), {}, body));
        QVERIFY(answer);
        // Unreadable bodies answer 500, not 400, and still carry a JSON message; the body is
        // printed if the message is empty.
        QCOMPARE(answer->status, 500);
        QCOMPARE(answer->header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        QVERIFY2(!answer->message().isEmpty(), answer->body.constData());
        // A rejected register must leave the nearby list empty.
        QCOMPARE(rig.c.nearbyDevices().state().devices.size(), 0);
    }

    // The configured port is taken: the start-up scan moves to the next one and keeps it.
    void fallsBackToNextPort()
    {
        // Holds one port; a base of 0 means no port could be held.
        PortHolder held(1);
        QVERIFY(held.base() != 0);
        const quint16 base = held.base();
        ServerRig rig(m_identity, false, base);
        LogCapture log;

        // Passing true asks for the start-up scan. retryThenNextPort starts without it and stays
        // on the busy port.
        awaitTask(rig.server().startServer(true));

        QVERIFY(rig.state().running);
        QVERIFY(!rig.state().portBlocked);
        QVERIFY(!rig.state().error);
        QCOMPARE(rig.server().boundPort(), quint16(base + 1));
        QCOMPARE(rig.port(), quint16(base + 1));
        // The moved port is written to the config file, which is reread here through a fresh
        // PersistenceService instance.
        QCOMPARE(PersistenceService::initialize(rig.configFile())->value(keys::port).toInt(), base + 1);
        // Exact log text, including the em dash; on a mismatch every captured line is printed.
        QVERIFY2(log.contains(QStringLiteral("[ServerService] HTTP server listening on port %1 (%2 was busy \u2014 "
                                             "Please clear all apps from recents);")
                                  .arg(base + 1)
                                  .arg(base)),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
        const auto info = rig.fetch(HttpTestClient::request("GET", api("info")));
        QVERIFY(info);
        QCOMPARE(info->status, 200);
    }

    // Nine held ports starting at base, so the start-up scan finds none free.
    void allNinePortsHeld()
    {
        PortHolder held(9);
        QVERIFY(held.base() != 0);
        const quint16 base = held.base();
        ServerRig rig(m_identity, false, base);
        LogCapture log;
        QSignalSpy waits(&rig.server(), &ServerService::portBusy);

        awaitTask(rig.server().startServer(true));

        // Only the configured port is waited for (a run of ours may be letting it go); the
        // others are tried once each, so a start with every port taken ends in seconds.
        QCOMPARE(waits.count(), 5);
        // Every portBusy emission names the configured port, none of the scanned ones.
        for (const QList<QVariant> &wait : std::as_const(waits))
            QCOMPARE(wait.at(0).toInt(), int(base));
        QVERIFY(!rig.state().running);
        QVERIFY(!rig.state().starting);
        QVERIFY(rig.state().portBlocked);
        QVERIFY(rig.state().error);
        // A failed scan leaves both the in-memory port and the saved port at base.
        QCOMPARE(rig.port(), base);
        QCOMPARE(PersistenceService::initialize(rig.configFile())->value(keys::port).toInt(), int(base));
        QCOMPARE(rig.server().boundPort(), quint16(0));
        const QString failed = QStringLiteral("[ServerService] Failed to start server on port %1").arg(base);
        // The failure line must be followed by a line from the same service that carries the
        // system's "Address already in use" text.
        const qsizetype at = log.lines().indexOf(failed);
        QVERIFY2(at >= 0, qPrintable(log.lines().join(QLatin1Char('\n'))));
        QVERIFY(at + 1 < log.lines().size());
        QVERIFY(log.lines().at(at + 1).startsWith(QLatin1String("[ServerService] ")));
        QVERIFY2(log.lines().at(at + 1).contains(QLatin1String("Address already in use")),
                 qPrintable(log.lines().at(at + 1)));
    }

    // Past 65535 there is no next port: the scan must not wrap round to a port the system picks.
    void topPortHeld()
    {
        // Skips rather than fails when something else already owns 65535.
        PortHolder held(1, 65535);
        if (held.base() == 0)
            QSKIP("port 65535 could not be taken for the test");
        ServerRig rig(m_identity, false, 65535);

        awaitTask(rig.server().startServer(true));

        QVERIFY(!rig.state().running);
        QVERIFY(rig.state().portBlocked);
        QCOMPARE(rig.port(), quint16(65535));
        QCOMPARE(rig.server().boundPort(), quint16(0));

        // Spy created after the failed start, so it counts only what tryNextPort emits. At the top
        // port that must be nothing, and the state must stay equal.
        QSignalSpy changes(&rig.server(), &ServerService::stateChanged);
        const ServerState before = rig.state();
        awaitTask(rig.server().tryNextPort());
        QCOMPARE(changes.count(), 0);
        QCOMPARE(rig.state(), before);
        QCOMPARE(rig.port(), quint16(65535));
    }

    // A later start does not scan; "Use next port" moves on by one.
    void retryThenNextPort()
    {
        // Without the scan flag, the start fails on the held base and reports portBlocked;
        // tryNextPort then binds base + 1 and stores it.
        PortHolder held(1);
        QVERIFY(held.base() != 0);
        const quint16 base = held.base();
        ServerRig rig(m_identity, false, base);

        awaitTask(rig.server().startServer());
        QVERIFY(!rig.state().running);
        QVERIFY(rig.state().portBlocked);
        QCOMPARE(rig.port(), base);

        awaitTask(rig.server().tryNextPort());
        QVERIFY(rig.state().running);
        QVERIFY(!rig.state().portBlocked);
        QVERIFY(!rig.state().error);
        QCOMPARE(rig.port(), quint16(base + 1));
        QCOMPARE(rig.server().boundPort(), quint16(base + 1));
    }

    // A start that is retrying a busy port ignores a second start; the port comes free during the
    // retries and the first start binds it.
    void startWhileStarting()
    {
        PortHolder held(1);
        QVERIFY(held.base() != 0);
        ServerRig rig(m_identity, false, held.base());
        ServerService::Timing timing;
        // A short retry step keeps the first start waiting in its retry loop until the port is
        // released.
        timing.bindRetryStep = 200ms;
        rig.server().setTiming(timing);

        auto first = rig.server().startServer();
        // Not ready means the start is still retrying the busy port.
        QVERIFY(!first.isReady());
        QVERIFY(rig.state().starting);
        QSignalSpy changes(&rig.server(), &ServerService::stateChanged);
        // The second start completes at once without changing state, even with the scan flag set.
        auto second = rig.server().startServer(true);
        QVERIFY(second.isReady());
        QCOMPARE(changes.count(), 0);

        // Freeing the port lets the first start's next retry bind base itself.
        held.release();
        awaitTask(std::move(first));
        QVERIFY(rig.state().running);
        QVERIFY(!rig.state().starting);
        QCOMPARE(rig.server().boundPort(), held.base());
        QCOMPARE(rig.port(), held.base());
    }

    // "Use next port" while a start waits for a busy port: the wait ends there and the server
    // moves on, without the minutes of pauses the long retry step would take.
    void nextPortCutsARetryShort()
    {
        PortHolder held(1);
        QVERIFY(held.base() != 0);
        ServerRig rig(m_identity, false, held.base());
        ServerService::Timing timing;
        // A 60-second step means awaiting start would take far too long unless tryNextPort ends
        // its wait.
        timing.bindRetryStep = 60s;
        rig.server().setTiming(timing);

        auto start = rig.server().startServer();
        QVERIFY(rig.state().starting);
        auto next = rig.server().tryNextPort();
        // Both tasks are awaited; the start must finish promptly and the server ends up on base +
        // 1.
        awaitTask(std::move(start));
        awaitTask(std::move(next));
        QVERIFY(rig.state().running);
        QVERIFY(!rig.state().starting);
        QCOMPARE(rig.port(), quint16(held.base() + 1));
        QCOMPARE(rig.server().boundPort(), quint16(held.base() + 1));
        const auto info = rig.fetch(HttpTestClient::request("GET", api("info")));
        QVERIFY(info);
        QCOMPARE(info->status, 200);
    }

    // Starts and stops run in the order they were asked for: a stop asked while a start retries
    // a busy port ends with no server, and a start asked while a stop lets held proposals answer
    // ends with one.
    void startAndStopInOrder()
    {
        PortHolder held(1);
        QVERIFY(held.base() != 0);
        ServerRig rig(m_identity, false, held.base());
        ServerService::Timing timing;
        // The start retries every 100 ms while the stop waits behind it.
        timing.bindRetryStep = 100ms;
        rig.server().setTiming(timing);

        auto start = rig.server().startServer();
        QVERIFY(rig.state().starting);
        auto stop = rig.server().stopServer();
        // Released after the stop is queued, so the start binds and then the stop tears the server
        // down.
        held.release();
        awaitTask(std::move(start));
        awaitTask(std::move(stop));
        QVERIFY(!rig.state().running);
        QCOMPARE(rig.server().boundPort(), quint16(0));
        // An empty result means nothing answered on the port.
        QVERIFY(!rig.fetch(HttpTestClient::request("GET", api("info"))));

        QVERIFY(rig.start());
        auto sender = rig.connect();
        QVERIFY(sender);
        // One-file proposal; the server keeps the request open while the session is pending.
        sender->send(
            prepareUpload(proposalBody(m_peer.fingerprint, {{QStringLiteral("f1"), QStringLiteral("a.txt"),
                                                             QStringLiteral("text/plain"), QByteArray("hello")}})));
        QTRY_VERIFY_WITH_TIMEOUT(rig.state().activeSession.has_value(), kWaitMs);
        // Stop then start. The stop answers the held proposal "Cancelled" and clears the session,
        // and the start brings the server back.
        auto stopAgain = rig.server().stopServer();
        auto startAgain = rig.server().startServer();
        awaitTask(std::move(stopAgain));
        awaitTask(std::move(startAgain));
        QVERIFY(rig.state().running);
        QVERIFY(!rig.state().activeSession);
        const auto answer = sender->waitResponse(kWaitMs);
        QVERIFY(answer);
        QCOMPARE(answer->body, messageJson("Cancelled"));
        const auto info = rig.fetch(HttpTestClient::request("GET", api("info")));
        QVERIFY(info);
        QCOMPARE(info->status, 200);
    }

    // Starting a running server binds again on the configured port; the active session stays.
    void restartKeepsActiveSession()
    {
        ServerRig rig(m_identity);
        QVERIFY(rig.start());
        auto sender = rig.connect();
        QVERIFY(sender);
        sender->send(
            prepareUpload(proposalBody(m_peer.fingerprint, {{QStringLiteral("f1"), QStringLiteral("a.txt"),
                                                             QStringLiteral("text/plain"), QByteArray("hello")}})));
        QTRY_VERIFY_WITH_TIMEOUT(rig.state().activeSession.has_value(), kWaitMs);
        // Copied so the session after the restart can be compared field by field.
        const ReceiveSessionState session = *rig.state().activeSession;
        QCOMPARE(session.status, ReceiveSessionStatus::pending);

        const quint16 next = freePort();
        QVERIFY(next != 0);
        // The new port is set in settings before the second start, which binds it even though a
        // server is already running.
        rig.settings().setPort(next);
        QVERIFY(rig.start());
        QCOMPARE(rig.server().boundPort(), next);
        QCOMPARE(rig.state().activeSession, session);
        // The old server's connections went with it, the held proposal's included.
        QVERIFY(sender->waitDisconnected(kWaitMs));

        const auto info = rig.fetch(HttpTestClient::request("GET", api("info")));
        QVERIFY(info);
        QCOMPARE(info->status, 200);
    }

    void httpsPinning_data()
    {
        QTest::addColumn<bool>("rightPin");
        QTest::newRow("pinned to the receiver") << true;
        QTest::newRow("pinned to another certificate") << false;
    }

    // Rows pin the client either to the receiver's fingerprint or to the peer's own one, which the
    // receiver does not present.
    void httpsPinning()
    {
        QFETCH(bool, rightPin);
        ServerRig rig(m_identity, true);
        QVERIFY(rig.start());
        auto client = createHttpClient(5s, true, m_peer, rightPin ? m_identity.fingerprint : m_peer.fingerprint);
        HttpClientRequest request;
        // Built by hand rather than through api() so the request goes over the real HTTPS client
        // with the v2 prefix.
        request.url = QUrl(QStringLiteral("https://127.0.0.1:%1/api/tembrix/v2/info").arg(rig.port()));

        std::optional<HttpClientResponse> response;
        std::optional<HttpFailure> failure;
        // A wrong pin surfaces as an HttpTransportException, and its failure kind is kept for the
        // comparison.
        try {
            response = awaitTask(client->send(request));
        } catch (const HttpTransportException &e) {
            failure = e.failure();
        }
        if (!rightPin) {
            QCOMPARE(failure, std::optional(HttpFailure::fingerprintMismatch));
            return;
        }
        QVERIFY(response);
        QCOMPARE(response->statusCode, 200);
        QCOMPARE(response->body, infoBytes(rig));
        // The client reports the fingerprint it saw, which must be the receiver's.
        QCOMPARE(response->peerFingerprint, m_identity.fingerprint);
    }

    void stopClosesEveryConnection_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("HTTP") << false;
        QTest::newRow("HTTPS") << true;
    }

    void stopClosesEveryConnection()
    {
        QFETCH(bool, https);
        ServerRig rig(m_identity, https);
        QVERIFY(rig.start());
        // One connection kept alive after an answer, one idle from the start, one in the middle
        // of a request body.
        auto kept = rig.connect(m_peer);
        auto idle = rig.connect(m_peer);
        auto sending = rig.connect(m_peer);
        QVERIFY(kept && idle && sending);
        kept->send(HttpTestClient::request("GET", api("info")));
        QVERIFY(kept->waitResponse(kWaitMs));
        QVERIFY(kept->isConnected());
        // Declares 1000 body bytes but sends only "{", so the request stays unfinished when the
        // stop begins.
        sending->send("POST " + api("register") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n{");

        QSignalSpy changes(&rig.server(), &ServerService::stateChanged);
        awaitTask(rig.server().stopServer());

        QVERIFY(kept->waitDisconnected(kWaitMs));
        QVERIFY(idle->waitDisconnected(kWaitMs));
        QVERIFY(sending->waitDisconnected(kWaitMs));
        // After stop the state equals a default-built ServerState, and at least one stateChanged
        // was emitted.
        QCOMPARE(rig.state(), ServerState{});
        QVERIFY(changes.count() >= 1);
        QCOMPARE(rig.server().boundPort(), quint16(0));
        HttpTestClient late;
        // A new connection to the old port must fail within 2000 ms.
        QVERIFY(!late.connectTo(rig.port(), std::nullopt, 2000));
    }
};

// Generates main for this test class. The moc include below is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_MAIN(TestServerLifecycle)
#include "tst_server_lifecycle.moc"
