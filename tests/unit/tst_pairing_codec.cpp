#include "util/pairing_codec.h"

#include <QTest>

using namespace tembrix;

namespace {

const QString kFp = QStringLiteral("3f1e2d4c5b6a79880123456789abcdef3f1e2d4c5b6a79880123456789abcdef");

QString link(const QString &query)
{
    return QStringLiteral("tembrix://pair?") + query;
}

} // namespace

class TestPairingCodec : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encode_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<bool>("https");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("expected");

        QTest::newRow("space as plus, https off") << "My Device" << kFp << false << "192.168.1.5" << 53317
                                                  << link(QStringLiteral("v=2.1&ip=192.168.1.5&port=53317&fp=") + kFp +
                                                          QStringLiteral("&alias=My+Device&https=0"));
        QTest::newRow("apostrophe escaped, https on")
            << "Kim's PC"
            << "ab" << true << "10.0.0.2" << 8080
            << link(QStringLiteral("v=2.1&ip=10.0.0.2&port=8080&fp=ab&alias=Kim%27s+PC&https=1"));
        QTest::newRow("UTF-8 bytes and reserved characters, upper-case hex")
            << QStringLiteral("Zo\u00eb & Co=1/2+~*-._?#") << "ab" << false << "10.0.0.2" << 1
            << link(QStringLiteral(
                   "v=2.1&ip=10.0.0.2&port=1&fp=ab&alias=Zo%C3%AB+%26+Co%3D1%2F2%2B~%2A-._%3F%23&https=0"));
        QTest::newRow("empty values as bare keys")
            << ""
            << "" << false << "" << 53317 << link(QStringLiteral("v=2.1&ip&port=53317&fp&alias&https=0"));
    }

    void encode()
    {
        QFETCH(QString, alias);
        QFETCH(QString, fingerprint);
        QFETCH(bool, https);
        QFETCH(QString, ip);
        QFETCH(int, port);
        QFETCH(QString, expected);
        const QString encoded = encodePairingPayload(alias, fingerprint, https, ip, port);
        QCOMPARE(encoded, expected);

        // What was written reads back as the same device, whatever the alias holds.
        const std::optional<Device> back = decodePairingPayload(encoded);
        QVERIFY(back);
        QCOMPARE(back->alias, alias);
        QCOMPARE(back->fingerprint, fingerprint);
        QCOMPARE(back->ip, ip);
        QCOMPARE(back->port, port);
        QCOMPARE(back->https, https);
        QCOMPARE(back->version, QStringLiteral("2.1"));
    }

    void decode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("https");

        const QString full = QStringLiteral("v=2.1&ip=10.0.0.2&port=8080&fp=ab&alias=Kim%27s+PC&https=1");
        auto ok = [](const char *name, const QString &text, const char *ip, int port, const char *fp, const char *alias,
                     const char *version, bool https) {
            QTest::newRow(name) << text << true << ip << port << fp << alias << version << https;
        };
        auto bad = [](const char *name, const QString &text) {
            QTest::newRow(name) << text << false << "" << 0 << ""
                                << ""
                                << "" << false;
        };

        ok("full link", link(full), "10.0.0.2", 8080, "ab", "Kim's PC", "2.1", true);
        ok("no v gives 2.1", link(QStringLiteral("ip=1.2.3.4&port=1&fp=f&alias=A")), "1.2.3.4", 1, "f", "A", "2.1",
           false);
        ok("other version kept", link(QStringLiteral("v=3.0&ip=1.2.3.4&port=1&fp=f&alias=A")), "1.2.3.4", 1, "f", "A",
           "3.0", false);
        ok("https=true is off", link(QStringLiteral("ip=i&port=2&fp=f&alias=A&https=true")), "i", 2, "f", "A", "2.1",
           false);
        ok("https=0 is off", link(QStringLiteral("ip=i&port=2&fp=f&alias=A&https=0")), "i", 2, "f", "A", "2.1", false);
        ok("port 65535", link(QStringLiteral("ip=i&port=65535&fp=f&alias=A")), "i", 65535, "f", "A", "2.1", false);
        ok("scheme and host in upper case", QStringLiteral("TEMBRIX://PAIR?") + full, "10.0.0.2", 8080, "ab",
           "Kim's PC", "2.1", true);
        ok("surrounding spaces and a line break", QStringLiteral("  ") + link(full) + QStringLiteral("\n"), "10.0.0.2",
           8080, "ab", "Kim's PC", "2.1", true);
        ok("path and fragment ignored", QStringLiteral("tembrix://pair/extra?") + full + QStringLiteral("#x"),
           "10.0.0.2", 8080, "ab", "Kim's PC", "2.1", true);
        ok("empty values present", link(QStringLiteral("ip&port=9&fp=&alias")), "", 9, "", "", "2.1", false);
        ok("encoded delimiters stay in the value", link(QStringLiteral("ip=i&port=9&fp=f&alias=a%26b%3Dc%2Bd+e")), "i",
           9, "f", "a&b=c+d e", "2.1", false);
        ok("lower-case hex and UTF-8", link(QStringLiteral("ip=i&port=9&fp=f&alias=Zo%c3%ab")), "i", 9, "f",
           "Zo\xc3\xab", "2.1", false);
        ok("a repeated key counts with its first value", link(QStringLiteral("ip=i&port=9&fp=f&alias=A&alias=B")), "i",
           9, "f", "A", "2.1", false);

        bad("empty", QString());
        bad("blank", QStringLiteral(" \n\t"));
        bad("port 0", link(QStringLiteral("ip=i&port=0&fp=f&alias=A")));
        bad("port 65536", link(QStringLiteral("ip=i&port=65536&fp=f&alias=A")));
        bad("port abc", link(QStringLiteral("ip=i&port=abc&fp=f&alias=A")));
        bad("port empty", link(QStringLiteral("ip=i&port&fp=f&alias=A")));
        bad("port -1", link(QStringLiteral("ip=i&port=-1&fp=f&alias=A")));
        bad("scheme http", QStringLiteral("http://pair?") + full);
        bad("host pairing", QStringLiteral("tembrix://pairing?") + full);
        bad("no host", QStringLiteral("tembrix:pair?") + full);
        bad("missing alias", link(QStringLiteral("v=2.1&ip=i&port=9&fp=f&https=1")));
        bad("missing ip", link(QStringLiteral("port=9&fp=f&alias=A")));
        bad("missing fp", link(QStringLiteral("ip=i&port=9&alias=A")));
        bad("missing port", link(QStringLiteral("ip=i&fp=f&alias=A")));
        bad("not a URI", QStringLiteral("tembrix://pair?ip=i&port=9&fp=f&alias=My Device"));
        bad("broken escape", link(QStringLiteral("ip=i&port=9&fp=f&alias=%zz")));
        bad("escape that is not UTF-8", link(QStringLiteral("ip=i&port=9&fp=f&alias=%FF")));
        bad("plain text", QStringLiteral("hello"));
    }

    void decode()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const qint64 before = currentTimeMillis();
        const std::optional<Device> device = decodePairingPayload(text);
        QCOMPARE(device.has_value(), valid);
        if (!valid)
            return;
        QTEST(device->ip, "ip");
        QTEST(device->port, "port");
        QTEST(device->fingerprint, "fingerprint");
        QTEST(device->alias, "alias");
        QTEST(device->version, "version");
        QTEST(device->https, "https");
        QVERIFY(!device->deviceModel);
        QCOMPARE(device->deviceType, DeviceType::desktop);
        QCOMPARE(device->download, false);
        QVERIFY(device->lastSeen >= before && device->lastSeen <= currentTimeMillis());
    }

    void parseHostPort_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");

        QTest::newRow("address alone") << "192.168.1.5" << true << "192.168.1.5" << 53317;
        QTest::newRow("address and port") << "192.168.1.5:8080" << true << "192.168.1.5" << 8080;
        QTest::newRow("name, trimmed") << "  laptop.local \n" << true << "laptop.local" << 53317;
        QTest::newRow("empty host") << ":8080" << true << "" << 8080;
        QTest::newRow("no range check") << "h:99999" << true << "h" << 99999;
        QTest::newRow("two colons") << "192.168.1.5:80:1" << false << "" << 0;
        QTest::newRow("IPv6") << "fe80::1" << false << "" << 0;
        QTest::newRow("port not a number") << "192.168.1.5:abc" << false << "" << 0;
        QTest::newRow("port missing") << "192.168.1.5:" << false << "" << 0;
        QTest::newRow("blank") << "   " << false << "" << 0;
        QTest::newRow("empty") << "" << false << "" << 0;
    }

    void parseHostPort()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const auto parsed = tembrix::parseHostPort(text);
        QCOMPARE(parsed.has_value(), valid);
        if (!valid)
            return;
        QTEST(parsed->first, "host");
        QTEST(parsed->second, "port");
    }
};

QTEST_APPLESS_MAIN(TestPairingCodec)
#include "tst_pairing_codec.moc"
