#include "provider/persistence_service.h"
#include "test_env.h"

#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace tembrix;

static int mode(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

class TestPersistence : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_path;
    std::unique_ptr<PersistenceService> open() { return PersistenceService::initialize(m_path); }

private Q_SLOTS:
    void init()
    {
        m_path = m_dir.filePath(
            QStringLiteral("cfg%1/Tembrix/Tembrix.conf").arg(QLatin1String(QTest::currentTestFunction())));
    }

    void emptyStoreDefaults()
    {
        auto p = open();
        const SettingsState s = p->loadSettings(QStringLiteral("fp"));
        QCOMPARE(s.alias, QStringLiteral("My Device"));
        QCOMPARE(s.port, 53317);
        QCOMPARE(s.https, false);
        QCOMPARE(s.fingerprint, QStringLiteral("fp"));
        QVERIFY(p->contains(keys::port)); // the default port is written back
        QVERIFY(!p->hasSavedAlias());     // ...but not the alias
        QVERIFY(p->loadDevicePreferences() == DevicePreferencesState{});
        QVERIFY(p->loadHistory().empty());
        QVERIFY(!p->loadSecurityContext());
        // Reopened from disk, the port is still there.
        QVERIFY(open()->contains(keys::port));
    }

    void privateFileAndFolder()
    {
        auto p = open();
        const auto check = [&] {
            QCOMPARE(mode(m_path), 0600);
            QCOMPARE(mode(QFileInfo(m_path).absolutePath()), 0700);
        };
        check(); // right after creation, before anything was written
        p->saveSecurityContext({QStringLiteral("c"), QStringLiteral("k"), QStringLiteral("f")});
        check(); // the atomic save keeps them
        QCOMPARE(open()->loadSecurityContext()->privateKey, QStringLiteral("k"));
    }

    void unusableFolderRaises()
    {
        // A plain file where the folder should be: creating it fails even for root.
        QFile blocker(m_dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY_THROWS_EXCEPTION(
            TembrixError, PersistenceService::initialize(blocker.fileName() + QStringLiteral("/Tembrix/T.conf")));
    }

    void settingsRoundTrip()
    {
        auto p = open();
        p->saveSettings(SettingsState{QStringLiteral("Desk"), 2000, QStringLiteral("ab"), ThemeMode::system, true});
        const SettingsState s = open()->loadSettings(QStringLiteral("ab"));
        QCOMPARE(s.alias, QStringLiteral("Desk"));
        QCOMPARE(s.port, 2000);
        QCOMPARE(s.https, true);
        QCOMPARE(open()->value(keys::fingerprint).toString(), QStringLiteral("ab"));
    }

    void securityContextJson()
    {
        auto p = open();
        p->saveSecurityContext({QStringLiteral("C\nD"), QStringLiteral("K"), QStringLiteral("F")});
        QCOMPARE(p->value(keys::securityContext).toString(),
                 QStringLiteral(R"({"certificate":"C\nD","privateKey":"K","fingerprint":"F"})"));
        p->setValue(keys::securityContext, QStringLiteral(R"({"certificate":"C","privateKey":"K"})"));
        QVERIFY_THROWS_EXCEPTION(DecodeError, p->loadSecurityContext());
    }

    void devicePreferences()
    {
        auto p = open();
        p->setValue(keys::trustedDevices, QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b")});
        p->setValue(keys::pinnedDevices, QStringList{QStringLiteral("only")});
        p->setValue(keys::manualDevices,
                    QStringLiteral(R"([{"fingerprint":"x","ip":"10.0.0.1","port":1,"alias":"A"},)"
                                   R"({"fingerprint":"y","ip":"10.0.0.2","port":2,"alias":"B","https":true},)"
                                   R"({"fingerprint":"x","ip":"10.0.0.3","port":3,"alias":"C","https":null}])"));
        const auto prefs = open()->loadDevicePreferences();
        QCOMPARE(prefs.trustedFingerprints.toList(), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
        QCOMPARE(prefs.pinnedFingerprints.toList(), QStringList{QStringLiteral("only")});
        QCOMPARE(prefs.manualDevices.size(), 2);
        // A later duplicate replaces the earlier record and keeps its position.
        QCOMPARE(prefs.manualDevices.values()[0].ip, QStringLiteral("10.0.0.3"));
        QCOMPARE(prefs.manualDevices.values()[0].https, false);
        QCOMPARE(prefs.manualDevices.values()[1].https, true);

        p->saveDevicePreferences(prefs);
        QCOMPARE(p->value(keys::manualDevices).toString(),
                 QStringLiteral(R"([{"fingerprint":"x","ip":"10.0.0.3","port":3,"alias":"C","https":false},)"
                                R"({"fingerprint":"y","ip":"10.0.0.2","port":2,"alias":"B","https":true}])"));
        QVERIFY(open()->loadDevicePreferences() == prefs);
        p->clearDevicePreferences();
        QVERIFY(open()->loadDevicePreferences() == DevicePreferencesState{});
    }

    void manualDeviceRejects_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("fractional port") << QStringLiteral(R"([{"fingerprint":"x","ip":"i","port":1.0,"alias":"A"}])");
        QTest::newRow("exponent port") << QStringLiteral(R"([{"fingerprint":"x","ip":"i","port":1e3,"alias":"A"}])");
        QTest::newRow("missing alias") << QStringLiteral(R"([{"fingerprint":"x","ip":"i","port":1}])");
        QTest::newRow("element not object") << QStringLiteral(R"([1])");
        QTest::newRow("malformed") << QStringLiteral(R"([{)");
    }
    void manualDeviceRejects()
    {
        QFETCH(QString, stored);
        auto p = open();
        p->setValue(keys::manualDevices, stored);
        QVERIFY_THROWS_EXCEPTION(DecodeError, p->loadDevicePreferences());
    }

    void historyReadingRules()
    {
        auto p = open();
        p->setValue(keys::transferHistory,
                    QStringLiteral(
                        R"([{"id":"1","direction":"sideways","timestamp":"2026-03-05T09:07:02.480125","peerAlias":"P",)"
                        R"("files":[{"fileName":"a","size":12.7,"fileType":null,"path":5},{"fileName":"b","size":3}],)"
                        R"("outcome":"exploded"}])"));
        const auto history = p->loadHistory();
        QCOMPARE(history.size(), size_t(1));
        const auto &e = history[0];
        QCOMPARE(e.direction, TransferDirection::sent);
        QCOMPARE(e.outcome, TransferOutcome::completed);
        QCOMPARE(e.files[0].size, 12);
        QCOMPARE(e.files[0].fileType, QStringLiteral("application/octet-stream"));
        QVERIFY(!e.files[0].path);
        QCOMPARE(e.files[1].fileType, QStringLiteral("application/octet-stream"));
        QCOMPARE(e.timestamp.toIsoString(), QStringLiteral("2026-03-05T09:07:02.480125"));
        QCOMPARE(e.timestamp.dateTime.time(), QTime(9, 7, 2, 480));
    }

    void historyRoundTripOmitsAbsentKeys()
    {
        auto p = open();
        TransferHistoryEntry e;
        e.id = QStringLiteral("id-1");
        e.direction = TransferDirection::received;
        e.timestamp = {QDateTime(QDate(2026, 3, 5), QTime(9, 7, 2, 480)), 0};
        e.peerAlias = QString::fromUtf8("Phöne \"x\"");
        e.files = {{QStringLiteral("a.txt"), 5, QStringLiteral("text/plain"), QStringLiteral("/tmp/a.txt")}};
        e.outcome = TransferOutcome::declined;
        p->saveHistory({e});
        const QString expected =
            QString::fromUtf8("[{\"id\":\"id-1\",\"direction\":\"received\",\"timestamp\":\"2026-03-05T09:07:02.480\","
                              "\"peerAlias\":\"Phöne \\\"x\\\"\",\"files\":[{\"fileName\":\"a.txt\",\"size\":5,"
                              "\"fileType\":\"text/plain\",\"path\":\"/tmp/a.txt\"}],\"outcome\":\"declined\"}]");
        QCOMPARE(p->value(keys::transferHistory).toString(), expected);
        QVERIFY(open()->loadHistory() == std::vector<TransferHistoryEntry>{e});

        e.peerIp = QStringLiteral("10.0.0.9");
        e.peerFingerprint = QStringLiteral("ff");
        e.error = QStringLiteral("boom");
        e.timestamp.microseconds = 7;
        p->saveHistory({e});
        QVERIFY(open()->loadHistory() == std::vector<TransferHistoryEntry>{e});
    }

    void setAsideKeepsText()
    {
        auto p = open();
        p->setValue(keys::transferHistory, QStringLiteral("not json"));
        QCOMPARE(p->setAsideUndecodable(keys::transferHistory), QStringLiteral("tb_transfer_history_undecodable"));
        p->setValue(keys::transferHistory, QStringLiteral("again"));
        QCOMPARE(p->setAsideUndecodable(keys::transferHistory), QStringLiteral("tb_transfer_history_undecodable_2"));
        auto reopened = open();
        QVERIFY(!reopened->contains(keys::transferHistory));
        QCOMPARE(reopened->value(QStringLiteral("tb_transfer_history_undecodable")).toString(),
                 QStringLiteral("not json"));
        QCOMPARE(reopened->value(QStringLiteral("tb_transfer_history_undecodable_2")).toString(),
                 QStringLiteral("again"));
    }
};

QTEST_GUILESS_MAIN(TestPersistence)
#include "tst_persistence.moc"
