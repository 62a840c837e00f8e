// The discovery run: the scanning flag, the clean-up that always runs, the keep set and the
// ageing, and its place at the end of start-up. Runs inside a network namespace of its own
// (see tests/harness/netns_sandbox.h) whose only interface is loopback, so the real subnet scan
// finds no address to probe.

#include "app/app_services.h"
#include "app/init.h"
#include "discovery/discovery.h"
#include "discovery/local_device_info_service.h"
#include "discovery/multicast_service.h"
#include "discovery/nearby_devices_service.h"
#include "mini_http_server.h"
#include "model/dto/register_dto.h"
#include "netns_sandbox.h"
#include "server_rig.h"
#include "store/device_preferences_service.h"
#include "store/settings_service.h"
#include "test_env.h"
#include "transfer/server_service.h"

#include <QCoroTimer>
#include <QNetworkDatagram>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

using namespace tembrix;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kNow = 1'700'000'000'000;

Device peer(const QString &fingerprint)
{
    Device d;
    d.fingerprint = fingerprint;
    d.alias = fingerprint;
    d.ip = QStringLiteral("10.1.2.3");
    d.port = 53317;
    return d;
}

MillisClock at(qint64 ms)
{
    return [ms] { return ms; };
}

// What a fake scan saw and does.
struct ScanProbe
{
    int calls = 0;
    bool scanningSeen = false;
    bool fail = false;
    std::optional<Device> registers;
};

QCoro::Task<void> fakeScan(NearbyDevicesService &nearby, std::shared_ptr<ScanProbe> probe)
{
    ++probe->calls;
    probe->scanningSeen = nearby.state().scanning;
    // A real scan waits for its probes; so does this one, for a turn of the loop.
    co_await QCoro::sleepFor(1ms);
    if (probe->registers)
        nearby.dispatch(RegisterDeviceAction{*probe->registers, QStringLiteral("own"), at(kNow)});
    if (probe->fail)
        throw TembrixError(QStringLiteral("Could not list the local addresses"));
}

Discovery::RunOptions fakeRun(AppServices &services, const std::shared_ptr<ScanProbe> &probe)
{
    Discovery::RunOptions options;
    NearbyDevicesService &nearby = services.nearbyDevices();
    options.scan = [&nearby, probe] { return fakeScan(nearby, probe); };
    options.clock = at(kNow);
    return options;
}

// One discovery run with `options`; the error text when it raised.
std::optional<QString> dispatchRun(AppServices &services, Discovery::RunOptions options)
{
    try {
        test::awaitTask(services.discovery().run(std::move(options)));
        return std::nullopt;
    } catch (const std::exception &e) {
        return errorText(e);
    }
}

class Host
{
public:
    Host()
    {
        MulticastService::Options options;
        options.announcementDelays = {0ms, 10ms, 20ms, 30ms};
        c = test::makeServices(m_dir.filePath(QStringLiteral("t.conf")),
                               StoredSecurityContext{QString(), QString(), QStringLiteral("own")},
                               AppServices::Options{{}, options});
        QObject::connect(&nearby(), &NearbyDevicesService::stateChanged, &nearby(),
                         [this] { scanningTrail.append(nearby().state().scanning); });
    }
    NearbyDevicesService &nearby() { return c->nearbyDevices(); }
    DevicePreferencesService &preferences() { return c->devicePreferences(); }
    bool has(const QString &fingerprint) { return nearby().state().devices.contains(fingerprint); }

private:
    QTemporaryDir m_dir;

public:
    std::unique_ptr<AppServices> c;
    // The scanning flag after every change of the nearby list.
    QList<bool> scanningTrail;
};

// The group as a peer on the namespace's loopback hears it.
class GroupListener
{
public:
    GroupListener()
    {
        QVERIFY(m_socket.bind(MulticastService::kGroup, MulticastService::kPort,
                              QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
        QVERIFY(m_socket.joinMulticastGroup(MulticastService::kGroup,
                                            QNetworkInterface::interfaceFromName(QStringLiteral("lo"))));
        QObject::connect(&m_socket, &QUdpSocket::readyRead, &m_socket, [this] {
            while (m_socket.hasPendingDatagrams())
                m_received.append(m_socket.receiveDatagram().data());
        });
    }
    qsizetype count() const { return m_received.size(); }

private:
    QUdpSocket m_socket;
    QList<QByteArray> m_received;
};

} // namespace

class TestDiscovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::isolate(); }

    // The flag is up exactly while the run is in progress and comes down after the clean-up,
    // also when the scan fails; that failure then comes out of the dispatch.
    void scanningFlag_data()
    {
        QTest::addColumn<bool>("scanFails");
        QTest::newRow("scan ends") << false;
        QTest::newRow("scan fails") << true;
    }

    void scanningFlag()
    {
        QFETCH(bool, scanFails);
        Host host;
        auto probe = std::make_shared<ScanProbe>();
        probe->fail = scanFails;
        probe->registers = peer(QStringLiteral("answered"));

        const std::optional<QString> error = dispatchRun(*host.c, fakeRun(*host.c, probe));

        QCOMPARE(probe->calls, 1);
        QVERIFY(probe->scanningSeen);
        // Own entry removed, flag up, the scan's registration, ageing, flag down.
        QCOMPARE(host.scanningTrail, (QList<bool>{false, true, true, true, false}));
        QVERIFY(!host.nearby().state().scanning);
        QVERIFY(host.has(QStringLiteral("answered")));
        QCOMPARE(error, scanFails ? std::optional(QStringLiteral("Could not list the local addresses")) : std::nullopt);
    }

    // Peers not seen for more than 30 s go at the end of a run unless they are manual or pinned
    // devices; trust alone keeps nothing. The ageing runs also after a failed scan.
    void ageing_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("scanFails");
        QTest::addColumn<bool>("kept");

        QTest::newRow("seen just now") << qint64(0) << false << false << false << false << true;
        QTest::newRow("30 000 ms ago") << qint64(30000) << false << false << false << false << true;
        QTest::newRow("30 001 ms ago") << qint64(30001) << false << false << false << false << false;
        QTest::newRow("a minute ago") << qint64(60000) << false << false << false << false << false;
        QTest::newRow("a minute ago, pinned") << qint64(60000) << true << false << false << false << true;
        QTest::newRow("a minute ago, manual") << qint64(60000) << false << true << false << false << true;
        QTest::newRow("a minute ago, trusted") << qint64(60000) << false << false << true << false << false;
        QTest::newRow("a day ago, trusted and pinned") << qint64(86'400'000) << true << false << true << false << true;
        QTest::newRow("a minute ago, scan failed") << qint64(60000) << false << false << false << true << false;
        QTest::newRow("a minute ago, pinned, scan failed") << qint64(60000) << true << false << false << true << true;
    }

    void ageing()
    {
        QFETCH(qint64, age);
        QFETCH(bool, pinned);
        QFETCH(bool, manual);
        QFETCH(bool, trusted);
        QFETCH(bool, scanFails);
        QFETCH(bool, kept);

        Host host;
        const Device old = peer(QStringLiteral("old"));
        host.nearby().dispatch(RegisterDeviceAction{old, QStringLiteral("own"), at(kNow - age)});
        host.preferences().setPinned(old.fingerprint, pinned);
        host.preferences().setTrusted(old.fingerprint, trusted);
        if (manual)
            host.preferences().saveManualDevice(old);
        auto probe = std::make_shared<ScanProbe>();
        probe->fail = scanFails;

        dispatchRun(*host.c, fakeRun(*host.c, probe));

        QCOMPARE(host.has(old.fingerprint), kept);
        QVERIFY(!host.nearby().state().scanning);
    }

    void keepSetIsManualAndPinned()
    {
        DevicePreferencesState preferences;
        preferences.trustedFingerprints.insert(QStringLiteral("trusted"));
        preferences.pinnedFingerprints.insert(QStringLiteral("pinned"));
        preferences.manualDevices.insert(ManualDeviceRecord{QStringLiteral("manual"), QStringLiteral("10.0.0.9"), 1});
        QCOMPARE(discoveryKeepSet(preferences), (QSet<QString>{QStringLiteral("pinned"), QStringLiteral("manual")}));
    }

    // An entry under this device's own fingerprint, however it got in, goes at the start.
    void ownEntryIsRemoved()
    {
        Host host;
        host.nearby().dispatch(RegisterDeviceAction{peer(QStringLiteral("own")), QStringLiteral("not-own"), at(kNow)});
        QVERIFY(host.has(QStringLiteral("own")));
        dispatchRun(*host.c, fakeRun(*host.c, std::make_shared<ScanProbe>()));
        QVERIFY(!host.has(QStringLiteral("own")));
    }

    // The real steps in a namespace with loopback only: the listener starts and announces, the
    // run announces again (eight copies on the first run), the scan finds no address, the run
    // ends. A second run starts nothing new and announces four more.
    void realRunWithoutAddresses()
    {
        GroupListener group;
        Host host;
        test::LogCapture log;
        QVERIFY(!dispatchRun(*host.c, Discovery::RunOptions{}));
        QVERIFY(host.c->multicast().isListening());
        QVERIFY(!host.nearby().state().scanning);
        QCOMPARE(log.lines(),
                 QStringList{QStringLiteral(
                     "[MulticastService] Multicast listener started on 224.0.0.167:53316 (HTTP port 53317)")});
        QTRY_COMPARE_WITH_TIMEOUT(group.count(), 8, 10000);

        QVERIFY(!dispatchRun(*host.c, Discovery::RunOptions{}));
        QTRY_COMPARE_WITH_TIMEOUT(group.count(), 12, 10000);
        QCOMPARE(log.lines().size(), 1);
    }

    // Outside the namespace its test made, a test process's run keeps off the network: no
    // listener, no scan, and the flag still comes down.
    void keptOffTheRealNetwork()
    {
        const QByteArray sandbox = qgetenv("TEMBRIX_TEST_NETNS");
        qputenv("TEMBRIX_TEST_NETNS", "net:[1]");
        const auto restore = qScopeGuard([&] { qputenv("TEMBRIX_TEST_NETNS", sandbox); });
        QTemporaryDir dir;
        auto c = test::makeContainer(dir.filePath(QStringLiteral("t.conf")));
        auto probe = std::make_shared<ScanProbe>();

        QVERIFY(!dispatchRun(*c, fakeRun(*c, probe)));
        QCOMPARE(probe->calls, 0);
        QVERIFY(!c->multicast().isListening());
        QVERIFY(!c->nearbyDevices().state().scanning);
    }

    // Start-up re-contacts the manual devices first, then runs discovery, then says it started;
    // the manual device it reached is in the list and stays there.
    void startUpEndsWithTheRun()
    {
        QTemporaryDir dir;
        auto c = test::makeContainer(dir.filePath(QStringLiteral("t.conf")));
        bool discoveryBeforeManual = false;
        test::MiniHttpServer manual;
        manual.setHandler([&](const test::MiniRequest &) {
            discoveryBeforeManual = c->multicast().isListening();
            return test::answer(200, json::dumpUtf8(c->localDeviceInfo().registerDto().toJson()));
        });
        QVERIFY(manual.listen());
        Device remembered = peer(QStringLiteral("manual"));
        remembered.ip = QStringLiteral("127.0.0.1");
        remembered.port = manual.port();
        c->devicePreferences().saveManualDevice(remembered);
        c->settings().setPort(test::freePort());
        c->server().setBindAddress(QHostAddress(QHostAddress::LocalHost));

        test::LogCapture log;
        QVERIFY(test::awaitTask(postInit(*c)));

        QCOMPARE(manual.requests().size(), 1);
        QVERIFY(!discoveryBeforeManual);
        QVERIFY(c->nearbyDevices().state().devices.contains(QStringLiteral("manual")));
        QVERIFY(!c->nearbyDevices().state().scanning);
        const qsizetype listener = log.lines().indexOf(
            QStringLiteral("[MulticastService] Multicast listener started on 224.0.0.167:53316 (HTTP port %1)")
                .arg(c->settings().state().port));
        const qsizetype started = log.lines().indexOf(QStringLiteral("[Init] Tembrix started"));
        QVERIFY2(listener >= 0 && started > listener, qPrintable(log.lines().join(QLatin1Char('\n'))));
        test::awaitTask(c->server().stopServer());
    }
};

TEMBRIX_NETNS_TEST_MAIN(TestDiscovery)
#include "tst_discovery.moc"
