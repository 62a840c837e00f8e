/*
 * Tests the local subnet scan in the order its steps chain. subnetPrefixes takes the first three
 * octets of each IPv4 address of this host. subnetCandidates lists .0 to .255 under each prefix,
 * leaving out the host's own addresses. subnetBatches cuts that list into runs of 50 that carry
 * straight on from one prefix into the next. Prefixes are compared exactly, candidates are checked
 * by their properties, and batches are checked by their sizes and their concatenation.
 */
#include "network/subnet_candidates.h"

#include <QSet>
#include <QTest>

using namespace tembrix;

using SizeList = QList<qsizetype>;

namespace {

// Turns C string literals into a QStringList to keep table rows short.
QStringList texts(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *item : items)
        out.append(QString::fromLatin1(item));
    return out;
}

} // namespace

class TestSubnetScan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void prefixes_data()
    {
        QTest::addColumn<QStringList>("localIps");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("one address") << texts({"192.168.1.23"}) << texts({"192.168.1"});
        // Order follows first appearance, and a second address in 192.168.1 adds nothing.
        QTest::newRow("first-seen order, duplicates dropped")
            << texts({"192.168.1.23", "10.0.0.5", "192.168.1.40"}) << texts({"192.168.1", "10.0.0"});
        // "1.2.3" has only three parts and is skipped, just like the IPv6 and garbage texts.
        QTest::newRow("texts that are no IPv4 address skipped")
            << texts({"fe80::1", "garbage", "1.2.3", "10.1.2.3"}) << texts({"10.1.2"});
        QTest::newRow("none") << QStringList{} << QStringList{};
    }

    void prefixes()
    {
        QFETCH(QStringList, localIps);
        QTEST(subnetPrefixes(localIps), "expected");
    }

    void candidatesAndBatches_data()
    {
        QTest::addColumn<QStringList>("localIps");
        QTest::addColumn<SizeList>("batchSizes");
        QTest::addColumn<QStringList>("firstAndLast");

        // 256 addresses minus the host's own leave 255: five batches of 50 and one of 5.
        QTest::newRow("one address: its /24 without it")
            << texts({"192.168.1.23"}) << SizeList{50, 50, 50, 50, 50, 5} << texts({"192.168.1.0", "192.168.1.255"});
        // 256 − 2 = 254, so the last batch holds 4.
        QTest::newRow("two addresses in one /24: one prefix, both skipped")
            << texts({"192.168.1.23", "192.168.1.40"}) << SizeList{50, 50, 50, 50, 50, 4}
            << texts({"192.168.1.0", "192.168.1.255"});
        // 2 × 255 = 510 candidates give ten full batches and 10 left over, since batches are cut
        // from the joined list, not per prefix.
        QTest::newRow("two /24s: one run of batches across the boundary")
            << texts({"10.0.0.5", "192.168.1.23"}) << SizeList{50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 10}
            << texts({"10.0.0.0", "192.168.1.255"});
        // The host's own .0 is skipped like any other own address, so the list starts at .1 and
        // still ends at .255.
        QTest::newRow("network and broadcast addresses of the host's own")
            << texts({"172.16.5.0"}) << SizeList{50, 50, 50, 50, 50, 5} << texts({"172.16.5.1", "172.16.5.255"});
        QTest::newRow("no address: nothing") << QStringList{} << SizeList{} << QStringList{};
    }

    void candidatesAndBatches()
    {
        QFETCH(QStringList, localIps);
        QFETCH(SizeList, batchSizes);
        QFETCH(QStringList, firstAndLast);

        const QStringList candidates = subnetCandidates(localIps);
        for (const QString &own : localIps)
            QVERIFY2(!candidates.contains(own), qPrintable(own));
        // A set of the same size as the list means there are no duplicates.
        QCOMPARE(QSet<QString>(candidates.cbegin(), candidates.cend()).size(), candidates.size());
        const QStringList prefixes = subnetPrefixes(localIps);
        for (const QString &ip : candidates)
            QVERIFY2(prefixes.contains(ip.section(QLatin1Char('.'), 0, 2)), qPrintable(ip));
        if (!firstAndLast.isEmpty()) {
            QCOMPARE(candidates.first(), firstAndLast[0]);
            QCOMPARE(candidates.last(), firstAndLast[1]);
        }

        const QList<QStringList> batches = subnetBatches(candidates);
        SizeList sizes;
        QStringList joined;
        for (const QStringList &batch : batches) {
            sizes.append(batch.size());
            joined += batch;
        }
        QCOMPARE(sizes, batchSizes);
        // Batching neither drops nor reorders: the batches joined give the candidate list back.
        QCOMPARE(joined, candidates);
    }

    void batchSpansPrefixes()
    {
        // 255 candidates of 10.0.0 fill five batches and five places of the sixth; the sixth
        // then goes on into 192.168.1, skipping the own .23.
        const QList<QStringList> batches = subnetBatches(subnetCandidates(texts({"10.0.0.5", "192.168.1.23"})));
        QVERIFY(batches.size() > 5);
        const QStringList &sixth = batches[5];
        QCOMPARE(sixth.first(), QStringLiteral("10.0.0.251"));
        QCOMPARE(sixth[4], QStringLiteral("10.0.0.255"));
        QCOMPARE(sixth[5], QStringLiteral("192.168.1.0"));
        QCOMPARE(sixth.last(), QStringLiteral("192.168.1.45"));
    }
};

// No application object is created; the functions under test are called directly.
QTEST_APPLESS_MAIN(TestSubnetScan)
#include "tst_subnet_scan.moc"
