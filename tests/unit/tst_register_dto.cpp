/*
 * Unit tests for decoding and encoding the register payload, for Device identity and its helpers,
 * and for building this device's own payload from settings. fromJson is lenient with optional
 * keys: a null value or an unrecognised deviceType reads as absent. It is strict with required
 * keys, value types, the port range and text lengths, and throws DecodeError for those. The
 * writers emit keys in a fixed order, and every written payload decodes back to an equal DTO. The
 * last test builds full services over a temporary config file to show that registerDto reads
 * settings anew on each call.
 */
#include "app/app_services.h"
#include "discovery/local_device_info_service.h"
#include "model/device.h"
#include "model/dto/register_dto.h"
#include "store/persistence_service.h"
#include "store/security_service.h"
#include "store/settings_service.h"
#include "test_env.h"

#include <QTemporaryDir>
#include <QtTest>
#include <unordered_set>

using namespace tembrix;

namespace {

// Builds a Device with only the fields that the identity and URL tests vary.
Device device(const QString &fingerprint, const QString &ip, int port, const QString &alias = {}, bool https = false)
{
    Device d;
    d.fingerprint = fingerprint;
    d.ip = ip;
    d.port = port;
    d.alias = alias;
    d.https = https;
    return d;
}

// Parses and decodes in one step; an invalid payload throws DecodeError out of the calling test.
RegisterDto read(const char *text)
{
    return RegisterDto::fromJson(json::parse(QByteArray(text)));
}

} // namespace

class TestRegisterDto : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsOptionalAndLenientKeys_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("model"); // "<none>" when absent
        QTest::addColumn<QString>("type");  // "<none>" when absent
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<bool>("download");

        // The base payload has no closing brace, so each row appends extra keys starting with a
        // comma and then closes it.
        const auto base = QByteArray(R"({"alias":"A","version":"2.1","fingerprint":"F","port":53317)");
        auto row = [&](const char *name, const char *extra, const char *model, const char *type, const char *protocol,
                       bool download) {
            QTest::newRow(name) << (base + extra + "}") << QString::fromUtf8(model) << QString::fromUtf8(type)
                                << QString::fromUtf8(protocol) << download;
        };
        // With the optional keys absent, protocol defaults to "http" and download to false.
        row("minimal", "", "<none>", "<none>", "http", false);
        row("full", R"(,"deviceModel":"Pixel","deviceType":"mobile","protocol":"https","download":true)", "Pixel",
            "mobile", "https", true);
        // A null optional is read the same as a missing one.
        row("null optionals", R"(,"deviceModel":null,"deviceType":null,"protocol":null,"download":null)", "<none>",
            "<none>", "http", false);
        // deviceType is matched case-sensitively; a wrong case, an unknown name, a number or an
        // object reads as absent instead of failing.
        row("type differently cased", R"(,"deviceType":"Mobile")", "<none>", "<none>", "http", false);
        row("type unknown name", R"(,"deviceType":"web")", "<none>", "<none>", "http", false);
        row("type a number", R"(,"deviceType":3)", "<none>", "<none>", "http", false);
        row("type an object", R"(,"deviceType":{"x":1})", "<none>", "<none>", "http", false);
        row("type headless", R"(,"deviceType":"headless")", "<none>", "headless", "http", false);
        row("type server", R"(,"deviceType":"server")", "<none>", "server", "http", false);
        // protocol is kept verbatim, neither normalised nor checked against a set of names.
        row("protocol verbatim", R"(,"protocol":"HTTPS")", "<none>", "<none>", "HTTPS", false);
        row("protocol tls", R"(,"protocol":"tls")", "<none>", "<none>", "tls", false);
        // announce and any unknown keys are skipped without error.
        row("announce and unknown keys ignored", R"(,"announce":true,"extra":[1,2])", "<none>", "<none>", "http",
            false);
        // An empty model is kept as an empty string, which is different from absent.
        row("empty model kept", R"(,"deviceModel":"")", "", "<none>", "http", false);
    }

    void readsOptionalAndLenientKeys()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, model);
        QFETCH(QString, type);
        QFETCH(QString, protocol);
        QFETCH(bool, download);

        const RegisterDto dto = RegisterDto::fromJson(json::parse(payload));
        QCOMPARE(dto.alias, QStringLiteral("A"));
        QCOMPARE(dto.version, QStringLiteral("2.1"));
        QCOMPARE(dto.fingerprint, QStringLiteral("F"));
        QCOMPARE(dto.port, 53317);
        QCOMPARE(dto.deviceModel.value_or(QStringLiteral("<none>")), model);
        QCOMPARE(dto.deviceType ? deviceTypeName(*dto.deviceType) : QStringLiteral("<none>"), type);
        QCOMPARE(dto.protocol, protocol);
        QCOMPARE(dto.download, download);
    }

    void rejectsInvalidPayloads_data()
    {
        QTest::addColumn<QByteArray>("payload");
        // port must be a JSON integer: a string, a fraction, a decimal point even on a whole value
        // (53317.0) and an exponent are all refused.
        QTest::newRow("port as string") << QByteArray(
            R"({"alias":"A","version":"2.1","fingerprint":"F","port":"53317"})");
        QTest::newRow("port fractional") << QByteArray(R"({"alias":"A","version":"2.1","fingerprint":"F","port":5.5})");
        QTest::newRow("port with decimal point")
            << QByteArray(R"({"alias":"A","version":"2.1","fingerprint":"F","port":53317.0})");
        QTest::newRow("port with exponent")
            << QByteArray(R"({"alias":"A","version":"2.1","fingerprint":"F","port":5e4})");
        // 4294967297 is 2^32 + 1, which would become 1 if cut to 32 bits, so it must be refused
        // before any narrowing.
        QTest::newRow("port beyond int") << QByteArray(
            R"({"alias":"A","version":"2.1","fingerprint":"F","port":4294967297})");
        QTest::newRow("port missing") << QByteArray(R"({"alias":"A","version":"2.1","fingerprint":"F"})");
        QTest::newRow("version missing") << QByteArray(R"({"alias":"A","fingerprint":"F","port":1})");
        // Required text keys must be strings; null or a number is an error rather than being
        // treated as absent.
        QTest::newRow("alias null") << QByteArray(R"({"alias":null,"version":"2.1","fingerprint":"F","port":1})");
        QTest::newRow("alias a number") << QByteArray(R"({"alias":7,"version":"2.1","fingerprint":"F","port":1})");
        QTest::newRow("fingerprint missing") << QByteArray(R"({"alias":"A","version":"2.1","port":1})");
        // Unlike deviceType, the other optional keys must have the right type whenever they are
        // present.
        QTest::newRow("model a number") << QByteArray(
            R"({"alias":"A","version":"2.1","fingerprint":"F","port":1,"deviceModel":5})");
        QTest::newRow("protocol a bool") << QByteArray(
            R"({"alias":"A","version":"2.1","fingerprint":"F","port":1,"protocol":true})");
        QTest::newRow("download a string")
            << QByteArray(R"({"alias":"A","version":"2.1","fingerprint":"F","port":1,"download":"yes"})");
        QTest::newRow("not an object") << QByteArray(R"(["A","2.1","F",1])");
    }

    void rejectsInvalidPayloads()
    {
        QFETCH(QByteArray, payload);
        QVERIFY_THROWS_EXCEPTION(DecodeError, RegisterDto::fromJson(json::parse(payload)));
    }

    void portRange_data()
    {
        QTest::addColumn<QByteArray>("port");
        QTest::addColumn<bool>("valid");
        // Valid ports run from 1 to 65535 inclusive.
        QTest::newRow("lowest") << QByteArray("1") << true;
        QTest::newRow("highest") << QByteArray("65535") << true;
        QTest::newRow("zero") << QByteArray("0") << false;
        QTest::newRow("negative") << QByteArray("-1") << false;
        QTest::newRow("65536") << QByteArray("65536") << false;
        // 65537 mod 65536 = 1, so a decoder that truncates to 16 bits would wrongly accept it.
        QTest::newRow("wraps to 1 in 16 bits") << QByteArray("65537") << false;
        // 2^63 is one past the largest signed 64-bit value, and 2^64 - 1 is the largest unsigned
        // one; both must fail on range, not wrap.
        QTest::newRow("2^63") << QByteArray("9223372036854775808") << false;
        QTest::newRow("2^64-1") << QByteArray("18446744073709551615") << false;
    }

    void portRange()
    {
        QFETCH(QByteArray, port);
        QFETCH(bool, valid);
        const json::Json payload =
            json::parse(R"({"alias":"A","version":"2.1","fingerprint":"F","port":)" + port + "}");
        if (valid) {
            QCOMPARE(RegisterDto::fromJson(payload).port, port.toInt());
            return;
        }
        try {
            (void)RegisterDto::fromJson(payload);
            QFAIL("accepted");
        } catch (const DecodeError &e) {
            // The error message must name the key "port", in quotes.
            QVERIFY2(e.message().contains(QLatin1String("\"port\"")), qPrintable(e.message()));
        }
    }

    void announcementDecodesLikePlainPayload()
    {
        const RegisterDto plain =
            read(R"({"alias":"A","version":"2.1","fingerprint":"F","port":1,"protocol":"https"})");
        const RegisterDto announced =
            read(R"({"alias":"A","version":"2.1","fingerprint":"F","port":1,"protocol":"https","announce":true})");
        // The announce flag leaves no trace in the decoded DTO.
        QCOMPARE(announced, plain);
    }

    void writesKeysInOrder_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("full");
        QTest::addColumn<QByteArray>("info");

        // Input keys come in reverse order; the full output always uses alias, version,
        // fingerprint, port, deviceModel, deviceType, protocol, download, while the info form
        // drops port and protocol. The non-ASCII alias is written as raw UTF-8.
        QTest::newRow("everything")
            << QByteArray(
                   R"({"download":true,"protocol":"https","deviceType":"server","deviceModel":"Box","port":7,"fingerprint":"F","version":"2.0","alias":"Äb c"})")
            << QByteArray(
                   R"({"alias":"Äb c","version":"2.0","fingerprint":"F","port":7,"deviceModel":"Box","deviceType":"server","protocol":"https","download":true})")
            << QByteArray(
                   R"({"alias":"Äb c","version":"2.0","fingerprint":"F","deviceModel":"Box","deviceType":"server","download":true})");
        // The unrecognised type is dropped on read, so it is absent on write, while protocol and
        // download are written with their defaults although the input lacked them.
        QTest::newRow("unrecognised type left out")
            << QByteArray(R"({"alias":"A","version":"2.1","fingerprint":"F","port":1,"deviceType":"Mobile"})")
            << QByteArray(
                   R"({"alias":"A","version":"2.1","fingerprint":"F","port":1,"protocol":"http","download":false})")
            << QByteArray(R"({"alias":"A","version":"2.1","fingerprint":"F","download":false})");
    }

    void writesKeysInOrder()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, full);
        QFETCH(QByteArray, info);
        const RegisterDto dto = RegisterDto::fromJson(json::parse(input));
        QCOMPARE(json::dumpUtf8(dto.toJson()), full);
        QCOMPARE(json::dumpUtf8(dto.toInfoJson()), info);
        // chopped(1) removes the closing brace, so the announcement must be the full payload with
        // announce:true appended as its last key.
        QCOMPARE(json::dumpUtf8(dto.toAnnouncementJson()), full.chopped(1) + ",\"announce\":true}");
        QCOMPARE(RegisterDto::fromJson(dto.toJson()), dto);
    }

    void toDeviceCopiesFields_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("https");
        QTest::addColumn<DeviceType>("type");

        // A missing deviceType maps to desktop on the Device.
        QTest::newRow("minimal") << QByteArray(R"({"alias":"A","version":"2.1","fingerprint":"F","port":53317})")
                                 << false << DeviceType::desktop;
        QTest::newRow("https exact")
            << QByteArray(
                   R"({"alias":"A","version":"2.1","fingerprint":"F","port":53317,"protocol":"https","deviceType":"mobile"})")
            << true << DeviceType::mobile;
        // https is set only when protocol is exactly "https"; "HTTPS" gives false.
        QTest::newRow("HTTPS upper case")
            << QByteArray(R"({"alias":"A","version":"2.1","fingerprint":"F","port":53317,"protocol":"HTTPS"})") << false
            << DeviceType::desktop;
        QTest::newRow("type web")
            << QByteArray(R"({"alias":"A","version":"2.1","fingerprint":"F","port":53317,"deviceType":"web"})") << false
            << DeviceType::desktop;
    }

    void toDeviceCopiesFields()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, https);
        QFETCH(DeviceType, type);
        const RegisterDto dto = RegisterDto::fromJson(json::parse(payload));
        // The ip and the lastSeen stamp come from the arguments; the port comes from the payload.
        const Device d = dto.toDevice(QStringLiteral("10.1.2.3"), 1234);
        QCOMPARE(d.ip, QStringLiteral("10.1.2.3"));
        QCOMPARE(d.port, 53317);
        QCOMPARE(d.fingerprint, QStringLiteral("F"));
        QCOMPARE(d.alias, QStringLiteral("A"));
        QCOMPARE(d.version, QStringLiteral("2.1"));
        QCOMPARE(d.https, https);
        QCOMPARE(d.deviceType, type);
        QCOMPARE(d.deviceModel, dto.deviceModel);
        QCOMPARE(d.download, dto.download);
        QCOMPARE(d.lastSeen, qint64(1234));
    }

    void toDeviceStampsTheCurrentTime()
    {
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const Device d =
            read(R"({"alias":"A","version":"2.1","fingerprint":"F","port":1})").toDevice(QStringLiteral("x"));
        QVERIFY(d.lastSeen >= before);
        QVERIFY(d.lastSeen <= QDateTime::currentMSecsSinceEpoch());
    }

    void deviceIdentityIsTheFingerprint()
    {
        const Device a = device(QStringLiteral("F1"), QStringLiteral("10.0.0.1"), 1, QStringLiteral("a"));
        // moved differs in ip, port, alias and https but has the same fingerprint, so equality and
        // both hashes treat it as the same device.
        const Device moved = device(QStringLiteral("F1"), QStringLiteral("10.0.0.9"), 2, QStringLiteral("b"), true);
        const Device other = device(QStringLiteral("F2"), QStringLiteral("10.0.0.1"), 1, QStringLiteral("a"));
        QVERIFY(a == moved);
        QCOMPARE(qHash(a), qHash(moved));
        QCOMPARE(std::hash<Device>{}(a), std::hash<Device>{}(moved));
        QVERIFY(!(a == other));
        std::unordered_set<Device> set{a, moved, other};
        // The set keeps a and other only, because moved collides with a.
        QCOMPARE(set.size(), size_t(2));
        // sameFields compares every field, unlike ==.
        QVERIFY(!a.sameFields(moved));
    }

    void copyWithChangesOnlyLastSeen()
    {
        const Device d{.ip = QStringLiteral("10.0.0.1"),
                       .port = 9,
                       .fingerprint = QStringLiteral("F"),
                       .alias = QStringLiteral("a"),
                       .version = QStringLiteral("2.0"),
                       .https = true,
                       .deviceModel = QStringLiteral("M"),
                       .deviceType = DeviceType::server,
                       .download = true,
                       .lastSeen = 5};
        const Device c = d.copyWith(77);
        QCOMPARE(c.lastSeen, qint64(77));
        // sameFields includes lastSeen, so copies with 77 and 78 differ.
        QVERIFY(!c.sameFields(d.copyWith(78)));
        QVERIFY(!c.sameFields(d));
        Device expected = d;
        expected.lastSeen = 77;
        // Apart from lastSeen, copyWith leaves every field unchanged.
        QVERIFY(c.sameFields(expected));
    }

    void baseUrl_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("https");
        QTest::addColumn<QString>("url");
        QTest::newRow("https") << QStringLiteral("10.0.0.7") << 8080 << true << QStringLiteral("https://10.0.0.7:8080");
        QTest::newRow("http") << QStringLiteral("192.168.1.20") << 53317 << false
                              << QStringLiteral("http://192.168.1.20:53317");
        // The ip is put into the URL as stored, without validation.
        QTest::newRow("address as stored")
            << QStringLiteral("unknown") << 1 << false << QStringLiteral("http://unknown:1");
    }

    void baseUrl()
    {
        QFETCH(QString, ip);
        QFETCH(int, port);
        QFETCH(bool, https);
        QFETCH(QString, url);
        QCOMPARE(device(QStringLiteral("F"), ip, port, {}, https).baseUrl(), url);
    }

    void localPayloadFromValues_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<QString>("model"); // empty: none
        QTest::addColumn<QByteArray>("expected");
        // The expected port 53317 and download false come from SettingsState's defaults; with no
        // model, the deviceModel key is left out.
        QTest::newRow("http, no model")
            << false << QString()
            << QByteArray(
                   R"({"alias":"Desk","version":"2.1","fingerprint":"ab12","port":53317,"deviceType":"desktop","protocol":"http","download":false})");
        QTest::newRow("https with model")
            << true << QStringLiteral("DESKTOP-7")
            << QByteArray(
                   R"({"alias":"Desk","version":"2.1","fingerprint":"ab12","port":53317,"deviceModel":"DESKTOP-7","deviceType":"desktop","protocol":"https","download":false})");
    }

    void localPayloadFromValues()
    {
        QFETCH(bool, https);
        QFETCH(QString, model);
        QFETCH(QByteArray, expected);
        SettingsState settings;
        settings.alias = QStringLiteral("Desk");
        settings.fingerprint = QStringLiteral("ab12");
        settings.https = https;
        const RegisterDto dto =
            buildLocalRegisterDto(settings, model.isEmpty() ? std::nullopt : std::optional(model), DeviceType::desktop);
        QCOMPARE(json::dumpUtf8(dto.toJson()), expected);
    }

    // Every text a payload carries is bounded while it is read, in characters: a 2 MB alias is
    // refused by name instead of being listed, logged and kept.
    void textLengthLimits_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("valid");
        // "é" is one character but two UTF-8 bytes, so 256 of them (512 bytes) passing shows that
        // the limit counts characters, not bytes.
        const QString e = QStringLiteral("é");
        for (const char *key : {"alias", "deviceModel", "fingerprint", "version"}) {
            const QString k = QString::fromLatin1(key);
            QTest::addRow("%s: 256 characters", key) << k << e.repeated(256) << true;
            QTest::addRow("%s: 257 characters", key) << k << e.repeated(257) << false;
            QTest::addRow("%s: 2 MB", key) << k << QString(2 * 1024 * 1024, QLatin1Char('x')) << false;
        }
    }

    void textLengthLimits()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(bool, valid);
        json::Json payload = json::parse(QByteArray(
            R"({"alias":"A","version":"2.1","fingerprint":"F","port":53317,"deviceModel":"M","deviceType":"mobile"})"));
        // Overwrites just the key under test, keeping the rest of the payload valid.
        payload[json::utf8(key)] = json::utf8(value);
        const QByteArray text = json::dumpUtf8(payload);
        if (valid) {
            const RegisterDto dto = RegisterDto::fromJson(json::parse(text));
            // An accepted value must come back unchanged through toJson.
            QCOMPARE(json::text(dto.toJson()[json::utf8(key)].get<std::string>()), value);
            return;
        }
        try {
            (void)RegisterDto::fromJson(json::parse(text));
            QFAIL("accepted");
        } catch (const DecodeError &e) {
            // The message must match exactly, naming the key and the limit of 256.
            QCOMPARE(e.message(), QStringLiteral("Value of \"%1\" is too long (at most 256 characters)").arg(key));
        }
    }

    // Peers refuse what is longer, so this device never sends it.
    void localPayloadCutsLongTexts()
    {
        SettingsState settings;
        // A four-byte UTF-8 sequence, so the cut is checked on text that is not single-byte.
        const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
        settings.alias = smile.repeated(300);
        settings.fingerprint = QStringLiteral("ab12");
        const RegisterDto dto = buildLocalRegisterDto(settings, QString(400, QLatin1Char('m')), DeviceType::desktop);
        // 300 repetitions are cut to 256 whole repetitions, and the 400-character model is cut to
        // 256.
        QCOMPARE(dto.alias, smile.repeated(256));
        QCOMPARE(dto.deviceModel, std::optional(QString(256, QLatin1Char('m'))));
        // The cut payload decodes back equal, so it passes the reader's own limits.
        QCOMPARE(RegisterDto::fromJson(json::parse(json::dumpUtf8(dto.toJson()))), dto);
    }

    void localPayloadReadsSettingsAtCallTime()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The stored security context supplies the fingerprint f00d that appears in the payload;
        // the config lives in the temporary directory.
        auto services = test::makeServices(
            dir.filePath(QStringLiteral("t.conf")),
            StoredSecurityContext{QStringLiteral("cert"), QStringLiteral("key"), QStringLiteral("f00d")}, {});
        AppServices &container = *services;

        // The defaults give the alias "My Device", port 53317, model "Unknown" and protocol http.
        QCOMPARE(
            json::dumpUtf8(container.localDeviceInfo().registerDto().toJson()),
            QByteArray(
                R"({"alias":"My Device","version":"2.1","fingerprint":"f00d","port":53317,"deviceModel":"Unknown","deviceType":"desktop","protocol":"http","download":false})"));

        auto &settings = container.settings();
        settings.setAlias(QStringLiteral("Living room"));
        settings.setPort(53318);
        settings.setHttps(true);
        // After the settings change, a new registerDto call shows the new alias, port and https,
        // so the payload is not fixed when the service is built.
        QCOMPARE(
            json::dumpUtf8(container.localDeviceInfo().registerDto().toJson()),
            QByteArray(
                R"({"alias":"Living room","version":"2.1","fingerprint":"f00d","port":53318,"deviceModel":"Unknown","deviceType":"desktop","protocol":"https","download":false})"));
    }
};

// Runs without a GUI; the moc include below is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_GUILESS_MAIN(TestRegisterDto)
#include "tst_register_dto.moc"
