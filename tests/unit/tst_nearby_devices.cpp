/*
 * Tests the list of nearby devices kept by NearbyDevicesService. The list changes only through
 * dispatched actions (register, set guarded, set scanning, clear, remove stale, remove local) and
 * is read through state() and sorted device lists. The cases cover the bound on the list's size
 * and which entry makes room, and when a claim for a known fingerprint, or for a known address and
 * port, may replace an entry. That depends on how firmly each side was confirmed and on whether
 * the entry is guarded. One test uses a full container to show the guarded set following the
 * device preferences. Time comes from a MillisClock passed in each action, so ages and eviction
 * order are exact.
 */
#include "app/app_services.h"
#include "discovery/nearby_devices_service.h"
#include "store/device_preferences_service.h"
#include "test_env.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tembrix;

namespace {

// Passed as our own fingerprint in every RegisterDeviceAction; a registration with this
// fingerprint leaves the state unchanged.
const QString own = QStringLiteral("own-fp");

// Every made-up peer listens on a port of its own, as real ones do (another fingerprint at the
// same address and port is the same device after a reset); one fingerprint always gets the same.
int portOf(const QString &fingerprint)
{
    // Ports are handed out in the order fingerprints are first seen: the first gets 20000, the
    // next 20001, and so on. The table is static, so the numbers carry over from one test function
    // to the next within the run.
    static QHash<QString, int> ports;
    auto it = ports.find(fingerprint);
    if (it == ports.end())
        it = ports.insert(fingerprint, int(ports.size()));
    return 20000 + *it;
}

Device peer(const QString &fingerprint, const QString &alias, const QString &ip = QStringLiteral("10.0.0.2"),
            int port = 0)
{
    Device d;
    d.fingerprint = fingerprint;
    d.alias = alias;
    d.ip = ip;
    d.port = port != 0 ? port : portOf(fingerprint);
    return d;
}

// A clock fixed at ms, so each action stamps an exact lastSeen.
MillisClock at(qint64 ms)
{
    return [ms] { return ms; };
}

// Aliases in the order of the given list, for comparing sorted lists.
QStringList aliases(const std::vector<Device> &devices)
{
    QStringList out;
    for (const auto &d : devices)
        out.append(d.alias);
    return out;
}

} // namespace

// Registers DeviceClaim with the meta-type system so it can be used as a QTest data column.
Q_DECLARE_METATYPE(tembrix::DeviceClaim)

class TestNearbyDevices : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsEmpty()
    {
        NearbyDevicesService service;
        const auto &state = service.state();
        QVERIFY(state.devices.isEmpty());
        QVERIFY(!state.scanning);
    }

    // A flood of made-up peers cannot grow the list past its bound: each newcomer takes the
    // place of the peer seen longest ago; a known peer is refreshed in place.
    void listIsBounded()
    {
        NearbyDevicesService service;
        const qsizetype max = RegisterDeviceAction::kMaxDevices;
        // Fills the list to capacity with fp-0 to fp-(max−1), seen at 1000 + i, so fp-0 is the
        // oldest and fp-1 the next oldest.
        for (qsizetype i = 0; i < max; ++i)
            service.dispatch(
                RegisterDeviceAction{peer(QStringLiteral("fp-%1").arg(i), QStringLiteral("p")), own, at(1000 + i)});
        QCOMPARE(service.state().devices.size(), max);
        // Seeing fp-0 again at 9000 makes fp-1 the oldest, so the newcomer at 9001 takes fp-1's
        // place and the size stays at max.
        service.dispatch(RegisterDeviceAction{peer(QStringLiteral("fp-0"), QStringLiteral("p")), own, at(9000)});
        service.dispatch(RegisterDeviceAction{peer(QStringLiteral("new"), QStringLiteral("p")), own, at(9001)});
        QCOMPARE(service.state().devices.size(), max);
        QVERIFY(service.state().devices.contains(QStringLiteral("fp-0")));
        QVERIFY(!service.state().devices.contains(QStringLiteral("fp-1")));
        QVERIFY(service.state().devices.contains(QStringLiteral("new")));
    }

    // A claim of a known fingerprint moves the entry (another address, port or scheme) only
    // when it is confirmed at least as firmly as the entry: else the entry stays as it was.
    void claimsDoNotMoveFirmerEntries_data()
    {
        QTest::addColumn<DeviceClaim>("entryClaim");
        QTest::addColumn<bool>("guarded");
        QTest::addColumn<DeviceClaim>("claim");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<bool>("https");
        QTest::addColumn<bool>("replaced");
        // Columns: how the existing entry was registered and whether it is guarded, then the
        // claim, its address and scheme, and whether it replaces the entry. A certified entry
        // gives way only to a certified claim or to one at its own address and scheme. A guarded
        // unconfirmed entry gives way to a user-chosen or certified claim, and an unguarded
        // unconfirmed one to any claim.
        const auto certified = DeviceClaim::certified;
        const auto unconfirmed = DeviceClaim::unconfirmed;
        const auto userChosen = DeviceClaim::userChosen;
        const QString home = QStringLiteral("10.0.0.2");
        const QString other = QStringLiteral("10.0.0.66");

        QTest::newRow("certified HTTPS, plain HTTP claim from another address")
            << certified << false << unconfirmed << other << false << false;
        QTest::newRow("certified HTTPS, plain HTTP claim from its address")
            << certified << false << unconfirmed << home << false << false;
        QTest::newRow("certified HTTPS, unconfirmed HTTPS claim from another address")
            << certified << false << unconfirmed << other << true << false;
        QTest::newRow("certified HTTPS, user-chosen plain HTTP address")
            << certified << false << userChosen << other << false << false;
        QTest::newRow("certified HTTPS, unconfirmed claim at its address and scheme")
            << certified << false << unconfirmed << home << true << true;
        QTest::newRow("certified HTTPS, certified claim from another address")
            << certified << false << certified << other << true << true;
        QTest::newRow("certified HTTPS, certified plain HTTP claim")
            << certified << false << certified << other << false << true;
        QTest::newRow("unconfirmed, plain HTTP claim from another address")
            << unconfirmed << false << unconfirmed << other << false << true;
        QTest::newRow("unconfirmed guarded, unconfirmed claim from another address")
            << unconfirmed << true << unconfirmed << other << false << false;
        QTest::newRow("unconfirmed guarded, user-chosen address")
            << unconfirmed << true << userChosen << other << false << true;
        QTest::newRow("unconfirmed guarded, certified claim")
            << unconfirmed << true << certified << other << true << true;
    }

    void claimsDoNotMoveFirmerEntries()
    {
        QFETCH(DeviceClaim, entryClaim);
        QFETCH(bool, guarded);
        QFETCH(DeviceClaim, claim);
        QFETCH(QString, ip);
        QFETCH(bool, https);
        QFETCH(bool, replaced);
        NearbyDevicesService service;
        if (guarded)
            service.dispatch(SetGuardedDevicesAction{{QStringLiteral("a")}});
        Device known = peer(QStringLiteral("a"), QStringLiteral("Laptop"));
        // Only a certified entry is registered over HTTPS, so the home rows' scheme matches the
        // entry's scheme only for certified entries.
        known.https = entryClaim == DeviceClaim::certified;
        service.dispatch(RegisterDeviceAction{known, own, at(1000), entryClaim});
        const Device before = *service.state().devices.find(QStringLiteral("a"));

        // Same fingerprint with a changed alias, so a replacement shows in sameFields; peer()
        // gives the same port as before.
        Device claimed = peer(QStringLiteral("a"), QStringLiteral("Laptop?"), ip);
        claimed.https = https;
        service.dispatch(RegisterDeviceAction{claimed, own, at(2000), claim});

        const Device *after = service.state().devices.find(QStringLiteral("a"));
        QVERIFY(after);
        QCOMPARE(service.state().devices.size(), 1);
        if (replaced) {
            // A replaced entry equals the claim stamped with the action's time, 2000.
            QVERIFY(after->sameFields(claimed.copyWith(2000)));
        } else {
            QVERIFY(after->sameFields(before));
            // Still held as firmly: the next such claim is ignored as well.
            service.dispatch(RegisterDeviceAction{claimed, own, at(3000), claim});
            QVERIFY(service.state().devices.find(QStringLiteral("a"))->sameFields(before));
        }
    }

    // A flood of made-up peers never pushes out the user's trusted, pinned or manual devices.
    void boundKeepsGuardedDevices()
    {
        NearbyDevicesService service;
        const QSet<QString> guarded{QStringLiteral("trusted"), QStringLiteral("pinned"), QStringLiteral("manual")};
        service.dispatch(SetGuardedDevicesAction{guarded});
        for (const QString &fingerprint : guarded)
            service.dispatch(RegisterDeviceAction{peer(fingerprint, fingerprint), own, at(1)});
        QRandomGenerator random(17);
        // max + 500 random fingerprints from a fixed seed, so runs repeat. Each gets a new port
        // from portOf, so none of them matches an older entry's address and port.
        const qsizetype flood = RegisterDeviceAction::kMaxDevices + 500;
        for (qsizetype i = 0; i < flood; ++i) {
            const QString fingerprint = QString::number(random.generate64(), 16);
            service.dispatch(RegisterDeviceAction{peer(fingerprint, QStringLiteral("x")), own, at(1000 + i)});
        }
        QCOMPARE(service.state().devices.size(), RegisterDeviceAction::kMaxDevices);
        for (const QString &fingerprint : guarded)
            QVERIFY2(service.state().devices.contains(fingerprint), qPrintable(fingerprint));

        // Filled with the user's own devices, the list takes no stranger but still another of them.
        NearbyDevicesService full;
        QSet<QString> all;
        // g0 to g(max) makes max + 1 guarded fingerprints; only the first max are registered,
        // which fills the list with guarded entries.
        for (qsizetype i = 0; i <= RegisterDeviceAction::kMaxDevices; ++i)
            all.insert(QStringLiteral("g%1").arg(i));
        full.dispatch(SetGuardedDevicesAction{all});
        for (qsizetype i = 0; i < RegisterDeviceAction::kMaxDevices; ++i)
            full.dispatch(RegisterDeviceAction{peer(QStringLiteral("g%1").arg(i), QStringLiteral("g")), own, at(i)});
        // The stranger would have to push out a guarded entry, so it is not added.
        full.dispatch(RegisterDeviceAction{peer(QStringLiteral("stranger"), QStringLiteral("s")), own, at(5000)});
        QVERIFY(!full.state().devices.contains(QStringLiteral("stranger")));
        const QString last = QStringLiteral("g%1").arg(RegisterDeviceAction::kMaxDevices);
        // The one guarded fingerprint not yet registered is still admitted; the test checks only
        // that it is present.
        full.dispatch(RegisterDeviceAction{peer(last, QStringLiteral("g")), own, at(5001)});
        QVERIFY(full.state().devices.contains(last));
    }

    // A peer that was reset registers under a new fingerprint from its old address and port: the
    // new entry takes the old one's place, unless the old one is the user's own device or was
    // confirmed by a certificate the new claim does not have.
    void resetPeerReplacesItsOldEntry_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("guarded");
        QTest::addColumn<DeviceClaim>("oldClaim");
        QTest::addColumn<DeviceClaim>("newClaim");
        QTest::addColumn<bool>("oldStays");
        const auto certified = DeviceClaim::certified;
        const auto unconfirmed = DeviceClaim::unconfirmed;
        const QString home = QStringLiteral("10.0.0.2");

        // The old entry sits at home:53317. The newcomer takes its place only at the same address
        // and port, and only if the old one is not guarded and is not certified while the newcomer
        // is unconfirmed. The address "unknown" never counts as a match, even between equal
        // values.
        QTest::newRow("same address and port") << home << 53317 << false << unconfirmed << unconfirmed << false;
        QTest::newRow("same address, another port") << home << 53318 << false << unconfirmed << unconfirmed << true;
        QTest::newRow("another address, same port")
            << QStringLiteral("10.0.0.3") << 53317 << false << unconfirmed << unconfirmed << true;
        QTest::newRow("the old one is pinned or trusted") << home << 53317 << true << unconfirmed << certified << true;
        QTest::newRow("certified, unconfirmed newcomer") << home << 53317 << false << certified << unconfirmed << true;
        QTest::newRow("certified, certified newcomer") << home << 53317 << false << certified << certified << false;
        QTest::newRow("no address known")
            << QStringLiteral("unknown") << 53317 << false << unconfirmed << unconfirmed << true;
    }

    void resetPeerReplacesItsOldEntry()
    {
        QFETCH(QString, ip);
        QFETCH(int, port);
        QFETCH(bool, guarded);
        QFETCH(DeviceClaim, oldClaim);
        QFETCH(DeviceClaim, newClaim);
        QFETCH(bool, oldStays);
        NearbyDevicesService service;
        if (guarded)
            service.dispatch(SetGuardedDevicesAction{{QStringLiteral("old")}});
        // In the "unknown" row the old entry also has the address "unknown", so both sides share
        // it and the port.
        const QString home = ip == QLatin1String("unknown") ? ip : QStringLiteral("10.0.0.2");
        service.dispatch(RegisterDeviceAction{peer(QStringLiteral("old"), QStringLiteral("Laptop"), home, 53317), own,
                                              at(1000), oldClaim});
        service.dispatch(
            RegisterDeviceAction{peer(QStringLiteral("bystander"), QStringLiteral("Phone")), own, at(1000)});

        service.dispatch(RegisterDeviceAction{peer(QStringLiteral("new"), QStringLiteral("Laptop"), ip, port), own,
                                              at(2000), newClaim});

        const auto &devices = service.state().devices;
        QVERIFY(devices.contains(QStringLiteral("new")));
        QVERIFY(devices.contains(QStringLiteral("bystander")));
        QCOMPARE(devices.contains(QStringLiteral("old")), oldStays);
        // The certified set drops "old" together with its entry; it holds "old" only while the
        // entry stays and was certified.
        QCOMPARE(service.state().certified.contains(QStringLiteral("old")),
                 oldStays && oldClaim == DeviceClaim::certified);
        // The alias Laptop appears twice in the list when the old entry stays, and once when it
        // was replaced.
        QCOMPARE(aliases(service.deviceList()).count(QStringLiteral("Laptop")), oldStays ? 2 : 1);
    }

    // The guarded set follows the preferences as they change.
    void guardedFollowsPreferences()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto c = test::makeContainer(dir.filePath(QStringLiteral("t.conf")));
        auto &preferences = c->devicePreferences();
        preferences.setPinned(QStringLiteral("pinned"), true);
        auto &nearby = c->nearbyDevices();
        // Pinned, trusted and manually saved devices all become guarded; unpinning removes one
        // from the set.
        QCOMPARE(nearby.state().guarded, QSet<QString>{QStringLiteral("pinned")});

        preferences.setTrusted(QStringLiteral("trusted"), true);
        preferences.saveManualDevice(peer(QStringLiteral("manual"), QStringLiteral("m")));
        preferences.setPinned(QStringLiteral("pinned"), false);
        QCOMPARE(nearby.state().guarded, (QSet<QString>{QStringLiteral("trusted"), QStringLiteral("manual")}));
        nearby.dispatch(ClearDevicesAction{});
        // Clearing the devices leaves the guarded set as it was.
        QCOMPARE(nearby.state().guarded.size(), 2);
    }

    void registeringTwiceKeepsOneEntryFromTheLaterSighting()
    {
        NearbyDevicesService service;
        QSignalSpy spy(&service, &NearbyDevicesService::stateChanged);
        service.dispatch(RegisterDeviceAction{peer(QStringLiteral("a"), QStringLiteral("first")), own, at(1000)});
        service.dispatch(RegisterDeviceAction{peer(QStringLiteral("b"), QStringLiteral("other")), own, at(1500)});
        Device moved = peer(QStringLiteral("a"), QStringLiteral("renamed"), QStringLiteral("10.0.0.9"), 4000);
        moved.https = true;
        // This lastSeen is overwritten by the action's clock, 2000.
        moved.lastSeen = 5; // the action stamps its own time
        service.dispatch(RegisterDeviceAction{moved, own, at(2000)});

        // Three dispatches give three signals; updating a known fingerprint emits one as well.
        QCOMPARE(spy.count(), 3);
        const auto &devices = service.state().devices;
        // The second sighting of "a" leaves one entry per fingerprint.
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

        // Registering our own fingerprint changes neither the devices nor the scanning flag.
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
        // An age equal to maxAgeMs survives and one millisecond more is removed; fingerprints in
        // keepFingerprints survive at any age.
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
        // reduce returns a new state and leaves its input unchanged; removing a fingerprint that
        // is not in the list changes nothing.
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
        // Clearing the devices also turns scanning off.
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
        // deviceListExcluding leaves out a device by fingerprint; an unknown fingerprint leaves
        // out nothing.
        QCOMPARE(aliases(service.deviceListExcluding(QStringLiteral("2"))),
                 (QStringList{QStringLiteral("_under"), QStringLiteral("alpha2"), QStringLiteral("beta")}));
        QCOMPARE(aliases(service.deviceListExcluding(QStringLiteral("not-there"))).size(), 4);
    }
};

QTEST_GUILESS_MAIN(TestNearbyDevices)
#include "tst_nearby_devices.moc"
