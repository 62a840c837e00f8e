// The send tab's device list as a model: a newcomer is one inserted row, not a new list, and a
// stream of registrations is folded into a few updates.

#include <QTest>

#ifdef TEMBRIX_NEARBY_MODEL

#include "adapters/nearby_devices_model.h"
#include "app/app_services.h"
#include "discovery/nearby_devices_service.h"
#include "store/device_preferences_service.h"
#include "test_env.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace tembrix;

namespace {

Device peer(int n, const QString &alias)
{
    Device d;
    d.fingerprint = QStringLiteral("fp-%1").arg(n);
    d.alias = alias;
    // An address of its own: another identity at a peer's address and port replaces it.
    d.ip = QStringLiteral("10.0.%1.%2").arg(n / 250).arg(n % 250 + 2);
    d.port = 53317;
    return d;
}

QStringList aliases(const NearbyDevicesModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out.append(model.data(model.index(row), NearbyDevicesModel::AliasRole).toString());
    return out;
}

} // namespace

class TestNearbyDevicesModel : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<AppServices> m_c;

    void registerPeer(const Device &device)
    {
        m_c->nearbyDevices().dispatch(RegisterDeviceAction{device, QStringLiteral("own")});
    }

private Q_SLOTS:
    void initTestCase() { test::isolate(); }

    void init() { m_c = test::makeContainer(m_dir.filePath(QStringLiteral("t.conf"))); }

    void newcomerIsOneInsertedRow()
    {
        for (int i = 0; i < 100; ++i)
            registerPeer(peer(i, QStringLiteral("peer %1").arg(i, 3, 10, QLatin1Char('0'))));
        NearbyDevicesModel model(*m_c);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setFoldInterval(0);
        QCOMPARE(model.count(), 100);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

        registerPeer(peer(500, QStringLiteral("peer 050a")));
        QCOMPARE(inserts.size(), 1);
        QCOMPARE(inserts.first().at(1).toInt(), 51);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(changes.size(), 0); // the others are untouched
        QCOMPARE(aliases(model).at(51), QStringLiteral("peer 050a"));

        // A peer seen again with nothing new changes no row; a new name moves it (laid out again).
        registerPeer(peer(7, QStringLiteral("peer 007")));
        QCOMPARE(changes.size(), 0);
        registerPeer(peer(7, QStringLiteral("zz last")));
        QCOMPARE(aliases(model).last(), QStringLiteral("zz last"));
        QCOMPARE(model.count(), 101);
    }

    void streamOfRegistrationsIsFolded()
    {
        NearbyDevicesModel model(*m_c);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setFoldInterval(300);
        QSignalSpy counts(&model, &NearbyDevicesModel::countChanged);
        for (int i = 0; i < 50; ++i)
            registerPeer(peer(i, QStringLiteral("flood %1").arg(i, 2, 10, QLatin1Char('0'))));
        QCOMPARE(model.count(), 0); // the list was just laid out: all of them wait for one update
        // Scanning is shown at once, rows or not.
        m_c->nearbyDevices().dispatch(SetScanningAction{true});
        QVERIFY(model.scanning());
        QTRY_COMPARE_WITH_TIMEOUT(model.count(), 50, 2000);
        QCOMPARE(counts.size(), 1);
        QCOMPARE(aliases(model).first(), QStringLiteral("flood 00"));
        QCOMPARE(aliases(model).last(), QStringLiteral("flood 49"));
    }

    // A renamed peer is one moved row (the view keeps its place and focus), and a churning flood
    // leaves the rows as the service sorts them, every edit checked by the model tester.
    void renamesMoveAndChurnKeepsTheOrder()
    {
        for (int i = 0; i < 200; ++i)
            registerPeer(peer(i, QStringLiteral("peer %1").arg(i, 3, 10, QLatin1Char('0'))));
        NearbyDevicesModel model(*m_c);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setFoldInterval(0);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        registerPeer(peer(3, QStringLiteral("peer 150a")));
        QCOMPARE(moves.size(), 1);
        QCOMPARE(aliases(model).at(150), QStringLiteral("peer 150a"));
        registerPeer(peer(180, QStringLiteral("a first")));
        QCOMPARE(moves.size(), 2);
        QCOMPARE(aliases(model).first(), QStringLiteral("a first"));

        // Many changes folded into one update: peers gone, new ones, renamed ones.
        model.setFoldInterval(200);
        m_c->nearbyDevices().dispatch(RemoveStaleDevicesAction{0, {}, [] { return qint64(1) << 50; }});
        for (int i = 0; i < 300; ++i) {
            const int n = (i * 7919) % 400;
            registerPeer(peer(n, QStringLiteral("churn %1").arg((i * 104729) % 997, 3, 10, QLatin1Char('0'))));
        }
        QStringList expected;
        for (const Device &d : m_c->nearbyDevices().deviceListExcluding(QStringLiteral("own")))
            expected.append(d.alias);
        QVERIFY(expected.size() > 200);
        QTRY_COMPARE_WITH_TIMEOUT(aliases(model), expected, 2000);
        QCOMPARE(resets.size(), 0);
    }

    void goneAndPinnedPeers()
    {
        for (int i = 0; i < 5; ++i)
            registerPeer(peer(i, QStringLiteral("p%1").arg(i)));
        NearbyDevicesModel model(*m_c);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setFoldInterval(0);
        m_c->nearbyDevices().dispatch(RemoveStaleDevicesAction{
            0, {QStringLiteral("fp-1"), QStringLiteral("fp-3")}, [] { return qint64(1) << 50; }});
        QCOMPARE(aliases(model), (QStringList{QStringLiteral("p1"), QStringLiteral("p3")}));
        m_c->devicePreferences().togglePinned(QStringLiteral("fp-3"));
        QCOMPARE(aliases(model), (QStringList{QStringLiteral("p3"), QStringLiteral("p1")}));
        QVERIFY(model.data(model.index(0), NearbyDevicesModel::PinnedRole).toBool());
    }
};

QTEST_MAIN(TestNearbyDevicesModel)

#else

class TestNearbyDevicesModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void skipped() { QSKIP("built without the screens"); }
};

QTEST_GUILESS_MAIN(TestNearbyDevicesModel)

#endif

#include "tst_nearby_devices_model.moc"
