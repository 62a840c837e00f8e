/*
 * Tests for settings validation and for how the local device name and alias are chosen. Each
 * container call builds a fresh AppServices over its own config file with fingerprint "fp1", and
 * the optional seed writes values before the services read them. device_name draws the computer
 * name and the host name from two replaceable facilities; tests install fakes through
 * setFacilities, and cleanup resets them. The data-driven cases pin down the alias rules, the
 * localhost filtering and the fallback to "My Device".
 */
#include "app/app_services.h"
#include "discovery/local_device_info_service.h"
#include "store/persistence_service.h"
#include "store/security_service.h"
#include "store/settings_service.h"
#include "test_env.h"
#include "util/device_name.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tembrix;

class TestSettings : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Numbers the config files so that every container starts from an empty store.
    int m_n = 0;

    std::unique_ptr<AppServices> container(const std::function<void(PersistenceService &)> &seed = {})
    {
        // The pre-increment makes the first file c1.conf, and no two containers in one run share a
        // file.
        return test::makeContainer(m_dir.filePath(QStringLiteral("c%1.conf").arg(++m_n)), QStringLiteral("fp1"), seed);
    }

private Q_SLOTS:
    // Resetting after each test function keeps one test's fake facilities from reaching the next.
    void cleanup() { device_name::setFacilities({}); }

    void aliasRules_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<bool>("placeholder");
        QTest::addColumn<bool>("legacy");
        // The rows require a placeholder to match after trimming but with exact case (" My Device
        // " matches, "my device" does not), and a legacy random alias to be exactly two
        // capitalised words with one space between them, after trimming.
        QTest::newRow("empty") << QString() << true << false;
        QTest::newRow("blank") << QStringLiteral("   ") << true << false;
        QTest::newRow("My Device") << QStringLiteral(" My Device ") << true << false;
        QTest::newRow("Unknown") << QStringLiteral("Unknown") << true << false;
        QTest::newRow("my device") << QStringLiteral("my device") << false << false;
        QTest::newRow("Calm Hawk") << QStringLiteral("Calm Hawk") << false << true;
        QTest::newRow("Quick Pulse padded") << QStringLiteral(" Quick Pulse ") << false << true;
        QTest::newRow("lower case") << QStringLiteral("calm hawk") << false << false;
        QTest::newRow("two spaces") << QStringLiteral("Calm  Hawk") << false << false;
        QTest::newRow("third word") << QStringLiteral("Calm Hawk Two") << false << false;
        QTest::newRow("own name") << QStringLiteral("Office PC") << false << false;
    }
    void aliasRules()
    {
        QFETCH(QString, alias);
        QFETCH(bool, placeholder);
        QFETCH(bool, legacy);
        QCOMPARE(device_name::isPlaceholderAlias(alias), placeholder);
        QCOMPARE(device_name::isLegacyRandomAlias(alias), legacy);
        // With false every alias may be set automatically; with true only a placeholder or a
        // legacy random one may be.
        QCOMPARE(device_name::shouldAutoSetAlias(alias, false), true);
        QCOMPARE(device_name::shouldAutoSetAlias(alias, true), placeholder || legacy);
    }

    void settersAndLimits()
    {
        auto c = container();
        auto &settings = c->settings();
        QCOMPARE(settings.state().fingerprint, QStringLiteral("fp1"));
        QSignalSpy spy(&settings, &SettingsService::stateChanged);
        // 1023, 65536 and a blank alias are all rejected silently: no stateChanged, the port stays
        // at 53317 and no alias is stored, so the accepted range is 1024 to 65535, and both ends
        // are checked below.
        settings.setPort(1023);
        settings.setPort(65536);
        settings.setAlias(QStringLiteral("   "));
        QCOMPARE(spy.count(), 0);
        QCOMPARE(settings.state().port, 53317);
        QVERIFY(!c->persistence().hasSavedAlias());

        settings.setPort(1024);
        // Each accepted setter writes through to persistence at once, so a fresh load sees 1024
        // before any further call.
        QCOMPARE(c->persistence().loadSettings(QString()).port, 1024);
        settings.setPort(65535);
        settings.setAlias(QStringLiteral("  Desk  "));
        settings.setHttps(true);
        const SettingsState stored = c->persistence().loadSettings(QString());
        QCOMPARE(stored.port, 65535);
        QCOMPARE(stored.alias, QStringLiteral("Desk"));
        QCOMPARE(stored.https, true);
        QCOMPARE(c->persistence().value(keys::fingerprint).toString(), QStringLiteral("fp1"));
        // Four accepted changes (1024, 65535, "Desk", https) give four signals; the rejected ones
        // above added none.
        QCOMPARE(spy.count(), 4);

        // Line breaks and tabs become spaces; a long name is kept whole.
        settings.setAlias(QStringLiteral("\nKim's\r\ndesk\tone\n"));
        // \n, \r and \t each become a space before trimming: "\r\n" between "Kim's" and "desk"
        // leaves two spaces, the tab one, and the outer newlines are trimmed away.
        QCOMPARE(settings.state().alias, QStringLiteral("Kim's  desk one"));
        // Only breaks and tabs: after conversion and trimming nothing is left, so the alias is
        // rejected and the previous one stays.
        settings.setAlias(QStringLiteral("\n\t"));
        QCOMPARE(settings.state().alias, QStringLiteral("Kim's  desk one"));
        settings.setAlias(QString(500, QLatin1Char('x')));
        QCOMPARE(settings.state().alias.size(), 500);
    }

    // computerName comes from the first facility, which throws instead when facilityFails, and
    // hostName from the second. savedAlias is written before the services start, and aliasStored
    // says whether an alias is saved after load.
    void loadLocalIdentity_data()
    {
        QTest::addColumn<QString>("savedAlias"); // empty: never saved
        QTest::addColumn<QString>("computerName");
        QTest::addColumn<QString>("hostName");
        QTest::addColumn<bool>("facilityFails");
        QTest::addColumn<QString>("expectedModel");
        QTest::addColumn<QString>("expectedAlias");
        QTest::addColumn<bool>("aliasStored");
        // The computer name is trimmed and becomes both the model and the alias, which is saved.
        QTest::newRow("first start") << QString() << QStringLiteral(" DESKTOP-7 ") << QString() << false
                                     << QStringLiteral("DESKTOP-7") << QStringLiteral("DESKTOP-7") << true;
        QTest::newRow("user's own alias stays")
            << QStringLiteral("Office PC") << QStringLiteral("DESKTOP-7") << QString() << false
            << QStringLiteral("DESKTOP-7") << QStringLiteral("Office PC") << true;
        // A legacy random alias counts as unchosen and gives way to the computer name.
        QTest::newRow("legacy alias replaced")
            << QStringLiteral("Calm Hawk") << QStringLiteral("DESKTOP-7") << QString() << false
            << QStringLiteral("DESKTOP-7") << QStringLiteral("DESKTOP-7") << true;
        QTest::newRow("no name, legacy kept and saved") << QStringLiteral("Calm Hawk") << QString() << QString()
                                                        << false << QString() << QStringLiteral("Calm Hawk") << true;
        // When the first facility throws, the model falls back to the host name; a localhost host
        // name turns the model into "My Device", and the saved placeholder stays.
        QTest::newRow("facility fails, localhost")
            << QStringLiteral("My Device") << QString() << QStringLiteral("localhost") << true
            << QStringLiteral("My Device") << QStringLiteral("My Device") << true;
        QTest::newRow("facility fails, host name") << QString() << QString() << QStringLiteral(" box ") << true
                                                   << QStringLiteral("box") << QStringLiteral("box") << true;
        // With no usable name the alias shows "My Device" but is not saved, so a later start can
        // still replace it.
        QTest::newRow("first start, no name")
            << QString() << QString() << QString() << false << QString() << QStringLiteral("My Device") << false;
        // A machine nobody named calls itself localhost: no name for a device, so as with no name.
        QTest::newRow("first start on localhost")
            << QString() << QStringLiteral("localhost") << QStringLiteral("localhost") << false << QString()
            << QStringLiteral("My Device") << false;
        QTest::newRow("localhost.localdomain, legacy alias kept and saved")
            << QStringLiteral("Calm Hawk") << QStringLiteral(" LocalHost.LocalDomain ") << QString() << false
            << QString() << QStringLiteral("Calm Hawk") << true;
        // The fallback "My Device" model is not saved as an alias either.
        QTest::newRow("facility fails, host localhost.localdomain")
            << QString() << QString() << QStringLiteral("localhost.localdomain") << true << QStringLiteral("My Device")
            << QStringLiteral("My Device") << false;
        // Only whole localhost names are filtered; a name that merely begins with "localhost" is a
        // real name.
        QTest::newRow("a name that only starts like localhost")
            << QString() << QStringLiteral("localhost-lab") << QString() << false << QStringLiteral("localhost-lab")
            << QStringLiteral("localhost-lab") << true;
    }
    void loadLocalIdentity()
    {
        QFETCH(QString, savedAlias);
        QFETCH(QString, computerName);
        QFETCH(QString, hostName);
        QFETCH(bool, facilityFails);
        QFETCH(QString, expectedModel);
        QFETCH(QString, expectedAlias);
        QFETCH(bool, aliasStored);
        // The lambdas capture by value, so the facilities stay valid after this slot returns until
        // cleanup replaces them.
        device_name::setFacilities({[=]() -> QString {
                                        if (facilityFails)
                                            throw std::runtime_error("no device info");
                                        return computerName;
                                    },
                                    [=] { return hostName; }});
        // The seed runs before the services read their settings, so a savedAlias row starts with a
        // saved alias.
        auto c = container([&](PersistenceService &p) {
            if (!savedAlias.isEmpty())
                p.setValue(keys::alias, savedAlias);
        });
        auto &persistence = c->persistence();
        // load gets the current alias and whether it was saved; it may set a new alias on settings
        // and store it.
        c->localDeviceInfo().load(c->settings().state().alias, persistence.hasSavedAlias());
        QCOMPARE(c->localDeviceInfo().state().deviceModel, expectedModel);
        QCOMPARE(c->localDeviceInfo().state().osName, QStringLiteral("Linux"));
        QCOMPARE(c->settings().state().alias, expectedAlias);
        QCOMPARE(persistence.hasSavedAlias(), aliasStored);
        QCOMPARE(c->localDeviceInfo().deviceModel(), expectedModel);
    }

    void localhostNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("localhost");
        QTest::newRow("localhost") << QStringLiteral("localhost") << true;
        QTest::newRow("upper case, padded") << QStringLiteral(" LOCALHOST ") << true;
        QTest::newRow("localhost.localdomain") << QStringLiteral("Localhost.Localdomain") << true;
        QTest::newRow("localhost6.localdomain6") << QStringLiteral("localhost6.localdomain6") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("prefix of a real name") << QStringLiteral("localhostbox") << false;
        QTest::newRow("suffix of a real name") << QStringLiteral("mylocalhost") << false;
        QTest::newRow("hyphenated") << QStringLiteral("localhost-lab") << false;
    }
    void localhostNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, localhost);
        QCOMPARE(device_name::isLocalhostName(name), localhost);
        // Neither the model name nor the host-name fallback ever hands a localhost name on.
        device_name::setFacilities({[=] { return name; }, [=] { return name; }});
        // A localhost name yields an empty model and alias, and hostnameFallback turns empty into
        // "My Device": " LOCALHOST " gives "" and "My Device", while "localhost-lab" passes
        // through trimmed.
        const QString expected = localhost ? QString() : name.trimmed();
        QCOMPARE(device_name::resolveModelName(), expected);
        QCOMPARE(device_name::resolveDefaultAlias(), expected);
        QCOMPARE(device_name::hostnameFallback(), expected.isEmpty() ? QStringLiteral("My Device") : expected);
    }

    void localIpsLeaveOutLoopbackAndLinkLocal()
    {
        const QList<QHostAddress> all = {
            QHostAddress(QStringLiteral("127.0.0.1")),   QHostAddress(QStringLiteral("192.168.1.20")),
            QHostAddress(QStringLiteral("::1")),         QHostAddress(QStringLiteral("169.254.3.4")),
            QHostAddress(QStringLiteral("fe80::1")),     QHostAddress(QStringLiteral("10.0.0.5")),
            QHostAddress(QStringLiteral("2001:db8::5")), QHostAddress(QStringLiteral("::ffff:10.1.1.1")),
        };
        QCOMPARE(usableLocalIps(all), QStringList({QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.5")}));
        QVERIFY(usableLocalIps({}).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
