// The multicast listener, its datagram handler and its answers. Every test runs inside a
// network namespace of its own (see tests/harness/netns_sandbox.h): the group is joined and
// announced on that namespace's loopback only.

#include "app/app_services.h"
#include "discovery/local_device_info_service.h"
#include "discovery/multicast_service.h"
#include "discovery/nearby_devices_service.h"
#include "mini_http_server.h"
#include "model/dto/register_dto.h"
#include "netns_sandbox.h"
#include "server_rig.h"
#include "store/security_service.h"
#include "store/settings_service.h"
#include "test_env.h"
#include "util/security_helper.h"

#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

using namespace tembrix;
using namespace std::chrono_literals;

namespace {

const QHostAddress kLoopback(QHostAddress::LocalHost);

json::Json payload(const QString &fingerprint, int port, const QString &alias = QStringLiteral("Announced"),
                   const QString &protocol = QStringLiteral("http"))
{
    RegisterDto dto;
    dto.alias = alias;
    dto.version = QStringLiteral("2.1");
    dto.fingerprint = fingerprint;
    dto.port = port;
    dto.deviceModel = QStringLiteral("Laptop");
    dto.deviceType = DeviceType::mobile;
    dto.protocol = protocol;
    return dto.toJson();
}

QByteArray announcement(const QString &fingerprint, int port, const QString &alias = QStringLiteral("Announced"),
                        const QString &protocol = QStringLiteral("http"))
{
    json::Json j = payload(fingerprint, port, alias, protocol);
    j["announce"] = true;
    return json::dumpUtf8(j);
}

QByteArray withField(const char *key, const json::Json &value)
{
    json::Json j = payload(QStringLiteral("peer"), 40000);
    if (value.is_discarded())
        j.erase(key);
    else
        j[key] = value;
    return json::dumpUtf8(j);
}

QNetworkInterface loopbackInterface()
{
    return QNetworkInterface::interfaceFromName(QStringLiteral("lo"));
}

// Listens on the group like a peer would, on the namespace's loopback.
class GroupListener
{
public:
    GroupListener()
    {
        QVERIFY(m_socket.bind(MulticastService::kGroup, MulticastService::kPort,
                              QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
        QVERIFY(m_socket.joinMulticastGroup(MulticastService::kGroup, loopbackInterface()));
        QObject::connect(&m_socket, &QUdpSocket::readyRead, &m_socket, [this] {
            while (m_socket.hasPendingDatagrams())
                m_received.append(m_socket.receiveDatagram().data());
        });
    }
    const QList<QByteArray> &received() const { return m_received; }
    qsizetype count(const QByteArray &datagram) const { return m_received.count(datagram); }

private:
    QUdpSocket m_socket;
    QList<QByteArray> m_received;
};

// Sends datagrams to the group out of loopback, as a peer in the namespace would.
class GroupSender
{
public:
    GroupSender()
    {
        m_socket.bind(QHostAddress::LocalHost, 0);
        m_socket.setMulticastInterface(loopbackInterface());
    }
    bool send(const QByteArray &datagram)
    {
        return m_socket.writeDatagram(datagram, MulticastService::kGroup, MulticastService::kPort) == datagram.size();
    }

private:
    QUdpSocket m_socket;
};

// A device on its own: container with its store, fingerprint "own", and its multicast service
// built with the given options.
class Host
{
public:
    explicit Host(MulticastService::Options options = fastOptions(),
                  const std::optional<StoredSecurityContext> &identity = std::nullopt)
    {
        c = test::makeServices(m_dir.filePath(QStringLiteral("t.conf")),
                               identity.value_or(StoredSecurityContext{QString(), QString(), QStringLiteral("own")}),
                               AppServices::Options{{}, std::move(options)});
    }

    static MulticastService::Options fastOptions()
    {
        MulticastService::Options options;
        options.announcementDelays = {0ms, 10ms, 20ms, 30ms};
        return options;
    }

    MulticastService &multicast() { return c->multicast(); }
    const NearbyDevicesState &nearby() { return c->nearbyDevices().state(); }
    const Device *device(const QString &fingerprint) { return nearby().devices.find(fingerprint); }
    QString own() { return c->settings().state().fingerprint; }

private:
    QTemporaryDir m_dir;

public:
    std::unique_ptr<AppServices> c;
};

} // namespace

class TestMulticast : public QObject
{
    Q_OBJECT

    StoredSecurityContext m_serverIdentity;
    StoredSecurityContext m_clientIdentity;

private Q_SLOTS:
    void initTestCase()
    {
        test::isolate();
        const QList<QNetworkInterface> usable = MulticastService::multicastInterfaces();
        QVERIFY2(usable.size() == 1 && usable.constFirst().name() == QLatin1String("lo"),
                 "the sandbox has loopback as its only multicast interface");
        m_serverIdentity = security_helper::generate();
        m_clientIdentity = security_helper::generate();
    }

    // Whatever arrives, only a valid announcement of another device is registered or answered.
    void badDatagramsAreDropped_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QByteArray noise(65507, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        const QByteArray valid = announcement(QStringLiteral("peer"), 40000);

        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe{\"alias\":1}");
        QTest::newRow("broken UTF-8 inside a value")
            << QByteArray(valid).replace("Announced", QByteArray("Ann\xc3\x28unced"));
        QTest::newRow("overlong UTF-8") << QByteArray(valid).replace("Announced", QByteArray("\xc0\xafx"));
        QTest::newRow("not JSON") << QByteArray("hello, peers");
        QTest::newRow("cut short") << valid.left(valid.size() / 2);
        QTest::newRow("array") << QByteArray("[1,2,3]");
        QTest::newRow("string") << QByteArray("\"announce\"");
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("no fingerprint") << withField("fingerprint", json::Json(json::Json::value_t::discarded));
        QTest::newRow("no alias") << withField("alias", json::Json(json::Json::value_t::discarded));
        QTest::newRow("port as text") << withField("port", "53317");
        QTest::newRow("fractional port") << withField("port", 53317.5);
        QTest::newRow("port out of range") << withField("port", 70000);
        QTest::newRow("alias a number") << withField("alias", 5);
        QTest::newRow("download as text") << withField("download", "yes");
        QTest::newRow("this device's own") << announcement(QStringLiteral("own"), 40000);
        QTest::newRow("64 KiB of noise") << noise;
    }

    void badDatagramsAreDropped()
    {
        QFETCH(QByteArray, datagram);
        Host host;
        QSignalSpy handled(&host.multicast(), &MulticastService::datagramHandled);
        host.multicast().handleDatagram(datagram, kLoopback);
        QCOMPARE(handled.size(), 1);
        QCOMPARE(host.nearby().devices.size(), 0);
        QCOMPARE(host.multicast().answersInFlight(), 0);

        // The handler goes on working after it.
        QSignalSpy finished(&host.multicast(), &MulticastService::answerFinished);
        host.multicast().handleDatagram(announcement(QStringLiteral("peer"), test::freePort()), kLoopback);
        QVERIFY(host.device(QStringLiteral("peer")));
        QVERIFY(finished.wait(10000));
    }

    // The announcer is registered from the datagram at once; its answer to the register request
    // refreshes it only when it is a valid payload of another device.
    void answerToAnAnnouncement_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("alias");
        QTest::addColumn<int>("port"); // 0: the announced one

        QTest::newRow("200 with its payload")
            << 200 << json::dumpUtf8(payload(QStringLiteral("peer"), 4242, QStringLiteral("Answered")))
            << QStringLiteral("Answered") << 4242;
        QTest::newRow("200 naming this device")
            << 200 << json::dumpUtf8(payload(QStringLiteral("own"), 4242, QStringLiteral("Answered")))
            << QStringLiteral("Announced") << 0;
        QTest::newRow("403") << 403 << QByteArray("{\"message\":\"no\"}") << QStringLiteral("Announced") << 0;
        QTest::newRow("200 not JSON") << 200 << QByteArray("<html>") << QStringLiteral("Announced") << 0;
        QTest::newRow("200 not UTF-8") << 200 << QByteArray("{\"alias\":\"\xff\"}") << QStringLiteral("Announced") << 0;
    }

    void answerToAnAnnouncement()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, alias);
        QFETCH(int, port);

        test::MiniHttpServer announcer;
        announcer.setHandler([&](const test::MiniRequest &) { return test::answer(status, body); });
        QVERIFY(announcer.listen());
        Host host;
        QSignalSpy finished(&host.multicast(), &MulticastService::answerFinished);

        host.multicast().handleDatagram(announcement(QStringLiteral("peer"), announcer.port()), kLoopback);
        const Device *seen = host.device(QStringLiteral("peer"));
        QVERIFY(seen);
        QCOMPARE(seen->alias, QStringLiteral("Announced"));
        QCOMPARE(seen->deviceType, DeviceType::mobile);
        QVERIFY(finished.wait(10000));

        QCOMPARE(announcer.requests().size(), 1);
        const test::MiniRequest &request = announcer.requests().constFirst();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/api/tembrix/v2/register"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        // This device's full payload, compact, without "announce".
        QCOMPARE(request.body, json::dumpUtf8(host.c->localDeviceInfo().registerDto().toJson()));

        const Device *after = host.device(QStringLiteral("peer"));
        QVERIFY(after);
        QCOMPARE(after->alias, alias);
        QCOMPARE(after->port, port ? port : int(announcer.port()));
        // The address is where the datagram came from, never anything a body says.
        QCOMPARE(after->ip, QStringLiteral("127.0.0.1"));
        QCOMPARE(host.nearby().devices.size(), 1);
    }

    // Over HTTPS the answer goes only to the certificate the announcement named, and counts only
    // when it names that identity too.
    void httpsAnswerIsPinned_data()
    {
        QTest::addColumn<bool>("announcedIsCertificate");
        QTest::addColumn<bool>("answerIsCertificate");
        QTest::addColumn<bool>("refreshed");
        QTest::newRow("certificate as announced") << true << true << true;
        QTest::newRow("another certificate") << false << true << false;
        QTest::newRow("answer names another identity") << true << false << false;
    }

    void httpsAnswerIsPinned()
    {
        QFETCH(bool, announcedIsCertificate);
        QFETCH(bool, answerIsCertificate);
        QFETCH(bool, refreshed);

        const QString certificate = m_serverIdentity.fingerprint;
        const QString announced = announcedIsCertificate ? certificate : QStringLiteral("claimed");
        const QString answered = answerIsCertificate ? announced : QStringLiteral("someone-else");
        test::MiniHttpServer announcer;
        QVERIFY(announcer.listen(SecurityService(m_serverIdentity).createServerContext()));
        announcer.setHandler([&](const test::MiniRequest &) {
            return test::answer(200, json::dumpUtf8(payload(answered, announcer.port(), QStringLiteral("Answered"),
                                                            QStringLiteral("https"))));
        });
        Host host(Host::fastOptions(), m_clientIdentity);
        QSignalSpy finished(&host.multicast(), &MulticastService::answerFinished);

        host.multicast().handleDatagram(
            announcement(announced, announcer.port(), QStringLiteral("Announced"), QStringLiteral("https")), kLoopback);
        QVERIFY(finished.wait(10000));

        QCOMPARE(announcer.requests().size(), announcedIsCertificate ? 1 : 0);
        const Device *seen = host.device(announced);
        QVERIFY(seen);
        QVERIFY(seen->https);
        QCOMPARE(seen->alias, refreshed ? QStringLiteral("Answered") : QStringLiteral("Announced"));
        QCOMPARE(host.nearby().devices.size(), 1);
    }

    // Repeats of an announcement while its answer is in flight refresh the registration and
    // start no second request; another address, port or identity gets its own answer.
    void repeatsWhileAnsweringAreCoalesced()
    {
        test::MiniHttpServer announcer; // holds every request until told
        QVERIFY(announcer.listen());
        test::MiniHttpServer second;
        QVERIFY(second.listen());
        Host host;
        MulticastService &multicast = host.multicast();

        for (int i = 0; i < 100; ++i)
            multicast.handleDatagram(
                announcement(QStringLiteral("peer"), announcer.port(), QStringLiteral("Copy %1").arg(i)), kLoopback);
        QCOMPARE(multicast.answersInFlight(), 1);
        QCOMPARE(host.device(QStringLiteral("peer"))->alias, QStringLiteral("Copy 99"));

        multicast.handleDatagram(announcement(QStringLiteral("peer"), second.port()), kLoopback);
        multicast.handleDatagram(announcement(QStringLiteral("other"), announcer.port()), kLoopback);
        QCOMPARE(multicast.answersInFlight(), 3);

        QTRY_COMPARE_WITH_TIMEOUT(announcer.heldRequests().size() + second.heldRequests().size(), 3, 10000);
        for (int id : announcer.heldRequests())
            announcer.reply(id, test::answer(500, {}));
        for (int id : second.heldRequests())
            second.reply(id, test::answer(500, {}));
        QTRY_COMPARE_WITH_TIMEOUT(multicast.answersInFlight(), 0, 10000);
        QCOMPARE(announcer.requests().size(), 2);
        QCOMPARE(second.requests().size(), 1);

        // Once answered, the next announcement is answered again.
        multicast.handleDatagram(announcement(QStringLiteral("peer"), announcer.port()), kLoopback);
        QCOMPARE(multicast.answersInFlight(), 1);
    }

    // A flood of made-up peers registers them (within the list's bound) but opens no more than
    // the set number of answers. Each has a port of its own (where nothing listens): peers at one
    // address and port would be one device, reset over and over.
    void answersInFlightAreBounded()
    {
        MulticastService::Options options = Host::fastOptions();
        options.maxAnswersInFlight = 4;
        Host host(options);
        for (int i = 0; i < 50; ++i)
            host.multicast().handleDatagram(announcement(QStringLiteral("peer-%1").arg(i), 61000 + i), kLoopback);
        QCOMPARE(host.multicast().answersInFlight(), 4);
        QCOMPARE(host.nearby().devices.size(), 50);
    }

    // Bound, joined, listening, announced: four identical copies of this device's payload with
    // "announce" last. A second start does nothing and sends nothing.
    void listenerStartsOnceAndAnnounces()
    {
        GroupListener peer;
        Host host(MulticastService::Options{}); // the product's delays: 0, 100, 500, 2000 ms
        host.c->settings().setPort(53999);
        test::LogCapture log;
        QSignalSpy sent(&host.multicast(), &MulticastService::announcementSent);

        test::awaitTask(host.multicast().startListener());
        QVERIFY(host.multicast().isListening());
        QCOMPARE(host.multicast().joinedInterfaces(), QStringList{QStringLiteral("lo")});
        QCOMPARE(log.lines(),
                 QStringList{QStringLiteral(
                     "[MulticastService] Multicast listener started on 224.0.0.167:53316 (HTTP port 53999)")});
        QTRY_COMPARE_WITH_TIMEOUT(peer.received().size(), 4, 10000);
        const QByteArray first = peer.received().constFirst();
        QCOMPARE(peer.count(first), 4);
        QCOMPARE(first, json::dumpUtf8(host.c->localDeviceInfo().registerDto().toAnnouncementJson()));
        const json::Json decoded = json::parse(first);
        QCOMPARE(QByteArray::fromStdString(std::prev(decoded.end()).key()), QByteArray("announce"));
        QVERIFY(decoded.at("announce") == json::Json(true));
        // Its own copies came back over the loop and were dropped.
        QCOMPARE(host.nearby().devices.size(), 0);

        host.c->settings().setAlias(QStringLiteral("Renamed"));
        test::awaitTask(host.multicast().startListener());
        host.multicast().sendAnnouncement();
        const QByteArray renamed = json::dumpUtf8(host.c->localDeviceInfo().registerDto().toAnnouncementJson());
        QTRY_COMPARE_WITH_TIMEOUT(peer.count(renamed), 4, 10000);
        QCOMPARE(peer.count(first), 4);
        QCOMPARE(peer.received().size(), 8);
        QCOMPARE(sent.size(), 8);
        QCOMPARE(log.lines().size(), 1);
    }

    // A port taken without sharing: one SEVERE line and the error, not listening; the next start
    // tries again from the bind.
    void bindFailureIsLoggedAndRetried()
    {
        auto blocker = std::make_unique<QUdpSocket>();
        QVERIFY(blocker->bind(MulticastService::kGroup, MulticastService::kPort, QUdpSocket::DontShareAddress));
        Host host;
        test::LogCapture log;
        test::awaitTask(host.multicast().startListener());
        QVERIFY(!host.multicast().isListening());
        QCOMPARE(log.lines().size(), 2);
        QCOMPARE(log.lines().at(0), QStringLiteral("[MulticastService] Failed to start multicast listener"));
        QVERIFY(log.lines().at(1).startsWith(QStringLiteral("[MulticastService] SocketException")));

        blocker.reset();
        test::awaitTask(host.multicast().startListener());
        QVERIFY(host.multicast().isListening());
    }

    // Two devices on one segment: each hears the other's announcement, registers it and answers
    // through the other's real receive server; neither lists itself.
    void twoDevicesFindEachOther()
    {
        const AppServices::Options fast{{}, Host::fastOptions()};
        test::ServerRig a(StoredSecurityContext{{}, {}, QStringLiteral("fp-a")}, false, 0, fast);
        test::ServerRig b(StoredSecurityContext{{}, {}, QStringLiteral("fp-b")}, false, 0, fast);
        for (test::ServerRig *rig : {&a, &b})
            QVERIFY(rig->start());
        a.settings().setAlias(QStringLiteral("Alpha"));
        b.settings().setAlias(QStringLiteral("Beta"));
        test::awaitTask(a.c.multicast().startListener());
        test::awaitTask(b.c.multicast().startListener());

        const auto sees = [](test::ServerRig &rig, const QString &fingerprint) {
            return rig.c.nearbyDevices().state().devices.find(fingerprint);
        };
        QTRY_VERIFY_WITH_TIMEOUT(sees(a, QStringLiteral("fp-b")) && sees(b, QStringLiteral("fp-a")), 10000);
        QCOMPARE(sees(a, QStringLiteral("fp-b"))->alias, QStringLiteral("Beta"));
        QCOMPARE(sees(a, QStringLiteral("fp-b"))->port, int(b.port()));
        QCOMPARE(sees(b, QStringLiteral("fp-a"))->port, int(a.port()));
        QCOMPARE(sees(b, QStringLiteral("fp-a"))->ip, QStringLiteral("127.0.0.1"));
        QVERIFY(!sees(a, QStringLiteral("fp-a")));
        QVERIFY(!sees(b, QStringLiteral("fp-b")));
        QTRY_COMPARE_WITH_TIMEOUT(a.c.multicast().answersInFlight() + b.c.multicast().answersInFlight(), 0, 10000);
    }

    // Over the wire: garbage, noise and a burst of repeats from one peer leave the listener
    // working, register only the real peers and open one answer per peer at a time.
    void floodOverTheWire()
    {
        test::MiniHttpServer announcer; // holds its answer
        QVERIFY(announcer.listen());
        MulticastService::Options options = Host::fastOptions();
        options.answerResponseTimeout = 60s; // the answer stays in flight for the whole flood
        Host host(options);
        test::awaitTask(host.multicast().startListener());
        QVERIFY(host.multicast().isListening());
        QSignalSpy handled(&host.multicast(), &MulticastService::datagramHandled);
        GroupSender sender;
        QByteArray noise(8000, Qt::Uninitialized);
        QRandomGenerator(11).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        const QList<QByteArray> junk{QByteArray("\xff\xfe"), QByteArray("[]"), noise, withField("port", "1"),
                                     announcement(QStringLiteral("own"), 1)};
        const QByteArray repeat = announcement(QStringLiteral("burst"), announcer.port());

        // Chunks that the socket's buffer holds, each taken in before the next is sent.
        int sent = 0;
        for (int chunk = 0; chunk < 60; ++chunk) {
            for (int i = 0; i < 50; ++i, ++sent)
                QVERIFY(sender.send(i % 10 == 0 ? junk.at((chunk + i / 10) % junk.size()) : repeat));
            QTRY_VERIFY_WITH_TIMEOUT(handled.size() >= sent, 10000);
        }
        QVERIFY(sender.send(announcement(QStringLiteral("last"), test::freePort())));
        QTRY_VERIFY_WITH_TIMEOUT(host.device(QStringLiteral("last")), 10000);

        QCOMPARE(host.nearby().devices.keys(), (QStringList{QStringLiteral("burst"), QStringLiteral("last")}));
        QTRY_COMPARE_WITH_TIMEOUT(announcer.heldRequests().size(), 1, 10000);
        QCOMPARE(announcer.requests().size(), 1);
    }

    // Datagrams waiting in the socket are taken a few at a time, with the loop turning in
    // between, so that a flood cannot hold the window.
    void aBacklogDoesNotHoldTheLoop()
    {
        Host host;
        test::awaitTask(host.multicast().startListener());
        QSignalSpy handled(&host.multicast(), &MulticastService::datagramHandled);
        QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 4, 10000); // its own announcement, back over the loop
        handled.clear();
        std::optional<qsizetype> handledBeforeNextTurn;
        QObject::connect(&host.multicast(), &MulticastService::datagramHandled, &host.multicast(), [&] {
            if (handled.size() == 1)
                QMetaObject::invokeMethod(
                    &host.multicast(), [&] { handledBeforeNextTurn = handled.size(); }, Qt::QueuedConnection);
        });

        GroupSender sender;
        const int backlog = 80;
        for (int i = 0; i < backlog; ++i)
            QVERIFY(sender.send(announcement(QStringLiteral("peer-%1").arg(i), 61000 + i)));
        QTRY_COMPARE_WITH_TIMEOUT(handled.size(), backlog, 10000);
        QVERIFY(handledBeforeNextTurn);
        QVERIFY2(*handledBeforeNextTurn < backlog, qPrintable(QString::number(*handledBeforeNextTurn)));
        QCOMPARE(host.nearby().devices.size(), backlog);
    }

    // An interface that comes up after the listener started is joined at the next start.
    void interfacesThatAppearAreJoined()
    {
        Host host;
        test::awaitTask(host.multicast().startListener());
        QCOMPARE(host.multicast().joinedInterfaces(), QStringList{QStringLiteral("lo")});

        QVERIFY(test::ip({QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("tbmc0"),
                          QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                          QStringLiteral("name"), QStringLiteral("tbmc1")}));
        const auto cleanup = qScopeGuard([] {
            test::ip({QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("tbmc0")});
        });
        QVERIFY(test::ip({QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.98.0.1/24"),
                          QStringLiteral("dev"), QStringLiteral("tbmc0")}));
        QVERIFY(
            test::ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("tbmc1"), QStringLiteral("up")}));
        QVERIFY(
            test::ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("tbmc0"), QStringLiteral("up")}));
        const auto usable = [] {
            const QList<QNetworkInterface> all = MulticastService::multicastInterfaces();
            return std::any_of(all.cbegin(), all.cend(),
                               [](const QNetworkInterface &i) { return i.name() == QLatin1String("tbmc0"); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(usable(), 10000);

        test::awaitTask(host.multicast().startListener());
        QCOMPARE(host.multicast().joinedInterfaces(), (QStringList{QStringLiteral("lo"), QStringLiteral("tbmc0")}));
    }
};

TEMBRIX_NETNS_TEST_MAIN(TestMulticast)
#include "tst_multicast.moc"
