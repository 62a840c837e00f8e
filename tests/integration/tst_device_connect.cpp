// Direct connection by address and the probe of one scan address, against real servers on
// 127.0.0.1: the receive server of another container, and a small server that answers whatever
// a case needs (a wrong fingerprint, a broken body, silence).

#include "discovery/discovery.h"
#include "discovery/local_device_info_service.h"
#include "discovery/nearby_devices_service.h"
#include "mini_http_server.h"
#include "server_rig.h"
#include "util/security_helper.h"

#include <QTcpServer>
#include <QTcpSocket>

using namespace tembrix;
using namespace tembrix::test;
using namespace std::chrono_literals;

namespace {

// Short bounds where a case waits for something that never comes.
constexpr PeerTimeouts kShort{1s, 300ms};

// A task left to run on the event loop; `done` tells when it has ended. Tests wait for it
// with a bound, so a request that hangs fails the test instead of the run.
template <class T> struct Running
{
    // Set only after `value` has been assigned, so `finish` can dereference `value` as soon as it
    // sees `done`.
    bool done = false;
    std::optional<T> value;
};

// Stores the task's result and then raises `done`. The shared state is passed by value into the
// coroutine, so it outlives the call to `start` that began the run.
template <class T> QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<Running<T>> running)
{
    running->value = co_await std::move(task);
    running->done = true;
}

// Same as `collect`, but for void tasks. It records `true` so that `finish` has a value to return.
// If the awaited task throws, `done` is never raised and `finish` reports a timeout.
QCoro::Task<void> collectVoid(QCoro::Task<void> task, std::shared_ptr<Running<bool>> running)
{
    co_await std::move(task);
    running->value = true;
    running->done = true;
}

// Creates the shared state, starts `collect` on the task, and hands back the state that `finish`
// waits on.
template <class T> std::shared_ptr<Running<T>> start(QCoro::Task<T> task)
{
    auto running = std::make_shared<Running<T>>();
    auto runner = collect(std::move(task), running);
    Q_UNUSED(runner) // runs on by itself
    return running;
}

std::shared_ptr<Running<bool>> startVoid(QCoro::Task<void> task)
{
    auto running = std::make_shared<Running<bool>>();
    auto runner = collectVoid(std::move(task), running);
    Q_UNUSED(runner)
    return running;
}

// Processes events until `done` or until `kWaitMs` pass. A timeout ends the process through
// `qFatal` with the message.
template <class T> T finish(const std::shared_ptr<Running<T>> &running)
{
    if (!QTest::qWaitFor([&] { return running->done; }, kWaitMs))
        qFatal("a discovery request did not end within %d ms", kWaitMs);
    return *running->value;
}

// Asks discovery what answers at host:port, using the direct-connect bounds unless the case passes
// others. Callers treat `std::nullopt` as "no valid peer there".
std::optional<Device> fetch(const QString &host, int port, AppServices &c, PeerTimeouts t = kDirectConnectTimeouts)
{
    return finish(start(c.discovery().fetchDeviceAt(host, port, t)));
}

// Runs a connection to an already described device; the result is empty when the connection is
// refused.
std::optional<Device> connectTo(const Device &device, AppServices &c, PeerTimeouts t = kDirectConnectTimeouts)
{
    return finish(start(c.discovery().connectToDevice(device, t)));
}

// The probe returns nothing, so its effects are checked afterwards through the nearby lists and
// the server's recorded requests.
void probe(AppServices &c, const QString &ip, const RegisterDto &payload, PeerTimeouts t = kScanProbeTimeouts)
{
    finish(startVoid(c.discovery().probeIp(ip, payload, t)));
}

const NearbyDevicesState &nearby(ServerRig &rig)
{
    return rig.c.nearbyDevices().state();
}

// Returns a null pointer when no device with that fingerprint is listed.
const Device *nearbyDevice(ServerRig &rig, const QString &fingerprint)
{
    return nearby(rig).devices.find(fingerprint);
}

// A server built with this configuration presents the certificate of `identity`; the cases compare
// the stated fingerprint against `m_peer`'s.
QSslConfiguration serverTls(const StoredSecurityContext &identity)
{
    return SecurityService(identity).createServerContext();
}

// The info answer of a peer with that fingerprint, with `change` applied to it.
QByteArray infoBody(const QString &fingerprint, const std::function<void(json::Json &)> &change = {})
{
    // Every field is filled with a valid value, so each case breaks exactly one field through
    // `change`.
    json::Json body = json::Json::object();
    body["alias"] = "Peer";
    body["version"] = "2.1";
    body["fingerprint"] = json::utf8(fingerprint);
    body["deviceModel"] = "Laptop";
    body["deviceType"] = "mobile";
    body["download"] = true;
    // Applied after the defaults, so `change` can erase, null or overwrite any of them.
    if (change)
        change(body);
    return json::dumpUtf8(body);
}

// A register answer: the info answer plus port and protocol.
QByteArray registerBody(const QString &fingerprint, int port, bool https,
                        const std::function<void(json::Json &)> &change = {})
{
    // Starts from a valid info answer; `change` is applied last, after port and protocol, so it
    // can also remove those two.
    json::Json body = json::parse(infoBody(fingerprint));
    body["port"] = port;
    body["protocol"] = https ? "https" : "http";
    if (change)
        change(body);
    return json::dumpUtf8(body);
}

// Accepts connections on 127.0.0.1 and never says a word.
class SilentServer
{
public:
    // Accepted sockets are kept in the list and, as children of the server, stay open until the
    // server goes. The client therefore sees silence rather than a closed connection.
    SilentServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                m_sockets.append(socket);
        });
        // A failed `listen` records the failure and returns early from the constructor, so
        // `port()` is only meaningful after a passing `QVERIFY`.
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
    }
    quint16 port() const { return m_server.serverPort(); }
    // Counts accepted connections: 2 for a fetch (one per scheme), 1 for a scan probe.
    qsizetype accepted() const { return m_sockets.size(); }

private:
    QTcpServer m_server;
    QList<QTcpSocket *> m_sockets; // children of the server
};

} // namespace

class TestDeviceConnect : public QObject
{
    Q_OBJECT

private:
    // Identity of the peer's server; its certificate fingerprint is what the https cases expect.
    StoredSecurityContext m_peer;
    // This device's identity; the peer lists it under this fingerprint after a register request.
    StoredSecurityContext m_self;
    // Used only as a wrong pin, so that the peer's certificate does not match.
    StoredSecurityContext m_other;

    // This device: a container that runs no server, with its own identity, alias "Sender".
    std::unique_ptr<ServerRig> self(bool https = false, quint16 port = 0)
    {
        // Passing the peer's port here makes a scan probe knock on that port, because the probe
        // uses this device's configured port.
        auto rig = std::make_unique<ServerRig>(m_self, https, port);
        rig->settings().setAlias(QStringLiteral("Sender"));
        return rig;
    }

private Q_SLOTS:
    // `isolate()` runs before anything else; the three identities are generated once and shared by
    // all cases.
    void initTestCase()
    {
        isolate();
        m_peer = security_helper::generate();
        m_self = security_helper::generate();
        m_other = security_helper::generate();
    }

    // In the https row, plain http is expected to fail against the TLS server before https
    // answers.
    void fetchFromReceiveServer_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("http answers first") << false;
        QTest::newRow("http fails, https answers") << true;
    }

    // Checks that the fields come from the peer's answer: alias "Receiver" and type desktop, with
    // no registration on either side.
    void fetchFromReceiveServer()
    {
        QFETCH(bool, https);
        ServerRig peer(m_peer, https);
        QVERIFY(peer.start());
        auto me = self();

        const std::optional<Device> device = fetch(QStringLiteral("127.0.0.1"), peer.port(), me->c);
        QVERIFY(device);
        QCOMPARE(device->ip, QStringLiteral("127.0.0.1"));
        QCOMPARE(device->port, int(peer.port()));
        QCOMPARE(device->https, https);
        QCOMPARE(device->fingerprint, peer.fingerprint());
        QCOMPARE(device->alias, QStringLiteral("Receiver"));
        QCOMPARE(device->version, QStringLiteral("2.1"));
        QCOMPARE(device->deviceType, DeviceType::desktop);
        // Asking who is there registers nobody on either side.
        QVERIFY(nearby(*me).devices.isEmpty());
        QVERIFY(nearby(peer).devices.isEmpty());
    }

    void fetchAnswers_data()
    {
        // Rows with `found` false still carry model `""` and type 0; the test returns before
        // reading them.
        QTest::addColumn<bool>("tls");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body"); // "$CERT" stands for the server certificate's fingerprint
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("type");

        // Types travel as ints because the column is declared as `int`.
        const int mobile = int(DeviceType::mobile);
        const int desktop = int(DeviceType::desktop);
        // Both helpers return a `change` function for `infoBody`: one removes a key, the other
        // sets it to null.
        auto without = [](const char *key) { return [key](json::Json &b) { b.erase(key); }; };
        auto nullOf = [](const char *key) { return [key](json::Json &b) { b[key] = nullptr; }; };

        // With all fields present, model "Laptop" and type mobile are taken as given.
        QTest::newRow("http: model and type taken")
            << false << 200 << infoBody(QStringLiteral("fp")) << true << "Laptop" << mobile;
        // A missing `deviceType` is expected to come out as desktop.
        QTest::newRow("http: no type is desktop")
            << false << 200 << infoBody(QStringLiteral("fp"), without("deviceType")) << true << "Laptop" << desktop;
        // A null model is expected to read back as `""` through `value_or`, and a null type as
        // desktop.
        QTest::newRow("http: null model and type") << false << 200 << infoBody(QStringLiteral("fp"), [](json::Json &b) {
            b["deviceModel"] = nullptr;
            b["deviceType"] = nullptr;
        }) << true << "" << desktop;
        // Fingerprint, alias and version are each required: removing one or setting it to null
        // means no device.
        QTest::newRow("http: no fingerprint")
            << false << 200 << infoBody(QStringLiteral("fp"), without("fingerprint")) << false << "" << 0;
        QTest::newRow("http: no alias") << false << 200 << infoBody(QStringLiteral("fp"), without("alias")) << false
                                        << "" << 0;
        QTest::newRow("http: null version")
            << false << 200 << infoBody(QStringLiteral("fp"), nullOf("version")) << false << "" << 0;
        // Only status 200 is accepted; even another 2xx status such as 201 yields no device.
        QTest::newRow("http: 404") << false << 404 << infoBody(QStringLiteral("fp")) << false << "" << 0;
        QTest::newRow("http: 201") << false << 201 << infoBody(QStringLiteral("fp")) << false << "" << 0;
        // A body whose bytes are not valid UTF-8 must be rejected rather than partly read.
        QTest::newRow("http: not UTF-8") << false << 200
                                         << QByteArray(R"({"alias":"P)"
                                                       "\xc3\x28"
                                                       R"(","version":"2.1","fingerprint":"fp"})")
                                         << false << "" << 0;
        QTest::newRow("http: not JSON") << false << 200 << QByteArray("hello") << false << "" << 0;
        QTest::newRow("http: an array") << false << 200 << QByteArray("[1]") << false << "" << 0;
        // Over TLS, the fingerprint the body states has to equal the certificate's. The upper-case
        // row shows that the comparison is case-sensitive.
        QTest::newRow("https: stated fingerprint is the certificate's")
            << true << 200 << infoBody(QStringLiteral("$CERT")) << true << "Laptop" << mobile;
        QTest::newRow("https: another fingerprint stated")
            << true << 200 << infoBody(QStringLiteral("0123")) << false << "" << 0;
        QTest::newRow("https: the certificate's in upper case")
            << true << 200 << infoBody(QStringLiteral("$CERT_UPPER")) << false << "" << 0;
    }

    void fetchAnswers()
    {
        QFETCH(bool, tls);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, found);
        // `$CERT_UPPER` is replaced first; otherwise `$CERT` would match its prefix and leave
        // "_UPPER" behind the fingerprint.
        body.replace("$CERT_UPPER", m_peer.fingerprint.toUpper().toUtf8());
        body.replace("$CERT", m_peer.fingerprint.toUtf8());

        MiniHttpServer server;
        // The same status and body answer every request, whichever scheme reached the server.
        server.setHandler([&](const MiniRequest &) { return answer(status, body); });
        QVERIFY(server.listen(tls ? std::optional(serverTls(m_peer)) : std::nullopt));
        auto me = self();

        const std::optional<Device> device = fetch(QStringLiteral("127.0.0.1"), server.port(), me->c);
        // The first recorded request must be a GET to the info route, in http and https rows
        // alike.
        QVERIFY(!server.requests().isEmpty());
        QCOMPARE(server.requests().first().method, QByteArray("GET"));
        QCOMPARE(server.requests().first().target, api("info"));
        QCOMPARE(device.has_value(), found);
        if (!found)
            return;
        // `https` reports the scheme that got the answer, and `port` the address the request went
        // to.
        QCOMPARE(device->https, tls);
        QCOMPARE(device->port, int(server.port()));
        QCOMPARE(device->alias, QStringLiteral("Peer"));
        QTEST(device->deviceModel.value_or(QString()), "model");
        QTEST(int(device->deviceType), "type");
        // The peer's "download" flag is not part of what an info answer tells.
        QCOMPARE(device->download, false);
    }

    // Uses the short bounds so the two waits end quickly; the peer accepts but never answers, and
    // the fetch still ends empty.
    void fetchFromSilentPeerEnds()
    {
        SilentServer silent;
        auto me = self();
        QVERIFY(!fetch(QStringLiteral("127.0.0.1"), silent.port(), me->c, kShort));
        // The test expects exactly one connection per scheme tried, with no retries.
        QCOMPARE(silent.accepted(), 2); // one attempt per scheme
    }

    // Three failures: nothing listening on a free port, an empty host, and port 70000, which
    // exceeds the 16-bit port range of 65535.
    void fetchWithNothingListening()
    {
        auto me = self();
        QVERIFY(!fetch(QStringLiteral("127.0.0.1"), freePort(), me->c));
        QVERIFY(!fetch(QString(), 53317, me->c));
        QVERIFY(!fetch(QStringLiteral("127.0.0.1"), 70000, me->c));
    }

    void connectToReceiveServer_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<bool>("pinMatches");
        QTest::addColumn<bool>("connected");
        QTest::newRow("http") << false << true << true;
        QTest::newRow("https, pinned certificate") << true << true << true;
        QTest::newRow("https, server presents another certificate") << true << false << false;
    }

    // In the third row the pin names `m_other`, so the certificate the peer presents does not
    // match.
    void connectToReceiveServer()
    {
        QFETCH(bool, https);
        QFETCH(bool, pinMatches);
        QFETCH(bool, connected);
        ServerRig peer(m_peer, https);
        QVERIFY(peer.start());
        auto me = self();

        // The given alias and type deliberately differ from what the peer answers, so the list
        // shows whose values win.
        Device given;
        given.ip = QStringLiteral("127.0.0.1");
        given.port = peer.port();
        given.fingerprint = pinMatches ? m_peer.fingerprint : m_other.fingerprint;
        given.alias = QStringLiteral("Old name");
        given.https = https;
        given.deviceType = DeviceType::headless;

        const std::optional<Device> result = connectTo(given, me->c);
        // Every row expects a result exactly when `connected` is set.
        QCOMPARE(result.has_value(), connected);
        // A refused connection must leave both lists empty, here and at the peer.
        if (!connected) {
            QVERIFY(nearby(*me).devices.isEmpty());
            QVERIFY(nearby(peer).devices.isEmpty());
            return;
        }
        // The returned device equals the given one field by field.
        QVERIFY(result->sameFields(given));
        // Listed as it was given, not as the peer's answer ("Receiver") names it.
        const Device *listed = nearbyDevice(*me, given.fingerprint);
        QVERIFY(listed);
        QCOMPARE(listed->alias, QStringLiteral("Old name"));
        QCOMPARE(listed->deviceType, DeviceType::headless);
        QCOMPARE(listed->https, https);
        // The register request made this device known to the peer as well.
        const Device *back = nearbyDevice(peer, m_self.fingerprint);
        // The peer lists this device under `m_self`'s fingerprint with the alias set in `self()`.
        QVERIFY(back);
        QCOMPARE(back->alias, QStringLiteral("Sender"));
    }

    // Connecting to a device with this device's own fingerprint is refused before any connection
    // is made.
    void connectToOwnFingerprintSendsNothing()
    {
        MiniHttpServer server;
        server.setHandler([](const MiniRequest &) { return answer(200, "{}"); });
        QVERIFY(server.listen());
        auto me = self();
        Device own;
        own.ip = QStringLiteral("127.0.0.1");
        own.port = server.port();
        own.fingerprint = m_self.fingerprint;
        own.alias = QStringLiteral("Me");

        QVERIFY(!connectTo(own, me->c));
        // Zero accepted connections shows the refusal happens before the socket is opened.
        QCOMPARE(server.acceptedConnections(), 0);
        QVERIFY(nearby(*me).devices.isEmpty());
    }

    // A status other than 200 makes the connection fail, and the list that already existed must
    // stay exactly as it was.
    void connectRefusedByStatusLeavesListAlone()
    {
        MiniHttpServer server;
        server.setHandler([](const MiniRequest &) { return answer(500, R"({"message":"Internal"})"); });
        QVERIFY(server.listen());
        auto me = self();
        Device known;
        known.ip = QStringLiteral("10.9.9.9");
        known.port = 53317;
        known.fingerprint = QStringLiteral("known");
        known.alias = QStringLiteral("Known");
        // Lists an unrelated device directly, so there is something in the list that could be
        // disturbed.
        me->c.nearbyDevices().dispatch(RegisterDeviceAction{known, m_self.fingerprint});
        // A copy of the state taken before the connection, compared key by key and field by field
        // afterwards.
        const NearbyDevicesState before = nearby(*me);

        Device peer;
        peer.ip = QStringLiteral("127.0.0.1");
        peer.port = server.port();
        peer.fingerprint = QStringLiteral("peer");
        peer.alias = QStringLiteral("Peer");
        QVERIFY(!connectTo(peer, me->c));

        // The same keys, and the known device unchanged in every field.
        QCOMPARE(nearby(*me).devices.keys(), before.devices.keys());
        QVERIFY(nearby(*me)
                    .devices.find(QStringLiteral("known"))
                    ->sameFields(*before.devices.find(QStringLiteral("known"))));
        // What was sent: this device's payload as JSON to the register route.
        QCOMPARE(server.requests().size(), 1);
        const MiniRequest &request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, api("register"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        // The body is this device's own register data, serialized the same way.
        QCOMPARE(request.body, json::dumpUtf8(me->c.localDeviceInfo().registerDto().toJson()));
    }

    // Two remembered devices are contacted in turn, never at the same time.
    void reconnectManualDevicesOneAfterAnother()
    {
        // The first remembered device accepts and never answers; the second answers.
        MiniHttpServer first;
        // Returning `std::nullopt` leaves the request unanswered; the short bounds end that
        // attempt.
        first.setHandler([](const MiniRequest &) { return std::nullopt; });
        QVERIFY(first.listen());
        MiniHttpServer second;
        // Stays at -1 if the second server is never asked, so the final comparison fails in that
        // case too.
        int firstOpenWhenSecondAsked = -1;
        second.setHandler([&](const MiniRequest &) {
            // Records how many connections the first server still holds open at the moment the
            // second is asked.
            firstOpenWhenSecondAsked = first.openConnections();
            return answer(200, "{}");
        });
        QVERIFY(second.listen());

        auto me = self();
        // The alias is the fingerprint in upper case, so the listed "SECOND" can only come from
        // the remembered record.
        auto manual = [](const char *fp, quint16 port) {
            Device d;
            d.ip = QStringLiteral("127.0.0.1");
            d.port = port;
            d.fingerprint = QString::fromLatin1(fp);
            d.alias = QString::fromLatin1(fp).toUpper();
            return d;
        };
        me->preferences().saveManualDevice(manual("first", first.port()));
        me->preferences().saveManualDevice(manual("second", second.port()));

        // `collectVoid` stores `true` once the task ends, so this checks that the run finished in
        // time.
        QVERIFY(finish(startVoid(me->c.discovery().reconnectManualDevices(kShort))));

        QCOMPARE(first.requests().size(), 1);
        QCOMPARE(second.requests().size(), 1);
        // The second was asked only after the first attempt had ended and let its connection go.
        QCOMPARE(firstOpenWhenSecondAsked, 0);
        // The answer "{}" carries no fields. The listed alias and port match the remembered
        // record, version 2.1 is expected, and no model is set.
        QCOMPARE(nearby(*me).devices.keys(), QStringList{QStringLiteral("second")});
        const Device *listed = nearbyDevice(*me, QStringLiteral("second"));
        QCOMPARE(listed->alias, QStringLiteral("SECOND"));
        QCOMPARE(listed->port, int(second.port()));
        QCOMPARE(listed->version, QStringLiteral("2.1"));
        QVERIFY(!listed->deviceModel);
        // The silent one stays remembered.
        QCOMPARE(me->preferences().state().manualDevices.size(), 2);
    }

    // A scan probe tries only this device's own scheme, so a scheme mismatch finds nothing at all.
    void probeReceiveServer_data()
    {
        QTest::addColumn<bool>("serverHttps");
        QTest::addColumn<bool>("ownHttps");
        QTest::addColumn<bool>("found");
        QTest::newRow("http to http") << false << false << true;
        QTest::newRow("https to https") << true << true << true;
        QTest::newRow("own https, peer http: not found") << false << true << false;
        QTest::newRow("own http, peer https: not found") << true << false << false;
    }

    void probeReceiveServer()
    {
        QFETCH(bool, serverHttps);
        QFETCH(bool, ownHttps);
        QFETCH(bool, found);
        ServerRig peer(m_peer, serverHttps);
        QVERIFY(peer.start());
        // The scan knocks on its own configured port.
        auto me = self(ownHttps, peer.port());

        // The probe sends this device's own register data to the peer.
        probe(me->c, QStringLiteral("127.0.0.1"), me->c.localDeviceInfo().registerDto());

        const Device *listed = nearbyDevice(*me, peer.fingerprint());
        QCOMPARE(listed != nullptr, found);
        // A successful probe registers in both directions: the peer here, and this device at the
        // peer.
        QCOMPARE(nearbyDevice(peer, m_self.fingerprint) != nullptr, found);
        if (!found)
            return;
        QCOMPARE(listed->ip, QStringLiteral("127.0.0.1"));
        QCOMPARE(listed->https, serverHttps);
        QCOMPARE(listed->alias, QStringLiteral("Receiver"));
        QCOMPARE(listed->port, int(peer.port()));
    }

    // Each row sends one register request. The answer's fingerprint, status or whole body decides
    // whether a device is listed.
    void probeAnswers_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("fingerprint"); // "$CERT": the server certificate's; "$OWN": this device's
        QTest::addColumn<QByteArray>("extra");    // replaces the body when set
        QTest::addColumn<bool>("registered");

        QTest::newRow("http: peer registered") << false << 200 << "peer" << QByteArray() << true;
        // An answer stating this device's own fingerprint is never listed.
        QTest::newRow("http: own fingerprint") << false << 200 << "$OWN" << QByteArray() << false;
        QTest::newRow("http: 403") << false << 403 << "peer" << QByteArray() << false;
        // A body with a byte that is not valid UTF-8 inside a string must register nothing.
        QTest::newRow("http: not UTF-8") << false << 200 << "peer"
                                         << QByteArray("{\"alias\":\"\xff\",\"version\":\"2.1\",\"fingerprint\":\"x\","
                                                       "\"port\":1}")
                                         << false;
        // A register answer without `port` is rejected, although an info answer needs none.
        QTest::newRow("http: no port") << false << 200 << "peer"
                                       << QByteArray(R"({"alias":"A","version":"2.1","fingerprint":"x"})") << false;
        // Over TLS, only the certificate's own fingerprint is accepted; the "peer" row fails the
        // check.
        QTest::newRow("https: the certificate's") << true << 200 << "$CERT" << QByteArray() << true;
        QTest::newRow("https: another fingerprint") << true << 200 << "peer" << QByteArray() << false;
    }

    void probeAnswers()
    {
        QFETCH(bool, tls);
        QFETCH(int, status);
        QFETCH(QString, fingerprint);
        QFETCH(QByteArray, extra);
        QFETCH(bool, registered);
        // Placeholders become real fingerprints; a literal value such as "peer" is left as it is.
        fingerprint.replace(QStringLiteral("$CERT"), m_peer.fingerprint);
        fingerprint.replace(QStringLiteral("$OWN"), m_self.fingerprint);

        MiniHttpServer server;
        QVERIFY(server.listen(tls ? std::optional(serverTls(m_peer)) : std::nullopt));
        // The answer names another port and scheme than the ones probed: the device takes them.
        const QByteArray body = extra.isEmpty() ? registerBody(fingerprint, 4242, true) : extra;
        // Status and body are captured by reference and are set before the probe runs.
        server.setHandler([&](const MiniRequest &) { return answer(status, body); });
        auto me = self(tls);
        RegisterDto payload = me->c.localDeviceInfo().registerDto();
        // Uses the mini server's port in the payload, because `self(tls)` configured port 0.
        payload.port = server.port();

        // Exactly one request is expected, which shows the probe makes no second attempt.
        probe(me->c, QStringLiteral("127.0.0.1"), payload);

        QCOMPARE(server.requests().size(), 1);
        const MiniRequest &request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, api("register"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(request.body, json::dumpUtf8(payload.toJson()));
        // Over TLS, the probe presents this device's certificate as a client certificate.
        if (tls)
            QCOMPARE(request.clientFingerprint, std::optional(m_self.fingerprint));

        // Either the peer is the only entry or the list stays empty.
        QCOMPARE(nearby(*me).devices.size(), registered ? 1 : 0);
        if (!registered)
            return;
        const Device *listed = nearbyDevice(*me, fingerprint);
        QVERIFY(listed);
        QCOMPARE(listed->ip, QStringLiteral("127.0.0.1"));
        QCOMPARE(listed->port, 4242);
        QCOMPARE(listed->https, true);
        QCOMPARE(listed->alias, QStringLiteral("Peer"));
    }

    // Each row covers a different wait: for http the answer never comes, for https the TLS
    // handshake never completes.
    void probeOfSilentAddressEnds_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("http: the answer never comes") << false;
        QTest::newRow("https: the handshake never comes") << true;
    }

    void probeOfSilentAddressEnds()
    {
        // With the scan's own bounds: an address that accepts and never answers must let its
        // batch, and with it the scanning flag, go.
        QFETCH(bool, https);
        SilentServer silent;
        // `ownHttps` picks the scheme, and the silent port becomes the configured one, so that
        // port is where the probe knocks.
        auto me = self(https, silent.port());
        probe(me->c, QStringLiteral("127.0.0.1"), me->c.localDeviceInfo().registerDto());
        // One accepted connection: a scan probe makes a single attempt with its own scheme.
        QCOMPARE(silent.accepted(), 1);
        QVERIFY(nearby(*me).devices.isEmpty());
    }
};

// Runs the cases with a non-GUI application, whose event loop drives the coroutines and sockets.
QTEST_GUILESS_MAIN(TestDeviceConnect)
#include "tst_device_connect.moc"
