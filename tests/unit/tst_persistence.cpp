/*
 * Tests a preferences store that keeps settings, an identity, device preferences and transfer
 * history in an INI file through QSettings. Each test saves through the store, then reads back
 * through a fresh instance, through raw file bytes, or both. The small helpers read permission
 * bits and bytes straight from disk, bypassing QSettings, and turn a failing flush into its
 * message. StoreUser drives the store from text commands, so main can relaunch this binary as a
 * second process on the same file. init gives each test function its own config path, which all
 * data rows of that function share.
 */
#include "store/device_preferences_service.h"
#include "store/history_service.h"
#include "store/persistence_service.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace tembrix;

// Returns the low nine permission bits (for example 0600), or -1 when stat fails, as it does for a
// missing path; the tests compare the result with octal literals.
static int mode(const QString &path)
{
    // Empty braces zero the struct before stat fills it.
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
static QByteArray bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the store's file holds now, read past QSettings and its in-process cache.
static QString onDisk(const QString &path)
{
    return QString::fromUtf8(bytes(path));
}

// The text `flush()` raised, or nothing when it completed.
static std::optional<QString> flushError(PersistenceService &p)
{
    // awaitTask blocks until the flush task ends. Only TembrixError is turned into a message; any
    // other exception still propagates and fails the test.
    try {
        test::awaitTask(p.flush());
        return std::nullopt;
    } catch (const TembrixError &e) {
        return e.message();
    }
}

// Builds the same entry for the same id, with microseconds 0, so tests can compare loaded history
// with freshly built entries.
static TransferHistoryEntry historyEntry(const QString &id)
{
    TransferHistoryEntry e;
    e.id = id;
    e.direction = TransferDirection::received;
    e.timestamp = {QDateTime(QDate(2026, 3, 5), QTime(9, 7, 2, 480)), 0};
    e.peerAlias = QStringLiteral("Phone");
    e.files = {{QStringLiteral("a.txt"), 5, QStringLiteral("text/plain"), QStringLiteral("/tmp/a.txt")}};
    e.outcome = TransferOutcome::completed;
    return e;
}

// Only alias, port and https vary; fingerprint is always "fp" and the theme is always system.
static SettingsState settingsState(const QString &alias, int port, bool https = false)
{
    return SettingsState{alias, port, QStringLiteral("fp"), ThemeMode::system, https};
}

// One process's view of the store, through the services that change it in the application, and
// driven by lines of text so that another process can be driven the same way:
//   history ID SECONDS | clear | trust FINGERPRINT 0|1 | pin FINGERPRINT 0|1 | manual FINGERPRINT IP
// Each command ends when the store has written it.
class StoreUser
{
public:
    // Members are built in declaration order, so m_store must stay declared before the two
    // services, which are seeded from what it loads.
    explicit StoreUser(const QString &path)
        : m_store(PersistenceService::initialize(path))
        , m_history(*m_store, m_store->loadHistory())
        , m_devices(*m_store, m_store->loadDevicePreferences())
    {}

    void run(const QString &command)
    {
        // Example: "history a-1 10" gives verb "history", id "a-1" and offset "10"; every verb
        // except clear needs its extra words present.
        const QStringList w = command.split(QLatin1Char(' '));
        const QString &verb = w.at(0);
        if (verb == QLatin1String("history")) {
            TransferHistoryEntry e = historyEntry(w.at(1));
            // The offset in seconds moves the fixed time, so "history a-1 10" is stamped
            // 09:07:12.480; offsets give the two processes' entries distinct times.
            e.timestamp.dateTime = e.timestamp.dateTime.addSecs(w.at(2).toInt());
            m_history.addEntry(e);
        } else if (verb == QLatin1String("clear")) {
            m_history.clearHistory();
        } else if (verb == QLatin1String("trust")) {
            // Only the exact word "1" means true; any other second word clears the flag.
            m_devices.setTrusted(w.at(1), w.at(2) == QLatin1String("1"));
        } else if (verb == QLatin1String("pin")) {
            m_devices.setPinned(w.at(1), w.at(2) == QLatin1String("1"));
        } else if (verb == QLatin1String("manual")) {
            Device d;
            d.fingerprint = w.at(1);
            d.alias = w.at(1);
            d.ip = w.at(2);
            d.port = 53317;
            m_devices.saveManualDevice(d);
        } else {
            // Thrown before the flush, so an unknown command writes nothing; runStoreUser answers
            // it with "error: " and the message.
            throw TembrixError(QStringLiteral("unknown command ") + command);
        }
        // Waiting for the write before returning makes each command visible in the file before the
        // next command starts, in either process.
        test::awaitTask(m_store->flush());
    }

private:
    std::unique_ptr<PersistenceService> m_store;
    HistoryService m_history;
    DevicePreferencesService m_devices;
};

// The second process: this test binary again, with the store's path in this variable.
const char *const storeUserVariable = "TEMBRIX_TEST_STORE_USER";

// Opens the store, says "ready", then runs one command per line of its input, answering "ok"
// after each (or "error: …").
static int runStoreUser(const QString &path)
{
    // readLineInto returns false at end of input, which comes when the parent closes its write
    // channel; the loop then ends and the process exits with 0.
    QTextStream in(stdin);
    QTextStream out(stdout);
    StoreUser user(path);
    // Each reply is flushed at once; left buffered, it would never reach the parent waiting in
    // nextLine, which would then time out.
    out << "ready\n" << Qt::flush;
    QString line;
    while (in.readLineInto(&line)) {
        try {
            user.run(line);
            out << "ok\n" << Qt::flush;
        } catch (const TembrixError &e) {
            out << "error: " << e.message() << "\n" << Qt::flush;
        }
    }
    return 0;
}

// The next line the other process writes, waiting a bounded time for it.
static QString nextLine(QProcess &process)
{
    // A single 30-second budget covers the whole wait, not each ready-read. On timeout or error
    // the marker text fails the caller's QCOMPARE and shows the process error.
    QDeadlineTimer deadline(30'000);
    while (!process.canReadLine()) {
        if (deadline.hasExpired() || !process.waitForReadyRead(int(deadline.remainingTime())))
            return QStringLiteral("(nothing: %1)").arg(process.errorString());
    }
    // trimmed drops the newline, so replies compare equal to "ready" or "ok".
    return QString::fromUtf8(process.readLine()).trimmed();
}

class TestPersistence : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_path;
    // Each call opens a new service on the same file; the tests use it to check what survives a
    // reopen.
    std::unique_ptr<PersistenceService> open() { return PersistenceService::initialize(m_path); }

private Q_SLOTS:
    void init()
    {
        // For emptyStoreDefaults this gives cfgemptyStoreDefaults/Tembrix/Tembrix.conf under the
        // temporary directory. Those folders do not exist on first use, so initialize has to
        // create them.
        m_path = m_dir.filePath(
            QStringLiteral("cfg%1/Tembrix/Tembrix.conf").arg(QLatin1String(QTest::currentTestFunction())));
    }

    void emptyStoreDefaults()
    {
        auto p = open();
        // The fingerprint argument is what the store reports when none is saved; the other fields
        // come from built-in defaults.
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
        // The file must be 0600 and its folder 0700 at each checkpoint.
        const auto check = [&] {
            QCOMPARE(mode(m_path), 0600);
            QCOMPARE(mode(QFileInfo(m_path).absolutePath()), 0700);
        };
        check(); // right after creation, before anything was written
        p->saveSecurityContext({QStringLiteral("c"), QStringLiteral("k"), QStringLiteral("f")});
        // waitForWrites blocks until the writer has put the save on disk, so the mode check sees
        // the file after a real write.
        p->waitForWrites();
        check(); // the atomic save keeps them
        // A file that went away while the store was open comes back private too.
        QVERIFY(QFile::remove(m_path));
        p->saveSettings(settingsState(QStringLiteral("Desk"), 2000));
        p->waitForWrites();
        check();
        // The security context was saved before the removal, yet the reopened store still has it.
        // The write after the removal therefore wrote the whole state from memory, not only the
        // changed settings.
        QCOMPARE(open()->loadSecurityContext()->privateKey, QStringLiteral("k"));
    }

    void unusableFolderRaises()
    {
        // A plain file where the folder should be: creating it fails even for root.
        QFile blocker(m_dir.filePath(QStringLiteral("blocker")));
        // Opening for writing then closing leaves an empty regular file, which the store path
        // below then uses as a folder.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY_THROWS_EXCEPTION(
            TembrixError, PersistenceService::initialize(blocker.fileName() + QStringLiteral("/Tembrix/T.conf")));
    }

    void settingsRoundTrip()
    {
        auto p = open();
        p->saveSettings(SettingsState{QStringLiteral("Desk"), 2000, QStringLiteral("ab"), ThemeMode::system, true});
        // A separate instance reads from disk, so the result does not come from the saving
        // instance's memory.
        const SettingsState s = open()->loadSettings(QStringLiteral("ab"));
        QCOMPARE(s.alias, QStringLiteral("Desk"));
        QCOMPARE(s.port, 2000);
        QCOMPARE(s.https, true);
        // The fingerprint in the saved state is stored under keys::fingerprint even though
        // loadSettings is given its own.
        QCOMPARE(open()->value(keys::fingerprint).toString(), QStringLiteral("ab"));
    }

    void storedPortOutsideTheRange_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("port");
        // Ports 1 through 65535 are kept as stored. Anything else, including text, falls back to
        // the default 53317 rather than being narrowed to 16 bits.
        QTest::newRow("65535") << QVariant(65535) << 65535;
        QTest::newRow("1") << QVariant(1) << 1;
        QTest::newRow("0") << QVariant(0) << 53317;
        QTest::newRow("65536, which 16 bits would make 0") << QVariant(65536) << 53317;
        QTest::newRow("70000, which 16 bits would make 4464") << QVariant(70000) << 53317;
        QTest::newRow("negative") << QVariant(-80) << 53317;
        QTest::newRow("text") << QVariant(QStringLiteral("http")) << 53317;
    }

    void storedPortOutsideTheRange()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, port);
        // setValue stores the raw value with no range check. A second instance loads it, so the
        // fallback is decided when reading.
        open()->setValue(keys::port, stored);
        QCOMPARE(open()->loadSettings(QStringLiteral("fp")).port, port);
    }

    void securityContextJson()
    {
        auto p = open();
        // The certificate holds a real newline, which must come back escaped.
        p->saveSecurityContext({QStringLiteral("C\nD"), QStringLiteral("K"), QStringLiteral("F")});
        // The identity is stored as JSON text with keys in this order and the newline written as
        // the two characters backslash and n.
        QCOMPARE(p->value(keys::securityContext).toString(),
                 QStringLiteral(R"({"certificate":"C\nD","privateKey":"K","fingerprint":"F"})"));
        // A context without a fingerprint is rejected as a whole with DecodeError instead of being
        // filled in.
        p->setValue(keys::securityContext, QStringLiteral(R"({"certificate":"C","privateKey":"K"})"));
        QVERIFY_THROWS_EXCEPTION(DecodeError, p->loadSecurityContext());
    }

    void devicePreferences()
    {
        auto p = open();
        // The duplicate "b" checks that loading keeps the first occurrence and drops the later
        // one.
        p->setValue(keys::trustedDevices, QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b")});
        p->setValue(keys::pinnedDevices, QStringList{QStringLiteral("only")});
        p->setValue(keys::manualDevices,
                    QStringLiteral(R"([{"fingerprint":"x","ip":"10.0.0.1","port":1,"alias":"A"},)"
                                   R"({"fingerprint":"y","ip":"10.0.0.2","port":2,"alias":"B","https":true},)"
                                   R"({"fingerprint":"x","ip":"10.0.0.3","port":3,"alias":"C","https":null}])"));
        const auto prefs = open()->loadDevicePreferences();
        // The order is first occurrence: b, a.
        QCOMPARE(prefs.trustedFingerprints.toList(), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
        QCOMPARE(prefs.pinnedFingerprints.toList(), QStringList{QStringLiteral("only")});
        QCOMPARE(prefs.manualDevices.size(), 2);
        // A later duplicate replaces the earlier record and keeps its position.
        QCOMPARE(prefs.manualDevices.values()[0].ip, QStringLiteral("10.0.0.3"));
        // An explicit null for https reads as false, and an absent https (record y's predecessor
        // x) is not needed for the merge.
        QCOMPARE(prefs.manualDevices.values()[0].https, false);
        QCOMPARE(prefs.manualDevices.values()[1].https, true);

        // Saving the loaded state writes https explicitly for every record, false included.
        p->saveDevicePreferences(prefs);
        QCOMPARE(p->value(keys::manualDevices).toString(),
                 QStringLiteral(R"([{"fingerprint":"x","ip":"10.0.0.3","port":3,"alias":"C","https":false},)"
                                R"({"fingerprint":"y","ip":"10.0.0.2","port":2,"alias":"B","https":true}])"));
        QVERIFY(open()->loadDevicePreferences() == prefs);
        p->clearDevicePreferences();
        // After clearDevicePreferences, a fresh instance loads the same empty state as a new
        // store.
        QVERIFY(open()->loadDevicePreferences() == DevicePreferencesState{});
    }

    void manualDeviceRejects_data()
    {
        QTest::addColumn<QString>("stored");
        // Ports must be plain integer literals: 1.0 and 1e3 are rejected even though both hold
        // whole numbers.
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
        // One bad record rejects the whole device list with DecodeError; nothing is partly loaded.
        QVERIFY_THROWS_EXCEPTION(DecodeError, p->loadDevicePreferences());
    }

    void historyReadingRules()
    {
        auto p = open();
        // Unknown enum words, a fractional size, a null type, a numeric path and a missing type
        // are given to the history reader, which must accept them all.
        p->setValue(keys::transferHistory,
                    QStringLiteral(
                        R"([{"id":"1","direction":"sideways","timestamp":"2026-03-05T09:07:02.480125","peerAlias":"P",)"
                        R"("files":[{"fileName":"a","size":12.7,"fileType":null,"path":5},{"fileName":"b","size":3}],)"
                        R"("outcome":"exploded"}])"));
        // Unlike manual devices, history reading repairs fields instead of rejecting the entry, so
        // one entry comes back.
        const auto history = p->loadHistory();
        QCOMPARE(history.size(), size_t(1));
        const auto &e = history[0];
        // The unknown direction "sideways" reads as sent, and the unknown outcome "exploded" reads
        // as completed.
        QCOMPARE(e.direction, TransferDirection::sent);
        QCOMPARE(e.outcome, TransferOutcome::completed);
        // A size of 12.7 is cut to 12, and a null or missing fileType becomes
        // application/octet-stream.
        QCOMPARE(e.files[0].size, 12);
        QCOMPARE(e.files[0].fileType, QStringLiteral("application/octet-stream"));
        QVERIFY(!e.files[0].path);
        QCOMPARE(e.files[1].fileType, QStringLiteral("application/octet-stream"));
        // The timestamp keeps all six fraction digits (480125), while the QDateTime part holds
        // only milliseconds (480); the rest is kept beside it for writing back.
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
        // With microseconds 0 the time is written with three fraction digits (.480). Unset
        // optional fields such as peerIp, peerFingerprint and error are left out, the ö is written
        // as UTF-8, and the quotes are escaped.
        QCOMPARE(p->value(keys::transferHistory).toString(), expected);
        QVERIFY(open()->loadHistory() == std::vector<TransferHistoryEntry>{e});

        e.peerIp = QStringLiteral("10.0.0.9");
        e.peerFingerprint = QStringLiteral("ff");
        e.error = QStringLiteral("boom");
        // With microseconds 7 and the optional fields set, the round trip must still give an equal
        // entry.
        e.timestamp.microseconds = 7;
        p->saveHistory({e});
        QVERIFY(open()->loadHistory() == std::vector<TransferHistoryEntry>{e});
    }

    void setAsideKeepsText()
    {
        auto p = open();
        p->setValue(keys::transferHistory, QStringLiteral("not json"));
        // The text is moved to a new key with a suffix and the new key's name is returned. A
        // second set-aside finds that name taken and appends _2.
        QCOMPARE(p->setAsideUndecodable(keys::transferHistory), QStringLiteral("tb_transfer_history_undecodable"));
        p->setValue(keys::transferHistory, QStringLiteral("again"));
        QCOMPARE(p->setAsideUndecodable(keys::transferHistory), QStringLiteral("tb_transfer_history_undecodable_2"));
        auto reopened = open();
        // After reopening, the original key is gone and both set-aside copies hold their text
        // unchanged.
        QVERIFY(!reopened->contains(keys::transferHistory));
        QCOMPARE(reopened->value(QStringLiteral("tb_transfer_history_undecodable")).toString(),
                 QStringLiteral("not json"));
        QCOMPARE(reopened->value(QStringLiteral("tb_transfer_history_undecodable_2")).toString(),
                 QStringLiteral("again"));
    }

    // The writer goes through QSettings: the file holds, byte for byte, what a QSettings object
    // given the same values writes.
    void storedBytesAreWhatQSettingsWrites()
    {
        auto p = open();
        // A plain QSettings INI file is given, step by step, the same values the store should
        // hold.
        QSettings reference(m_dir.filePath(QStringLiteral("reference.conf")), QSettings::IniFormat);
        DevicePreferencesState prefs;
        prefs.trustedFingerprints = OrderedStringSet(QStringList{QStringLiteral("b"), QStringLiteral("a")});
        prefs.pinnedFingerprints = OrderedStringSet(QStringList{QStringLiteral("only")});
        prefs.manualDevices.insert({QStringLiteral("x"), QStringLiteral("10.0.0.1"), 1, QStringLiteral("A"), true});
        struct Step
        {
            const char *name;
            std::function<void()> viaStore;
            std::function<void()> viaQSettings;
        };
        // The steps build on one another: each reference action mirrors the store's cumulative
        // state after that step, so the order of this list matters.
        const std::vector<Step> steps = {
            {"settings", [&] { p->saveSettings(settingsState(QString::fromUtf8("Desk, \"Ä\"; =x"), 2000, true)); },
             [&] {
                 reference.setValue(keys::alias, QString::fromUtf8("Desk, \"Ä\"; =x"));
                 reference.setValue(keys::port, 2000);
                 reference.setValue(keys::fingerprint, QStringLiteral("fp"));
                 reference.setValue(keys::https, true);
                 // saveSettings also writes the web port, with this value, alongside the four
                 // settings fields.
                 reference.setValue(keys::webPort, 53320);
             }},
            {"identity",
             [&] {
                 p->saveSecurityContext({QStringLiteral("C\nD"), QStringLiteral("K"), QStringLiteral("F")});
             },
             [&] { reference.setValue(keys::securityContext, p->value(keys::securityContext)); }},
            {"device preferences", [&] { p->saveDevicePreferences(prefs); },
             [&] {
                 reference.setValue(keys::trustedDevices, QStringList{QStringLiteral("b"), QStringLiteral("a")});
                 reference.setValue(keys::pinnedDevices, QStringList{QStringLiteral("only")});
                 reference.setValue(keys::manualDevices, p->value(keys::manualDevices));
             }},
            {"history",
             [&] {
                 p->saveHistory({historyEntry(QStringLiteral("1")), historyEntry(QStringLiteral("2"))});
             },
             [&] { reference.setValue(keys::transferHistory, p->value(keys::transferHistory)); }},
            {"cleared device preferences", [&] { p->clearDevicePreferences(); },
             [&] {
                 reference.remove(keys::trustedDevices);
                 reference.remove(keys::pinnedDevices);
                 reference.remove(keys::manualDevices);
             }},
            {"history set aside", [&] { p->setAsideUndecodable(keys::transferHistory); },
             [&] {
                 // The first set-aside of a key takes the plain _undecodable suffix, as
                 // setAsideKeepsText shows.
                 reference.setValue(keys::transferHistory + QStringLiteral("_undecodable"),
                                    reference.value(keys::transferHistory));
                 reference.remove(keys::transferHistory);
             }},
            {"reset", [&] { p->clearAll(); },
             [&] {
                 // clearAll removes these keys only. The set-aside history key is left in place,
                 // which the check after the loop confirms; the device keys were already removed
                 // by an earlier step.
                 for (const QString &key :
                      {keys::alias, keys::port, keys::fingerprint, keys::https, keys::webPort, keys::securityContext})
                     reference.remove(key);
             }},
        };
        // For each step, both sides are written, the reference is synced and checked, and the
        // store is flushed, then the whole files are compared. On a mismatch both texts are
        // printed.
        for (const Step &step : steps) {
            step.viaStore();
            step.viaQSettings();
            reference.sync();
            QCOMPARE(reference.status(), QSettings::NoError);
            test::awaitTask(p->flush());
            QVERIFY2(bytes(m_path) == bytes(reference.fileName()),
                     qPrintable(QStringLiteral("after %1:\n%2\n---\n%3")
                                    .arg(QLatin1String(step.name), onDisk(m_path), onDisk(reference.fileName()))));
        }
        QVERIFY(bytes(m_path).contains("tb_transfer_history_undecodable="));
    }

    // Reads are answered from memory: nothing a save changed waits for the writer, which here
    // has not written any of it.
    void readsDoNotWaitForTheWriter()
    {
        auto p = open();
        // With writes held, saves change only memory and the writer takes nothing.
        p->holdWritesForTesting(true);
        p->saveSettings(settingsState(QStringLiteral("Held"), 2100, true));
        p->saveHistory({historyEntry(QStringLiteral("h"))});
        p->saveSecurityContext({QStringLiteral("c"), QStringLiteral("k"), QStringLiteral("f")});
        const SettingsState s = p->loadSettings(QStringLiteral("fp"));
        QCOMPARE(s.alias, QStringLiteral("Held"));
        QCOMPARE(s.port, 2100);
        QVERIFY(p->hasSavedAlias());
        QCOMPARE(p->loadHistory(), std::vector<TransferHistoryEntry>{historyEntry(QStringLiteral("h"))});
        QCOMPARE(p->loadSecurityContext()->privateKey, QStringLiteral("k"));
        // fileWritesForTesting counts completed file writes, and none has happened while held.
        QCOMPARE(p->fileWritesForTesting(), 0);
        QVERIFY(!onDisk(m_path).contains(QLatin1String("Held")));
        p->holdWritesForTesting(false);
        test::awaitTask(p->flush());
        // Releasing the hold and flushing puts the held saves on disk.
        QVERIFY(onDisk(m_path).contains(QLatin1String("tb_alias=Held")));
    }

    void savesInARowEndWithTheNewest_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("writer held until the last save") << true;
        QTest::newRow("writer racing the saves") << false;
    }
    void savesInARowEndWithTheNewest()
    {
        QFETCH(bool, held);
        auto p = open();
        p->holdWritesForTesting(held);
        // There are 200 rounds of two saves each, 400 saves in all.
        constexpr int saves = 200;
        std::vector<TransferHistoryEntry> history;
        for (int i = 1; i <= saves; ++i) {
            // The newest entry is inserted first, so the final list runs from id 200 down to 1.
            history.insert(history.begin(), historyEntry(QString::number(i)));
            p->saveHistory(history);
            p->saveSettings(settingsState(QStringLiteral("Desk %1").arg(i), 1024 + i));
        }
        p->holdWritesForTesting(false);
        QVERIFY(!flushError(*p));
        const QString text = onDisk(m_path);
        QVERIFY(text.contains(QStringLiteral("tb_alias=Desk %1\n").arg(saves)));
        QVERIFY(text.contains(QStringLiteral("tb_port=%1\n").arg(1024 + saves)));
        QCOMPARE(open()->loadHistory(), history);
        const int writes = p->fileWritesForTesting();
        QVERIFY(writes >= 1);
        // When held, all 400 saves collapse into one write of the newest state. When racing, the
        // count varies but cannot exceed one write per save.
        if (held)
            QCOMPARE(writes, 1);
        QVERIFY2(writes <= 2 * saves, qPrintable(QString::number(writes)));
    }

    // Nothing saved is lost at exit, even what the writer had not taken yet.
    void destroyedStoreHasWrittenEverything()
    {
        {
            auto p = open();
            p->holdWritesForTesting(true);
            p->saveSettings(settingsState(QStringLiteral("Last words"), 4000));
            p->saveHistory({historyEntry(QStringLiteral("last"))});
            // Nothing is on disk yet, because the writer is held.
            QVERIFY(!onDisk(m_path).contains(QLatin1String("Last words")));
        }
        // The store was destroyed at the closing brace; its destruction wrote the held saves even
        // though the hold was never released.
        QVERIFY(onDisk(m_path).contains(QLatin1String("tb_alias=Last words")));
        auto reopened = open();
        // An empty fingerprint argument is enough here, since only the stored port is checked.
        QCOMPARE(reopened->loadSettings(QString()).port, 4000);
        QCOMPARE(reopened->loadHistory(), std::vector<TransferHistoryEntry>{historyEntry(QStringLiteral("last"))});
    }

    // The window and a command-line copy have the same store open and change it in turns: each
    // keeps what the other added, and what either removed stays removed.
    void twoProcessesKeepEachOthersChanges_data()
    {
        QTest::addColumn<bool>("otherProcessFirst");
        QTest::newRow("this process changes first") << false;
        QTest::newRow("the other process changes first") << true;
    }
    void twoProcessesKeepEachOthersChanges()
    {
        QFETCH(bool, otherProcessFirst);
        {
            // The seed store writes the starting state and is destroyed before either user opens
            // the file, so both start from the same contents.
            StoreUser seed(m_path);
            for (const char *command : {"history old-1 1", "history old-2 2", "trust fp-old 1", "trust fp-keep 1",
                                        "pin pin-old 1", "manual m-old 10.0.0.6"})
                seed.run(QLatin1String(command));
        }

        // This user lives on the heap so it can be destroyed on purpose before the final reopen.
        auto here = std::make_unique<StoreUser>(m_path);
        QProcess other;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(storeUserVariable), m_path);
        other.setProcessEnvironment(env);
        // The child's stderr goes to this process's stderr, so its stdout carries only the
        // protocol lines read by nextLine.
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // This launches the same binary with no arguments; the environment variable sends it into
        // runStoreUser.
        other.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY2(other.waitForStarted(30'000), qPrintable(other.errorString()));
        // Commands are sent only after "ready", once the child's store has loaded the seeded
        // state.
        QCOMPARE(nextLine(other), QStringLiteral("ready"));

        // Two users, A and B, each with its own view from the same start.
        const std::vector<std::pair<char, const char *>> steps = {
            {'A', "history a-1 10"}, {'A', "trust fp-a 1"},        {'B', "clear"},
            {'B', "history b-1 11"}, {'B', "trust fp-old 0"},      {'B', "trust fp-b 1"},
            {'B', "pin pin-old 0"},  {'B', "manual m-b 10.0.0.7"}, {'A', "history a-2 12"},
            {'A', "pin pin-a 1"},    {'A', "manual m-a 10.0.0.8"}, {'A', "trust fp-keep 0"},
        };
        // The child plays user A when otherProcessFirst is set, and B otherwise; this process
        // plays the other user.
        const char otherUser = otherProcessFirst ? 'A' : 'B';
        for (const auto &[user, command] : steps) {
            if (user == otherUser) {
                other.write(QByteArray(command) + '\n');
                // Each command waits for "ok" before the next step, so the two processes strictly
                // take turns and each write is on disk before the other acts.
                QCOMPARE(nextLine(other), QStringLiteral("ok"));
            } else {
                here->run(QLatin1String(command));
            }
        }
        // Closing the channel gives the child end of input, and its loop then exits with 0.
        other.closeWriteChannel();
        QVERIFY(other.waitForFinished(30'000));
        QCOMPARE(other.exitCode(), 0);
        // Destroying this user's store finishes its writes before the file is reopened.
        here.reset();

        auto reopened = open();
        QStringList ids;
        for (const auto &e : reopened->loadHistory())
            ids.append(e.id);
        // B's clear removed the entries B knew, not the one A had added meanwhile.
        QCOMPARE(ids, (QStringList{QStringLiteral("a-2"), QStringLiteral("b-1"), QStringLiteral("a-1")}));
        const DevicePreferencesState prefs = reopened->loadDevicePreferences();
        // fp-old was untrusted by B and fp-keep by A, so only the two newly trusted fingerprints
        // remain, A's first.
        QCOMPARE(prefs.trustedFingerprints.toList(), (QStringList{QStringLiteral("fp-a"), QStringLiteral("fp-b")}));
        QCOMPARE(prefs.pinnedFingerprints.toList(), QStringList{QStringLiteral("pin-a")});
        QStringList manual;
        for (const auto &r : prefs.manualDevices.values())
            manual.append(r.fingerprint);
        // m-old from the seed survives both users, followed by B's and A's additions in the order
        // they were made.
        QCOMPARE(manual, (QStringList{QStringLiteral("m-old"), QStringLiteral("m-b"), QStringLiteral("m-a")}));
        // Files rewritten by two processes must keep the private modes.
        QCOMPARE(mode(m_path), 0600);
        QCOMPARE(mode(QFileInfo(m_path).absolutePath()), 0700);
    }

    void writeFailureIsReportedUntilAWriteSucceeds_data()
    {
        QTest::addColumn<bool>("readOnlyFolder");
        QTest::newRow("file replaced by a folder") << false;
        QTest::newRow("read-only folder") << true;
    }
    void writeFailureIsReportedUntilAWriteSucceeds()
    {
        QFETCH(bool, readOnlyFolder);
        // root can write into a folder without write permission, so that row cannot fail for root.
        if (readOnlyFolder && ::geteuid() == 0)
            QSKIP("root writes into read-only folders");
        const QString folder = QFileInfo(m_path).absolutePath();
        auto p = open();
        p->saveSettings(settingsState(QStringLiteral("Desk"), 2000));
        // The first write succeeds, so each failure below begins a streak after a success.
        p->waitForWrites();
        QSignalSpy failures(p.get(), &PersistenceService::writeFailed);
        test::LogCapture log;
        // The failure must be logged once per streak with this exact text.
        const QString logged = QStringLiteral("[Init] Could not write the preference file %1").arg(m_path);

        // Two rounds show that once a streak has ended, a new failure is signalled and logged
        // again.
        for (int streak = 1; streak <= 2; ++streak) {
            if (readOnlyFolder) {
                // The owner keeps read and search but loses write, so the file cannot be replaced.
                QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
            } else {
                QVERIFY(QFile::remove(m_path));
                // A folder now takes the file's place, so writing the file fails.
                QVERIFY(QDir().mkpath(m_path));
            }
            const int port = 3000 + streak;
            // The save only changes memory; the failure shows up at the flush.
            p->saveSettings(settingsState(QStringLiteral("Desk"), port)); // does not raise
            const std::optional<QString> error = flushError(*p);
            QVERIFY(error);
            QVERIFY2(error->startsWith(QStringLiteral("Could not write the preference file %1: ").arg(m_path)),
                     qPrintable(*error));
            // writeError holds the same text the flush raised.
            QVERIFY(p->writeError() == error);
            QCOMPARE(failures.size(), streak);
            QCOMPARE(failures.last().at(0).toString(), *error);
            QCOMPARE(log.lines().count(logged), streak);
            const qsizetype at = log.lines().lastIndexOf(logged);
            QVERIFY(at + 1 < log.lines().size());
            // The log line after the failure message must carry more than the bare "[Init] "
            // prefix.
            QVERIFY(log.lines().at(at + 1).size() > QStringLiteral("[Init] ").size());
            // Still failing: raised again, but neither logged nor signalled again.
            p->setValue(keys::alias, QStringLiteral("Still here"));
            QVERIFY_THROWS_EXCEPTION(TembrixError, p->waitForWrites());
            QCOMPARE(failures.size(), streak);
            QCOMPARE(log.lines().count(logged), streak);
            // The failed write did not roll memory back to what is on disk.
            QCOMPARE(p->loadSettings(QString()).port, port); // memory keeps what was saved

            if (readOnlyFolder)
                QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            else
                QVERIFY(QDir(m_path).removeRecursively());
            // No new save: flushing writes the failed snapshot once more, and that ends the streak.
            const std::optional<QString> after = flushError(*p);
            // The recovery flush must raise nothing.
            QVERIFY2(!after, qPrintable(after.value_or(QString())));
            QVERIFY(!p->writeError());
            // Both the failed save's port and the later setValue reach the file in the one
            // recovery write.
            QVERIFY(onDisk(m_path).contains(QStringLiteral("tb_port=%1\n").arg(port)));
            QVERIFY(onDisk(m_path).contains(QLatin1String("tb_alias=Still here\n")));
            // A file recreated after the failure is still private.
            QCOMPARE(mode(m_path), 0600);
        }
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The child process takes this branch and never runs the tests.
    if (qEnvironmentVariableIsSet(storeUserVariable))
        return runStoreUser(qEnvironmentVariable(storeUserVariable));
    TestPersistence test;
    // This lets QTest find test data relative to this source file.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_persistence.moc"
