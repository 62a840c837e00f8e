/*
 * Tests the pairing-link codec and the helpers that turn typed or scanned addresses into request
 * URLs. Each `_data` slot fills a Qt Test table, and its matching slot runs once per row through
 * QFETCH and QTEST. The encode slot first checks the exact text encodePairingPayload writes and
 * then feeds that text to decodePairingPayload, so the encoder and decoder must stay in agreement.
 * The decode and parseHostPort tables set out which inputs are accepted and which are refused. The
 * deviceUrl and peerUrl rows check how a host, a port and query values end up in a URL. The slots
 * share no state, and QTEST_APPLESS_MAIN runs them without creating an application object.
 */
#include "network/http_client_url.h"
#include "util/pairing_codec.h"

#include <QTest>
#include <QUrlQuery>

using namespace tembrix;

namespace {

// Used as input and also appears unescaped inside the expected link, so the encoder must pass it
// through unchanged.
const QString kFp = QStringLiteral("3f1e2d4c5b6a79880123456789abcdef3f1e2d4c5b6a79880123456789abcdef");

// Prefixes the scheme and host that the decoder requires; the query is appended exactly as given,
// with no escaping.
QString link(const QString &query)
{
    return QStringLiteral("tembrix://pair?") + query;
}

} // namespace

class TestPairingCodec : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The slot compares whole strings, so the parameter order v, ip, port, fp, alias, https and
    // the escaping of each value are part of what is tested.
    void encode_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<bool>("https");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("expected");

        // A space is written as '+' rather than %20, and https off is written as 0.
        QTest::newRow("space as plus, https off") << "My Device" << kFp << false << "192.168.1.5" << 53317
                                                  << link(QStringLiteral("v=2.1&ip=192.168.1.5&port=53317&fp=") + kFp +
                                                          QStringLiteral("&alias=My+Device&https=0"));
        // The apostrophe is percent-escaped as %27.
        QTest::newRow("apostrophe escaped, https on")
            << "Kim's PC"
            << "ab" << true << "10.0.0.2" << 8080
            << link(QStringLiteral("v=2.1&ip=10.0.0.2&port=8080&fp=ab&alias=Kim%27s+PC&https=1"));
        // The non-ASCII letter becomes its two UTF-8 bytes in upper-case hex; '&', '=', '/', '+',
        // '?', '#' and '*' are escaped, while '~', '-', '.' and '_' are left as they are.
        QTest::newRow("UTF-8 bytes and reserved characters, upper-case hex")
            << QStringLiteral("Zo\u00eb & Co=1/2+~*-._?#") << "ab" << false << "10.0.0.2" << 1
            << link(QStringLiteral(
                   "v=2.1&ip=10.0.0.2&port=1&fp=ab&alias=Zo%C3%AB+%26+Co%3D1%2F2%2B~%2A-._%3F%23&https=0"));
        // An empty fingerprint or alias is written as a bare key with no '='; the "empty values
        // present" decode row checks that this form reads back as empty strings.
        QTest::newRow("empty values as bare keys")
            << ""
            << "" << false << "10.0.0.2" << 53317
            << link(QStringLiteral("v=2.1&ip=10.0.0.2&port=53317&fp&alias&https=0"));
        // The address is bracketed and escaped when written, and the decoder strips the brackets,
        // so the round trip gives back the bare "fe80::1".
        QTest::newRow("IPv6 address in brackets")
            << "A"
            << "ab" << false << "fe80::1" << 53317
            << link(QStringLiteral("v=2.1&ip=%5Bfe80%3A%3A1%5D&port=53317&fp=ab&alias=A&https=0"));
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
        // Every encoded link carries v=2.1, so the decoded version is checked against that
        // constant rather than a column.
        QCOMPARE(back->version, QStringLiteral("2.1"));
    }

    // Refused rows fill the remaining columns with placeholders; decode returns before reading
    // them.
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

        // A single accepted query, reused below to vary the scheme, host, surrounding whitespace
        // and suffixes around it.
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
        // Without v the version defaults to "2.1", and without https it is off.
        ok("no v gives 2.1", link(QStringLiteral("ip=1.2.3.4&port=1&fp=f&alias=A")), "1.2.3.4", 1, "f", "A", "2.1",
           false);
        ok("other version kept", link(QStringLiteral("v=3.0&ip=1.2.3.4&port=1&fp=f&alias=A")), "1.2.3.4", 1, "f", "A",
           "3.0", false);
        // Only "1" turns https on; "true" and "0" both leave it off.
        ok("https=true is off", link(QStringLiteral("ip=10.0.0.3&port=2&fp=f&alias=A&https=true")), "10.0.0.3", 2, "f",
           "A", "2.1", false);
        ok("https=0 is off", link(QStringLiteral("ip=10.0.0.3&port=2&fp=f&alias=A&https=0")), "10.0.0.3", 2, "f", "A",
           "2.1", false);
        ok("port 65535", link(QStringLiteral("ip=10.0.0.3&port=65535&fp=f&alias=A")), "10.0.0.3", 65535, "f", "A",
           "2.1", false);
        // The scheme and host are matched without regard to case.
        ok("scheme and host in upper case", QStringLiteral("TEMBRIX://PAIR?") + full, "10.0.0.2", 8080, "ab",
           "Kim's PC", "2.1", true);
        // Whitespace around the link, including a line break, is trimmed before parsing.
        ok("surrounding spaces and a line break", QStringLiteral("  ") + link(full) + QStringLiteral("\n"), "10.0.0.2",
           8080, "ab", "Kim's PC", "2.1", true);
        // An extra path after the host and a trailing fragment do not stop decoding.
        ok("path and fragment ignored", QStringLiteral("tembrix://pair/extra?") + full + QStringLiteral("#x"),
           "10.0.0.2", 8080, "ab", "Kim's PC", "2.1", true);
        // "fp=" and a bare "alias" both count as present with empty values, unlike the "missing
        // alias" row below, which is refused.
        ok("empty values present", link(QStringLiteral("ip=10.0.0.3&port=9&fp=&alias")), "10.0.0.3", 9, "", "", "2.1",
           false);
        // Escapes are decoded after the query is split into items, so %26 and %3D stay inside the
        // alias; '+' becomes a space and %2B a literal '+'.
        ok("encoded delimiters stay in the value",
           link(QStringLiteral("ip=10.0.0.3&port=9&fp=f&alias=a%26b%3Dc%2Bd+e")), "10.0.0.3", 9, "f", "a&b=c+d e",
           "2.1", false);
        // Hex digits are accepted in either case; the expected alias is written as UTF-8 bytes,
        // which the QString column reads back as the same letter.
        ok("lower-case hex and UTF-8", link(QStringLiteral("ip=10.0.0.3&port=9&fp=f&alias=Zo%c3%ab")), "10.0.0.3", 9,
           "f", "Zo\xc3\xab", "2.1", false);
        // For a repeated key, only its first value is used.
        ok("a repeated key counts with its first value",
           link(QStringLiteral("ip=10.0.0.3&port=9&fp=f&alias=A&alias=B")), "10.0.0.3", 9, "f", "A", "2.1", false);

        // Raw colons inside the brackets are also accepted, and the brackets are removed from the
        // stored ip.
        ok("IPv6 address in brackets", link(QStringLiteral("ip=%5B::1%5D&port=9&fp=f&alias=A")), "::1", 9, "f", "A",
           "2.1", false);

        // The address is an IP address and nothing more: no name, port, path, query, user info.
        const auto withIp = [](const char *ip) {
            // Only the ip value varies, so each bad row below fails on the address alone.
            return link(QStringLiteral("ip=") + QLatin1String(ip) + QStringLiteral("&port=9&fp=f&alias=A"));
        };
        bad("host name", withIp("evil.example"));
        bad("host, port, path and query", withIp("evil.example%3A8080%2Fx%3F"));
        bad("address with port and path", withIp("1.2.3.4:8080/x?"));
        bad("address with user info", withIp("a%401.2.3.4"));
        bad("IPv6 without brackets", withIp("::1"));
        bad("empty address", withIp(""));
        // In a query '+' decodes to a space, so the address gains a trailing space and is refused
        // rather than trimmed.
        bad("address with a space", withIp("1.2.3.4+"));

        bad("empty", QString());
        bad("blank", QStringLiteral(" \n\t"));
        // The port must be plain digits from 1 to 65535; zero, a sign, letters, an empty value and
        // anything above the range are all refused.
        bad("port 0", link(QStringLiteral("ip=10.0.0.3&port=0&fp=f&alias=A")));
        bad("port 65536", link(QStringLiteral("ip=10.0.0.3&port=65536&fp=f&alias=A")));
        bad("port abc", link(QStringLiteral("ip=10.0.0.3&port=abc&fp=f&alias=A")));
        bad("port empty", link(QStringLiteral("ip=10.0.0.3&port&fp=f&alias=A")));
        bad("port -1", link(QStringLiteral("ip=10.0.0.3&port=-1&fp=f&alias=A")));
        // The scheme must be tembrix and the host exactly pair; "tembrix:pair" has no authority,
        // so there is no host at all.
        bad("scheme http", QStringLiteral("http://pair?") + full);
        bad("host pairing", QStringLiteral("tembrix://pairing?") + full);
        bad("no host", QStringLiteral("tembrix:pair?") + full);
        // alias, ip, fp and port are each required, while v and https are optional.
        bad("missing alias", link(QStringLiteral("v=2.1&ip=10.0.0.3&port=9&fp=f&https=1")));
        bad("missing ip", link(QStringLiteral("port=9&fp=f&alias=A")));
        bad("missing fp", link(QStringLiteral("ip=10.0.0.3&port=9&alias=A")));
        bad("missing port", link(QStringLiteral("ip=10.0.0.3&fp=f&alias=A")));
        // A raw space makes the text fail as a URI rather than being read as a space.
        bad("not a URI", QStringLiteral("tembrix://pair?ip=10.0.0.3&port=9&fp=f&alias=My Device"));
        // A malformed escape, or one that decodes to invalid UTF-8, rejects the whole link instead
        // of yielding replacement characters.
        bad("broken escape", link(QStringLiteral("ip=10.0.0.3&port=9&fp=f&alias=%zz")));
        bad("escape that is not UTF-8", link(QStringLiteral("ip=10.0.0.3&port=9&fp=f&alias=%FF")));
        bad("plain text", QStringLiteral("hello"));

        // Texts are bounded as in a registration payload.
        const QString longest(256, QLatin1Char('a'));
        // The 256-character limit applies to alias, fingerprint and version alike: 256 passes and
        // 257 fails.
        const QString tooLong(257, QLatin1Char('a'));
        // longest is plain ASCII, so its Latin-1 bytes spell the same text for the const char
        // column.
        ok("alias of 256 characters", link(QStringLiteral("ip=10.0.0.3&port=9&fp=f&alias=") + longest), "10.0.0.3", 9,
           "f", longest.toLatin1().constData(), "2.1", false);
        bad("alias of 257 characters", link(QStringLiteral("ip=10.0.0.3&port=9&fp=f&alias=") + tooLong));
        bad("fingerprint of 257 characters", link(QStringLiteral("ip=10.0.0.3&port=9&alias=A&fp=") + tooLong));
        bad("version of 257 characters", link(QStringLiteral("ip=10.0.0.3&port=9&fp=f&alias=A&v=") + tooLong));
    }

    void decode()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        // Read before decoding, so lastSeen can be checked to fall between this reading and one
        // taken after.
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
        // Fields the link does not carry get fixed defaults: no device model, the desktop type and
        // download off.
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
        // For accepted rows the row name is the input text itself.
        const auto ok = [](const char *text, const char *host, int port) {
            QTest::newRow(text) << QString::fromUtf8(text) << true << host << port;
        };
        const auto bad = [](const char *name, const QString &text) { QTest::newRow(name) << text << false << "" << 0; };

        // Without a port, 53317 is used.
        ok("192.168.1.5", "192.168.1.5", 53317);
        ok("192.168.1.5:8080", "192.168.1.5", 8080);
        // Whitespace around the text is trimmed, but whitespace inside it is refused, as the rows
        // below show.
        ok("  10.0.0.2:1 \n", "10.0.0.2", 1);
        ok("1.2.3.4:65535", "1.2.3.4", 65535);
        ok("[::1]:53317", "::1", 53317);
        ok("[fe80::1]", "fe80::1", 53317);
        // IPv6 addresses come back in lower case, not as typed.
        ok("[FE80::A:1]:80", "fe80::a:1", 80);
        // An IPv4-mapped IPv6 address keeps its dotted tail.
        ok("[::ffff:1.2.3.4]:80", "::ffff:1.2.3.4", 80);

        // Only literal IP addresses are accepted; any name, including localhost, is refused.
        bad("host name", QStringLiteral("laptop.local"));
        bad("host name and port", QStringLiteral("evil.example:8080"));
        bad("localhost", QStringLiteral("localhost"));
        bad("port and path", QStringLiteral("1.2.3.4:8080/x?"));
        bad("path", QStringLiteral("1.2.3.4/x"));
        bad("IPv6 without brackets", QStringLiteral("::1"));
        bad("IPv6 without brackets, with port", QStringLiteral("fe80::1:8080"));
        bad("unclosed bracket", QStringLiteral("[::1:80"));
        bad("text after bracket", QStringLiteral("[::1]x"));
        bad("port missing after bracket", QStringLiteral("[::1]:"));
        // Brackets are for IPv6 only, and a zone suffix is refused.
        bad("IPv4 in brackets", QStringLiteral("[1.2.3.4]"));
        bad("IPv6 zone", QStringLiteral("[fe80::1%eth0]"));
        bad("port 0", QStringLiteral("1.2.3.4:0"));
        bad("port 65536", QStringLiteral("1.2.3.4:65536"));
        bad("port 99999", QStringLiteral("1.2.3.4:99999"));
        bad("port -1", QStringLiteral("1.2.3.4:-1"));
        // The port takes digits only, with no sign, in the range 1 to 65535.
        bad("port +80", QStringLiteral("1.2.3.4:+80"));
        bad("port not a number", QStringLiteral("1.2.3.4:abc"));
        bad("port missing", QStringLiteral("1.2.3.4:"));
        bad("two ports", QStringLiteral("192.168.1.5:80:1"));
        bad("no address", QStringLiteral(":8080"));
        bad("user info", QStringLiteral("a@1.2.3.4"));
        bad("user info and password", QStringLiteral("a:b@1.2.3.4:80"));
        bad("space before port", QStringLiteral("1.2.3.4 :80"));
        bad("space in port", QStringLiteral("1.2.3.4: 80"));
        bad("space in address", QStringLiteral("1. 2.3.4"));
        // No percent-decoding is done, so escaped text is refused rather than read.
        bad("escaped colon", QStringLiteral("1.2.3.4%3A80"));
        bad("escaped digit", QStringLiteral("%31.2.3.4"));
        // IPv4 needs four decimal parts from 0 to 255 with no leading zeros, so shorthand,
        // octal-looking, hex and single-integer forms are all refused.
        bad("three parts", QStringLiteral("1.2.3"));
        bad("part over 255", QStringLiteral("1.2.3.256"));
        bad("leading zero", QStringLiteral("01.2.3.4"));
        bad("hexadecimal part", QStringLiteral("0x7f.0.0.1"));
        bad("one integer", QStringLiteral("2130706433"));
        bad("blank", QStringLiteral("   "));
        bad("empty", QString());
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

    // What was typed or scanned becomes a URL through its parts: an IPv6 host in brackets, query
    // values that stay one value each whatever they hold.
    void requestUrl_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("https");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("url");
        QTest::newRow("IPv6") << "[::1]:53317" << false << "s1"
                              << "http://[::1]:53317/api/tembrix/v2/upload?sessionId=s1";
        QTest::newRow("IPv4 over HTTPS") << "10.0.0.2:8080" << true << "s1"
                                         << "https://10.0.0.2:8080/api/tembrix/v2/upload?sessionId=s1";
        // The value holds '+', '&', '=', '#', a space and a literal "%41"; each is escaped, the
        // '%' itself as %25, so the value is neither decoded into 'A' nor split into a fileId
        // item.
        QTest::newRow("delimiters in a value")
            << "[fe80::2]" << false << "a+b&fileId=x#y %41"
            << "http://[fe80::2]:53317/api/tembrix/v2/upload?sessionId=a%2Bb%26fileId%3Dx%23y%20%2541";
    }

    void requestUrl()
    {
        QFETCH(QString, typed);
        QFETCH(bool, https);
        QFETCH(QString, value);
        QFETCH(QString, url);
        // The URL is built from parseHostPort's output, as it would be for a typed address.
        const auto hostPort = tembrix::parseHostPort(typed);
        QVERIFY(hostPort);
        Device device;
        device.ip = hostPort->first;
        device.port = hostPort->second;
        device.https = https;
        const QUrl built =
            deviceUrl(device, QStringLiteral("/api/tembrix/v2/upload"), {{QStringLiteral("sessionId"), value}});
        QVERIFY(built.isValid());
        QCOMPARE(built.toString(QUrl::FullyEncoded), url);
        // host() returns the address without brackets, the same form that parseHostPort yields.
        QCOMPARE(built.host(), hostPort->first);
        // Read back as the server reads a query parameter.
        QCOMPARE(QUrlQuery(built).queryItemValue(QStringLiteral("sessionId"), QUrl::FullyDecoded), value);
        // No fileId item appears, so the '&' and '=' inside the value did not create a second
        // parameter.
        QCOMPARE(QUrlQuery(built).allQueryItemValues(QStringLiteral("fileId")), QStringList());
    }

    // These rows give peerUrl a raw host and port directly, without going through parseHostPort
    // first.
    void requestUrlRefusesWhatIsNoHostOrPort_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("host with port and path") << "evil.example:8080/x?" << 53317;
        QTest::newRow("host with user info") << "a@1.2.3.4" << 53317;
        QTest::newRow("port 0") << "1.2.3.4" << 0;
        QTest::newRow("port 65536") << "1.2.3.4" << 65536;
    }

    void requestUrlRefusesWhatIsNoHostOrPort()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        // A refused host or port shows up as an empty URL.
        QVERIFY(peerUrl(false, host, port, QStringLiteral("/api/tembrix/v2/info")).isEmpty());
    }
};

QTEST_APPLESS_MAIN(TestPairingCodec)
#include "tst_pairing_codec.moc"
