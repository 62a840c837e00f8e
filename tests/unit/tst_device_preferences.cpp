/*
 * Unit tests for DevicePreferencesService, reached through a container built on a config file, and
 * for the free sortDevices function. They cover the trust and pin sets, manual devices, reset, a
 * store that cannot write, and stored text that cannot be decoded. init gives every test its own
 * file path, so no test sees another's stored values. Within one test, a second container on the
 * same path reads back what the first one wrote. One test captures the log sink, and cleanup
 * clears it again.
 */
#include "app/app_services.h"
#include "base/logging.h"
#include "store/device_preferences_service.h"
#include "store/persistence_service.h"
#include "store/security_service.h"
#include "test_env.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tembrix;

namespace {

// Builds a Device from the fields these tests compare; every other field keeps its Device default.
Device device(const QString &fingerprint, const QString &alias, const QString &ip = QStringLiteral("10.0.0.2"),
              int port = 53317, bool https = false)
{
    Device d;
    d.fingerprint = fingerprint;
    d.alias = alias;
    d.ip = ip;
    d.port = port;
    d.https = https;
    return d;
}

// Reduces a device list to its fingerprints in list order, so QCOMPARE checks the order and prints
// a readable difference.
QStringList fingerprints(const std::vector<Device> &devices)
{
    QStringList out;
    for (const auto &d : devices)
        out.append(d.fingerprint);
    return out;
}

} // namespace

class TestDevicePreferences : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Set per test by init to p1/t.conf, p2/t.conf, and so on, one new subfolder each time.
    QString m_file;
    int m_n = 0;

    // Each call opens a new container on the current test's file, so a second call reads back what
    // the first stored.
    std::unique_ptr<AppServices> container() { return test::makeContainer(m_file); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("p%1/t.conf").arg(++m_n));
    }

    // Drops any sink a test installed, so a lambda that captured a finished test's locals is never
    // called afterwards.
    void cleanup() { logging::setSink({}); }

    void startsEmpty()
    {
        auto c = container();
        const auto &state = c->devicePreferences().state();
        QVERIFY(state.trustedFingerprints.isEmpty());
        QVERIFY(state.pinnedFingerprints.isEmpty());
        QCOMPARE(state.manualDevices.size(), 0);
    }

    void setAndToggle_data()
    {
        QTest::addColumn<bool>("pin"); // false: trust
        QTest::newRow("trust") << false;
        QTest::newRow("pin") << true;
    }

    void setAndToggle()
    {
        QFETCH(bool, pin);
        // One body serves both rows; the key picks which stored list is checked against the
        // service.
        const QString key = pin ? keys::pinnedDevices : keys::trustedDevices;
        auto c = container();
        auto &service = c->devicePreferences();
        auto &persistence = c->persistence();
        const auto set = [&](const QString &fp, bool on) {
            pin ? service.setPinned(fp, on) : service.setTrusted(fp, on);
        };
        const auto toggle = [&](const QString &fp) { pin ? service.togglePinned(fp) : service.toggleTrusted(fp); };
        const auto has = [&](const QString &fp) { return pin ? service.isPinned(fp) : service.isTrusted(fp); };
        // Checks the opposite set, which must stay untouched by every call on this one.
        const auto other = [&](const QString &fp) { return pin ? service.isTrusted(fp) : service.isPinned(fp); };
        // Counts stateChanged for every set call, including calls that change nothing.
        QSignalSpy spy(&service, &DevicePreferencesService::stateChanged);

        set(QStringLiteral("b"), true);
        set(QStringLiteral("a"), true);
        set(QStringLiteral("b"), true); // already there: order unchanged, still stored
        QCOMPARE(spy.count(), 3);
        QCOMPARE(persistence.value(key).toStringList(), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
        QVERIFY(has(QStringLiteral("a")));
        QVERIFY(!other(QStringLiteral("a")));

        // Overwriting the stored list shows that the no-op set below still writes the whole state:
        // afterwards the key holds b, a again, not the stale value.
        persistence.setValue(key, QStringList{QStringLiteral("stale")});
        set(QStringLiteral("zz"), false); // not there: nothing changes, but the state is stored
        QCOMPARE(spy.count(), 4);
        QCOMPARE(persistence.value(key).toStringList(), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));

        toggle(QStringLiteral("b"));
        QVERIFY(!has(QStringLiteral("b")));
        toggle(QStringLiteral("b"));
        QVERIFY(has(QStringLiteral("b")));
        // Toggling an absent fingerprint adds it, and toggling it again removes it, leaving no
        // trace in the list.
        toggle(QStringLiteral("c"));
        toggle(QStringLiteral("c"));
        QVERIFY(!has(QStringLiteral("c")));
        // Untrusting and trusting again moves a fingerprint to the end.
        QCOMPARE((pin ? service.state().pinnedFingerprints : service.state().trustedFingerprints).toList(),
                 (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

        set(QStringLiteral("a"), false);
        // Removing a fingerprint writes the shortened list at once.
        QCOMPARE(persistence.value(key).toStringList(), QStringList{QStringLiteral("b")});
    }

    void toggleTwiceRestoresState()
    {
        auto c = container();
        auto &service = c->devicePreferences();
        service.setTrusted(QStringLiteral("x"), true);
        service.setTrusted(QStringLiteral("y"), true);
        service.setPinned(QStringLiteral("y"), true);
        // The snapshot includes the order of both sets. Each toggle pair appends its fingerprint
        // and then removes it, so the state must compare equal.
        const DevicePreferencesState before = service.state();
        service.toggleTrusted(QStringLiteral("z"));
        service.toggleTrusted(QStringLiteral("z"));
        service.togglePinned(QStringLiteral("q"));
        service.togglePinned(QStringLiteral("q"));
        QCOMPARE(service.state(), before);
    }

    void manualDeviceReplacedInPlace()
    {
        auto c = container();
        auto &service = c->devicePreferences();
        service.saveManualDevice(device(QStringLiteral("f1"), QStringLiteral("One"), QStringLiteral("10.0.0.1"), 1111));
        service.saveManualDevice(device(QStringLiteral("f2"), QStringLiteral("Two"), QStringLiteral("10.0.0.2"), 2222));
        // Saving f1 again replaces its record at its first position rather than appending, as the
        // stored JSON below shows.
        service.saveManualDevice(
            device(QStringLiteral("f1"), QStringLiteral("Uno"), QStringLiteral("10.0.0.9"), 9999, true));

        // Manual devices are stored as one JSON array string, in save order, with the keys
        // fingerprint, ip, port, alias and https.
        QCOMPARE(c->persistence().value(keys::manualDevices).toString(),
                 QStringLiteral(R"([{"fingerprint":"f1","ip":"10.0.0.9","port":9999,"alias":"Uno","https":true},)"
                                R"({"fingerprint":"f2","ip":"10.0.0.2","port":2222,"alias":"Two","https":false}])"));

        // A fresh start reads back the same choices.
        auto again = container();
        QCOMPARE(again->devicePreferences().state(), service.state());
    }

    void resetForgetsEverything()
    {
        auto c = container();
        auto &service = c->devicePreferences();
        service.setTrusted(QStringLiteral("a"), true);
        service.setPinned(QStringLiteral("a"), true);
        service.saveManualDevice(device(QStringLiteral("a"), QStringLiteral("A")));
        // The spy starts after the setup calls, so it counts only reset's own emissions: exactly
        // one.
        QSignalSpy spy(&service, &DevicePreferencesService::stateChanged);
        service.reset();
        QCOMPARE(spy.count(), 1);
        QVERIFY(!service.isTrusted(QStringLiteral("a")));
        QVERIFY(!service.isPinned(QStringLiteral("a")));
        QCOMPARE(service.state().manualDevices.size(), 0);
        auto &p = c->persistence();
        // Reset writes empty values rather than removing keys: the trusted key still exists, and
        // manual devices become "[]".
        QVERIFY(p.contains(keys::trustedDevices));
        QVERIFY(p.value(keys::trustedDevices).toStringList().isEmpty());
        QVERIFY(p.value(keys::pinnedDevices).toStringList().isEmpty());
        QCOMPARE(p.value(keys::manualDevices).toString(), QStringLiteral("[]"));
    }

    // The store writes in the background: a change it cannot write still replaces the record,
    // and the failure comes out of the store's flush, not out of the change.
    void storeFailureKeepsTheChange()
    {
        auto c = container();
        auto &service = c->devicePreferences();
        auto &store = c->persistence();
        // Lets the startup writes finish first, so that only the change below meets the blocked
        // path.
        store.waitForWrites();
        // Put a plain file where the store's folder was: the next write fails even for root.
        const QString folder = QFileInfo(m_file).absolutePath();
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        service.setTrusted(QStringLiteral("a"), true);
        QVERIFY(service.isTrusted(QStringLiteral("a")));
        // The failed background write surfaces only here, as a TembrixError thrown from awaiting
        // flush.
        QVERIFY_THROWS_EXCEPTION(TembrixError, test::awaitTask(store.flush()));
    }

    void undecodableManualDevicesAreSetAside_data()
    {
        QTest::addColumn<QString>("stored");
        // The rows cover a parse failure, a wrong top-level type, a wrong element type and a
        // non-integer port.
        QTest::newRow("not JSON") << QStringLiteral("[{oops");
        QTest::newRow("not an array") << QStringLiteral(R"({"fingerprint":"f"})");
        QTest::newRow("element not an object") << QStringLiteral("[1]");
        QTest::newRow("port fractional") << QStringLiteral(
            R"([{"fingerprint":"f","ip":"1.2.3.4","port":1.5,"alias":"A"}])");
    }

    void undecodableManualDevicesAreSetAside()
    {
        QFETCH(QString, stored);
        {
            // The seed store lives only in this block, so its values are in the file before the
            // container opens it.
            auto seed = PersistenceService::initialize(m_file);
            seed->setValue(keys::manualDevices, stored);
            seed->setValue(keys::trustedDevices, QStringList{QStringLiteral("t1")});
            seed->setValue(keys::pinnedDevices, QStringList{QStringLiteral("p1")});
        }
        QStringList lines;
        // Collects log lines so the test can check that exactly one line reports the set-aside
        // value.
        logging::setSink([&](const QString &line) { lines.append(line); });

        auto c = container();
        auto &service = c->devicePreferences();

        QCOMPARE(service.state().manualDevices.size(), 0);
        QVERIFY(service.isTrusted(QStringLiteral("t1")));
        QVERIFY(service.isPinned(QStringLiteral("p1")));
        auto &p = c->persistence();
        // The bad text moves to the key with "_undecodable" appended and the original key is
        // removed, while the trust and pin lists still load.
        QVERIFY(!p.contains(keys::manualDevices));
        QCOMPARE(p.value(keys::manualDevices + QStringLiteral("_undecodable")).toString(), stored);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QStringLiteral("[Init] ")), qPrintable(lines.first()));
        QVERIFY(lines.first().contains(keys::manualDevices + QStringLiteral("_undecodable")));

        // The recovered state is usable and stored as usual.
        service.saveManualDevice(device(QStringLiteral("f"), QStringLiteral("F")));
        // A fresh container on the same file sees the new device, so the recovered state was
        // written out.
        QCOMPARE(container()->devicePreferences().state().manualDevices.size(), 1);
    }

    void sortDevices_data()
    {
        QTest::addColumn<QStringList>("aliases"); // fingerprint i is "d<i>"
        QTest::addColumn<QStringList>("pinned");
        QTest::addColumn<QStringList>("expected"); // fingerprints

        // d2 is pinned and comes first. Then come Alpha (d1) and beta (d0), then zeta.
        QTest::newRow("pinned first, then alias")
            << QStringList{QStringLiteral("beta"), QStringLiteral("Alpha"), QStringLiteral("zeta")}
            << QStringList{QStringLiteral("d2")}
            << QStringList{QStringLiteral("d2"), QStringLiteral("d1"), QStringLiteral("d0")};
        // Within the pinned group, b (d0) comes before Z (d1), so case is ignored: by raw code,
        // 'Z' (90) would come before 'b' (98).
        QTest::newRow("several pinned sorted by alias")
            << QStringList{QStringLiteral("b"), QStringLiteral("Z"), QStringLiteral("a"), QStringLiteral("C")}
            << QStringList{QStringLiteral("d0"), QStringLiteral("d1")}
            << QStringList{QStringLiteral("d0"), QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("d3")};
        // Case-insensitive by character code: _x (95) comes before zebra ('z' is 122), which comes
        // before éclair ('é' is 233).
        QTest::newRow("character code, not locale")
            << QStringList{QStringLiteral("éclair"), QStringLiteral("Zebra"), QStringLiteral("_x")} << QStringList{}
            << QStringList{QStringLiteral("d2"), QStringLiteral("d1"), QStringLiteral("d0")};
        // A pin naming no listed device changes nothing, leaving plain alias order: a (d1), then b
        // (d0).
        QTest::newRow("pins of absent devices ignored")
            << QStringList{QStringLiteral("b"), QStringLiteral("a")} << QStringList{QStringLiteral("nope")}
            << QStringList{QStringLiteral("d1"), QStringLiteral("d0")};
    }

    void sortDevices()
    {
        QFETCH(QStringList, aliases);
        QFETCH(QStringList, pinned);
        QFETCH(QStringList, expected);
        std::vector<Device> devices;
        for (int i = 0; i < aliases.size(); ++i)
            devices.push_back(device(QStringLiteral("d%1").arg(i), aliases[i]));
        const std::vector<Device> input = devices;
        // sortDevices returns a sorted copy. The next compare checks that the vector passed in
        // kept its original order.
        QCOMPARE(fingerprints(tembrix::sortDevices(devices, OrderedStringSet(pinned))), expected);
        QCOMPARE(fingerprints(devices), fingerprints(input));
    }
};

QTEST_GUILESS_MAIN(TestDevicePreferences)
#include "tst_device_preferences.moc"
