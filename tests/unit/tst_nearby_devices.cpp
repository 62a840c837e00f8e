#include "provider/network/nearby_devices_service.h"
#include "provider/service_container.h"

#include <QSignalSpy>
#include <QtTest>

using namespace tembrix;

namespace {

const QString own = QStringLiteral("own-fp");

Device peer(const QString &fingerprint, const QString &alias, const QString &ip = QStringLiteral("10.0.0.2"),
            int port = 53317)
{
    Device d;
    d.fingerprint = fingerprint;
    d.alias = alias;
    d.ip = ip;
    d.port = port;
    return d;
}

MillisClock at(qint64 ms)
{
    return [ms] { return ms; };
}

QStringList aliases(const std::vector<Device> &devices)
{
    QStringList out;
    for (const auto &d : devices)
        out.append(d.alias);
    return out;
}

} // namespace

class TestNearbyDevices : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsEmptyFromContainer()
    {
        ServiceContainer container;
        const auto &state = container.get<NearbyDevicesService>().state();
        QVERIFY(state.devices.isEmpty());
        QVERIFY(!state.scanning);
    }

    // A flood of made-up peers cannot grow the list past its bound: each newcomer takes the
    // place of the peer seen longest ago; a known peer is refreshed in place.
    void listIsBounded()
    {
        NearbyDevicesService service;
        const qsizetype max = RegisterDeviceAction::kMaxDevices;
        for (qsizetype i = 0; i < max; ++i)
            service.dispatch(
                RegisterDeviceAction{peer(QStringLiteral("fp-%1").arg(i), QStringLiteral("p")), own, at(1000 + i)});
        QCOMPARE(service.state().devices.size(), max);
        service.dispatch(RegisterDeviceAction{peer(QStringLiteral("fp-0"), QStringLiteral("p")), own, at(9000)});
        service.dispatch(RegisterDeviceAction{peer(QStringLiteral("new"), QStringLiteral("p")), own, at(9001)});
        QCOMPARE(service.state().devices.size(), max);
        QVERIFY(service.state().devices.contains(QStringLiteral("fp-0")));
        QVERIFY(!service.state().devices.contains(QStringLiteral("fp-1")));
        QVERIFY(service.state().devices.contains(QStringLiteral("new")));
    }

    void registeringTwiceKeepsOneEntryFromTheLaterSighting()
    {
        NearbyDevicesService service;
        QSignalSpy spy(&service, &NearbyDevicesService::stateChanged);
        service.dispatch(RegisterDeviceAction{peer(QStringLiteral("a"), QStringLiteral("first")), own, at(1000)});
        service.dispatch(RegisterDeviceAction{peer(QStringLiteral("b"), QStringLiteral("other")), own, at(1500)});
        Device moved = peer(QStringLiteral("a"), QStringLiteral("renamed"), QStringLiteral("10.0.0.9"), 4000);
        moved.https = true;
        moved.lastSeen = 5; // the action stamps its own time
        service.dispatch(RegisterDeviceAction{moved, own, at(2000)});

        QCOMPARE(spy.count(), 3);
        const auto &devices = service.state().devices;
        QCOMPARE(devices.keys(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        const Device *a = devices.find(QStringLiteral("a"));
        QVERIFY(a);
        QVERIFY(a->sameFields(moved.copyWith(2000)));
    }

    void ownFingerprintLeavesRecordIdentical()
    {
        NearbyDevicesService service;
        service.dispatch(RegisterDeviceAction{peer(QStringLiteral("a"), QStringLiteral("x")), own, at(10)});
        service.dispatch(SetScanningAction{true});
        const NearbyDevicesState before = service.state();

        service.dispatch(RegisterDeviceAction{peer(own, QStringLiteral("me")), own, at(20)});
        QCOMPARE(service.state().devices.keys(), before.devices.keys());
        QVERIFY(
            service.state().devices.find(QStringLiteral("a"))->sameFields(*before.devices.find(QStringLiteral("a"))));
        QCOMPARE(service.state().scanning, true);
    }

    void removeStaleDevices_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("survives");
        QTest::newRow("just seen") << qint64(0) << false << true;
        QTest::newRow("exactly max age") << qint64(30000) << false << true;
        QTest::newRow("one ms older") << qint64(30001) << false << false;
        QTest::newRow("old but kept") << qint64(30001) << true << true;
        QTest::newRow("very old but kept") << qint64(10'000'000) << true << true;
    }

    void removeStaleDevices()
    {
        QFETCH(qint64, age);
        QFETCH(bool, kept);
        QFETCH(bool, survives);
        const qint64 now = 1'700'000'000'000;
        NearbyDevicesService service;
        service.dispatch(RegisterDeviceAction{peer(QStringLiteral("fresh"), QStringLiteral("f")), own, at(now)});
        service.dispatch(RegisterDeviceAction{peer(QStringLiteral("t"), QStringLiteral("t")), own, at(now - age)});

        RemoveStaleDevicesAction action;
        action.maxAgeMs = 30000;
        if (kept)
            action.keepFingerprints.insert(QStringLiteral("t"));
        action.clock = at(now);
        service.dispatch(action);

        QCOMPARE(service.state().devices.contains(QStringLiteral("t")), survives);
        QVERIFY(service.state().devices.contains(QStringLiteral("fresh")));
    }

    void removeLocalDevice()
    {
        NearbyDevicesState state;
        state.devices.insert(QStringLiteral("a"), peer(QStringLiteral("a"), QStringLiteral("x")));
        state.devices.insert(own, peer(own, QStringLiteral("me")));
        const NearbyDevicesState next = RemoveLocalDeviceAction{own}.reduce(state);
        QCOMPARE(next.devices.keys(), QStringList{QStringLiteral("a")});
        QCOMPARE(RemoveLocalDeviceAction{QStringLiteral("absent")}.reduce(next).devices.keys(),
                 QStringList{QStringLiteral("a")});
        QCOMPARE(state.devices.size(), 2); // the old record is not touched
    }

    void scanningAndClear()
    {
        NearbyDevicesService service;
        service.dispatch(SetScanningAction{true});
        service.dispatch(RegisterDeviceAction{peer(QStringLiteral("a"), QStringLiteral("x")), own, at(1)});
        QVERIFY(service.state().scanning);
        QCOMPARE(service.state().devices.size(), 1);
        service.dispatch(SetScanningAction{false});
        QVERIFY(!service.state().scanning);
        QCOMPARE(service.state().devices.size(), 1);
        service.dispatch(SetScanningAction{true});
        service.dispatch(ClearDevicesAction{});
        QVERIFY(service.state().devices.isEmpty());
        QVERIFY(!service.state().scanning);
    }

    void deviceListSortsByLowerCasedAlias()
    {
        NearbyDevicesService service;
        service.dispatch(RegisterDeviceAction{peer(QStringLiteral("1"), QStringLiteral("beta")), own, at(1)});
        service.dispatch(RegisterDeviceAction{peer(QStringLiteral("2"), QStringLiteral("Alpha")), own, at(1)});
        service.dispatch(RegisterDeviceAction{peer(QStringLiteral("3"), QStringLiteral("alpha2")), own, at(1)});
        service.dispatch(RegisterDeviceAction{peer(QStringLiteral("4"), QStringLiteral("_under")), own, at(1)});
        // "_" sorts after upper-case letters by code but before lower-case ones; lower-casing puts
        // it before every letter.
        QCOMPARE(aliases(service.deviceList()), (QStringList{QStringLiteral("_under"), QStringLiteral("Alpha"),
                                                             QStringLiteral("alpha2"), QStringLiteral("beta")}));
        QCOMPARE(aliases(service.deviceListExcluding(QStringLiteral("2"))),
                 (QStringList{QStringLiteral("_under"), QStringLiteral("alpha2"), QStringLiteral("beta")}));
        QCOMPARE(aliases(service.deviceListExcluding(QStringLiteral("not-there"))).size(), 4);
    }
};

QTEST_GUILESS_MAIN(TestNearbyDevices)
#include "tst_nearby_devices.moc"
