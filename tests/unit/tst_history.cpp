/*
 * Tests the transfer history of a service container built over a temporary config file: adding
 * entries, recording sends and receives, clearing the list, and how the list is saved under
 * keys::transferHistory. init() gives each test function its own file path, so no test sees a
 * store left by another. Calling container() a second time within one test reopens the same file,
 * which shows what a fresh start would read. stored() parses the saved string so the tests can
 * check the JSON alongside the in-memory state. Further cases cover a store that cannot be
 * written, very large peer-supplied text, and saved text that cannot be decoded.
 */
#include "app/app_services.h"
#include "base/logging.h"
#include "store/history_service.h"
#include "store/persistence_service.h"
#include "store/security_service.h"
#include "test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tembrix;

namespace {

// Builds a minimal entry with the given id, a fixed alias and the current time; every other field
// keeps its default, which is enough for tests that only count or order entries.
TransferHistoryEntry entry(const QString &id)
{
    TransferHistoryEntry e;
    e.id = id;
    e.peerAlias = QStringLiteral("Peer");
    e.timestamp = LocalTimestamp::now();
    return e;
}

// Builds a FileDto whose last field is std::nullopt, for the received-file maps used below.
FileDto file(const QString &id, const QString &name, qint64 size, const QString &type)
{
    return FileDto{id, name, size, type, std::nullopt};
}

} // namespace

class TestHistory : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Config path for the current test, set again by init() before each test function.
    QString m_file;
    // Counter that gives each test its own subfolder (h1, h2, …) inside m_dir, so a test never
    // opens an earlier test's store.
    int m_n = 0;

    // Each call makes a new container over m_file; a second call in the same test reads back what
    // the first one saved.
    std::unique_ptr<AppServices> container() { return test::makeContainer(m_file); }

    // Reads the saved history string back out of the store and parses it, so assertions check what
    // was written rather than the in-memory list.
    json::Json stored(AppServices &c) { return json::parse(c.persistence().value(keys::transferHistory).toString()); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // The folder h<n> belongs to this test alone, which lets storeFailureKeepsTheChange delete
        // it and put a plain file in its place.
        m_file = m_dir.filePath(QStringLiteral("h%1/t.conf").arg(++m_n));
    }

    // Removes the log sink set by undecodableHistoryIsSetAside, whose lambda captures a list that
    // is local to that test.
    void cleanup() { logging::setSink({}); }

    void keepsNewestHundred()
    {
        auto c = container();
        auto &history = c->history();
        QVERIFY(history.state().empty());
        QSignalSpy spy(&history, &HistoryService::stateChanged);
        // Adds 101 entries, one more than the list keeps, so exactly one entry (e1, the oldest)
        // has to be dropped.
        for (int i = 1; i <= 101; ++i)
            history.addEntry(entry(QStringLiteral("e%1").arg(i)));

        // Each addEntry emits stateChanged once, including the 101st one that pushes out an entry.
        QCOMPARE(spy.count(), 101);
        QCOMPARE(history.state().size(), size_t(100));
        // The list is newest first: e101 was added last and sits at the front, and e2 is now the
        // oldest entry kept.
        QCOMPARE(history.state().front().id, QStringLiteral("e101"));
        QCOMPARE(history.state().back().id, QStringLiteral("e2"));
        const json::Json saved = stored(*c);
        QCOMPARE(saved.size(), size_t(100));
        QCOMPARE(saved.front()["id"].get<std::string>(), std::string("e101"));

        // What was stored is what a fresh start reads.
        QVERIFY(container()->history().state() == history.state());
    }

    void sameIdIsNotMerged()
    {
        auto c = container();
        auto &history = c->history();
        history.addEntry(entry(QStringLiteral("x")));
        history.addEntry(entry(QStringLiteral("x")));
        // Entries that share an id are both kept; the test expects no merging by id.
        QCOMPARE(history.state().size(), size_t(2));
    }

    // Only completed, cancelled and failed sends produce an entry. The error is kept only for
    // failed sends: the row completed-with-error stores none. The preparing and uploading rows
    // expect the history to stay empty even when an error is given.
    void recordSend_data()
    {
        QTest::addColumn<SendSessionStatus>("status");
        QTest::addColumn<QString>("error");       // given to recordSend; empty: none
        QTest::addColumn<QString>("outcomeName"); // empty: nothing recorded
        QTest::addColumn<QString>("storedError");
        const QString failure = QStringLiteral("Upload failed (500): disk");
        QTest::newRow("completed") << SendSessionStatus::completed << QString() << QStringLiteral("completed")
                                   << QString();
        QTest::newRow("cancelled") << SendSessionStatus::cancelled << QString() << QStringLiteral("cancelled")
                                   << QString();
        QTest::newRow("failed") << SendSessionStatus::failed << failure << QStringLiteral("failed") << failure;
        QTest::newRow("an error only counts for a failed send")
            << SendSessionStatus::completed << failure << QStringLiteral("completed") << QString();
        QTest::newRow("preparing records nothing") << SendSessionStatus::preparing << failure << QString() << QString();
        QTest::newRow("uploading records nothing")
            << SendSessionStatus::uploading << QString() << QString() << QString();
    }

    void recordSend()
    {
        QFETCH(SendSessionStatus, status);
        QFETCH(QString, error);
        QFETCH(QString, outcomeName);
        QFETCH(QString, storedError);
        auto c = container();
        auto &history = c->history();
        Device target;
        target.fingerprint = QStringLiteral("fp-b");
        target.alias = QStringLiteral("Laptop");
        target.ip = QStringLiteral("192.168.1.7");
        target.port = 53317;
        // The picture is one of the two files sent; the second is a text item. The expectations
        // below show the text recorded as message.txt, type text/plain, size 5 (the UTF-8 length
        // of "hello") and no path.
        CrossFile picture{QStringLiteral("id-1"),      QStringLiteral("b.png"),      2500,
                          QStringLiteral("image/png"), QStringLiteral("/tmp/b.png"), std::nullopt};
        const std::vector<CrossFile> files{picture, CrossFile::text(QStringLiteral("id-2"), QStringLiteral("hello"))};
        // An empty error column turns into std::nullopt, so the no-error rows call recordSend
        // without an error.
        history.recordSend(target, files, status, error.isEmpty() ? std::nullopt : std::optional(error));
        if (outcomeName.isEmpty()) {
            QVERIFY(history.state().empty());
            return;
        }

        QCOMPARE(history.state().size(), size_t(1));
        const TransferHistoryEntry &e = history.state().front();
        // Send entries get a generated lowercase version-4 UUID as their id, unlike received
        // entries, which take the session id.
        static const QRegularExpression uuid(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QVERIFY2(uuid.match(e.id).hasMatch(), qPrintable(e.id));
        QCOMPARE(e.direction, TransferDirection::sent);
        QCOMPARE(e.peerAlias, QStringLiteral("Laptop"));
        QCOMPARE(e.peerIp, std::optional(QStringLiteral("192.168.1.7")));
        QCOMPARE(e.peerFingerprint, std::optional(QStringLiteral("fp-b")));
        const std::vector<TransferHistoryFile> expected{
            {QStringLiteral("b.png"), 2500, QStringLiteral("image/png"), QStringLiteral("/tmp/b.png")},
            {QStringLiteral("message.txt"), 5, QStringLiteral("text/plain"), std::nullopt},
        };
        QVERIFY(e.files == expected);
        // The outcome is compared in the saved JSON by its text name, so how the enum is written
        // to JSON is part of the test.
        QCOMPARE(json::text(stored(*c).front()["outcome"].get<std::string>()), outcomeName);
        QCOMPARE(e.error.value_or(QString()), storedError);
        // When there is no error, the "error" key is left out of the saved entry altogether.
        QCOMPARE(stored(*c).front().contains("error"), !storedError.isEmpty());
        // The timestamp must be within one minute of the current local time.
        QVERIFY(qAbs(e.timestamp.dateTime.msecsTo(QDateTime::currentDateTime())) < 60'000);
        // 2500 bytes of picture plus 5 bytes of text make 2505.
        QCOMPARE(totalBytes(e), qint64(2505));

        // Recording the same send again adds a second entry with a different generated id.
        history.recordSend(target, files, status);
        QVERIFY(history.state()[0].id != history.state()[1].id);
    }

    void recordReceive_data()
    {
        QTest::addColumn<TransferOutcome>("outcome");
        // Files listed here get the path /dl/<id>; the other offered files are recorded without a
        // path, whatever the outcome.
        QTest::addColumn<QStringList>("saved"); // file ids that were saved
        QTest::newRow("declined lists offered files without paths") << TransferOutcome::declined << QStringList{};
        QTest::newRow("cancelled part-way") << TransferOutcome::cancelled << QStringList{QStringLiteral("f2")};
        QTest::newRow("completed") << TransferOutcome::completed
                                   << QStringList{QStringLiteral("f2"), QStringLiteral("f1")};
    }

    void recordReceive()
    {
        QFETCH(TransferOutcome, outcome);
        QFETCH(QStringList, saved);
        auto c = container();
        auto &history = c->history();
        RegisterDto sender;
        sender.alias = QStringLiteral("Phone");
        sender.fingerprint = QStringLiteral("fp-phone");
        sender.version = QStringLiteral("2.1");
        sender.port = 53317;
        FileDtoMap files;
        // f2 is inserted before f1, and the assertions expect e.files in that same order, not
        // sorted by id.
        files.insert(QStringLiteral("f2"),
                     file(QStringLiteral("f2"), QStringLiteral("second.jpg"), 1000, QStringLiteral("image/jpeg")));
        files.insert(QStringLiteral("f1"),
                     file(QStringLiteral("f1"), QStringLiteral("first.pdf"), 2500, QStringLiteral("pdf")));
        QHash<QString, QString> paths;
        for (const QString &id : saved)
            paths.insert(id, QStringLiteral("/dl/") + id);

        // The arguments are the outcome, the session id, the sender's registration, the offered
        // files, the sender's IP and the saved paths by file id.
        history.recordReceive(outcome, QStringLiteral("session-1"), sender, files, QStringLiteral("10.0.0.5"), paths);

        const TransferHistoryEntry &e = history.state().front();
        // A received entry takes the session id as its id.
        QCOMPARE(e.id, QStringLiteral("session-1"));
        QCOMPARE(e.direction, TransferDirection::received);
        QCOMPARE(e.peerAlias, QStringLiteral("Phone"));
        QCOMPARE(e.peerFingerprint, std::optional(QStringLiteral("fp-phone")));
        QCOMPARE(e.peerIp, std::optional(QStringLiteral("10.0.0.5")));
        QCOMPARE(e.outcome, outcome);
        QVERIFY(!e.error);
        QCOMPARE(e.files.size(), size_t(2));
        QCOMPARE(e.files[0].fileName, QStringLiteral("second.jpg"));
        QCOMPARE(e.files[0].fileType, QStringLiteral("image/jpeg"));
        QCOMPARE(e.files[1].fileName, QStringLiteral("first.pdf"));
        QCOMPARE(e.files[1].size, qint64(2500));
        QCOMPARE(e.files[1].fileType, QStringLiteral("pdf"));
        // Checks each file's path against the saved column: f2 is at index 0 and f1 at index 1.
        for (const auto &[id, index] : {std::pair{QStringLiteral("f2"), 0}, std::pair{QStringLiteral("f1"), 1}}) {
            const auto &path = e.files[size_t(index)].path;
            QCOMPARE(path.has_value(), saved.contains(id));
            if (path)
                QCOMPARE(*path, QStringLiteral("/dl/") + id);
        }
        // 1000 + 2500 = 3500; offered files count toward the total even when they were not saved,
        // as in the declined row.
        QCOMPARE(totalBytes(e), qint64(3500));
    }

    void receiveWithoutSenderAddress()
    {
        auto c = container();
        auto &history = c->history();
        RegisterDto sender;
        sender.alias = QStringLiteral("P");
        sender.fingerprint = QStringLiteral("f");
        // Passes no IP and an empty file map: the entry has no peerIp, the total is 0 bytes and
        // the "peerIp" key is left out of the saved JSON.
        history.recordReceive(TransferOutcome::completed, QStringLiteral("s"), sender, {}, std::nullopt);
        QVERIFY(!history.state().front().peerIp);
        QCOMPARE(totalBytes(history.state().front()), qint64(0));
        QVERIFY(!stored(*c).front().contains("peerIp"));
    }

    void clearHistoryStoresEmptyArray()
    {
        auto c = container();
        auto &history = c->history();
        history.addEntry(entry(QStringLiteral("a")));
        QSignalSpy spy(&history, &HistoryService::stateChanged);
        history.clearHistory();
        // Clearing emits stateChanged once and saves the literal text "[]" rather than removing
        // the key.
        QCOMPARE(spy.count(), 1);
        QVERIFY(history.state().empty());
        QCOMPARE(c->persistence().value(keys::transferHistory).toString(), QStringLiteral("[]"));
    }

    // The store writes in the background: a change it cannot write still replaces the list, and
    // the failure comes out of the store's flush, not out of the change.
    void storeFailureKeepsTheChange()
    {
        auto c = container();
        auto &history = c->history();
        auto &store = c->persistence();
        // Waits for the writes started by creating the container, then replaces the config folder
        // with a plain file of the same name so that later writes to m_file cannot succeed.
        store.waitForWrites();
        const QString folder = QFileInfo(m_file).absolutePath();
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        history.addEntry(entry(QStringLiteral("a")));
        QCOMPARE(history.state().size(), size_t(1));
        // The change made above is already in the list; the failure shows up only when flush() is
        // awaited, as a TembrixError.
        QVERIFY_THROWS_EXCEPTION(TembrixError, test::awaitTask(store.flush()));
    }

    // Declined proposals are remembered with what the peer sent: whatever that was, the store
    // (which also holds the private key and is read whole at start) stays small, and every entry
    // still tells who, how many files and how much.
    void hostileProposalsKeepTheStoreSmall_data()
    {
        QTest::addColumn<QString>("unit"); // what the peer's texts are made of
        QTest::newRow("letters") << QStringLiteral("a");
        QTest::newRow("quotes and backslashes") << QStringLiteral("\"\\");
        QTest::newRow("control characters") << QStringLiteral("\x01\x1b");
        // One code point outside the Basic Multilingual Plane: two UTF-16 units and four UTF-8
        // bytes, so a cut through the middle of a character would be caught.
        QTest::newRow("four UTF-8 bytes each") << QString::fromUcs4(U"\U0001F600");
    }

    void hostileProposalsKeepTheStoreSmall()
    {
        QFETCH(QString, unit);
        // 100 declined proposals of 10,000 files each; the saved file must stay below 2,000,000
        // bytes.
        constexpr int proposals = 100;
        constexpr int fileCountEach = 10'000;
        constexpr qint64 storeLimit = 2'000'000;
        RegisterDto sender;
        // The alias is about a million UTF-16 units whatever the unit is: for example 1,000,000
        // repeats of "a", or 500,000 repeats of a two-unit unit.
        sender.alias = unit.repeated(1'000'000 / unit.size());
        sender.fingerprint = unit.repeated(5'000);
        const QString type = unit.repeated(300);
        FileDtoMap files;
        qint64 bytes = 0;
        for (int i = 0; i < fileCountEach; ++i) {
            const QString id = QString::number(i);
            // Each name is the id followed by 300 units, and every type is 300 units. bytes adds
            // up 1000 + i for i from 0 to 9999, which is 10,000,000 + 49,995,000 = 59,995,000.
            files.insert(id, file(id, id + unit.repeated(300), 1000 + i, type));
            bytes += 1000 + i;
        }
        // The ids run from "0" to "9999", and begin() gives the file with id "0". The first saved
        // name of each entry must be a prefix of this file's name.
        const QString longestName = files.begin()->second.fileName;

        {
            auto c = container();
            auto &history = c->history();
            auto &store = c->persistence();
            // History keeps at most 100 entries, so the store is largest once all are in: one
            // write at the end shows it (a write after each would only make the test slow).
            for (int n = 0; n < proposals; ++n)
                history.recordReceive(TransferOutcome::declined, QStringLiteral("session-%1").arg(n), sender, files,
                                      unit.repeated(1'000));
            // Awaits the flush so the file size below is the size after all 100 records.
            test::awaitTask(store.flush());
            const qint64 size = QFileInfo(m_file).size();
            QVERIFY2(size < storeLimit, qPrintable(QStringLiteral("%1 bytes after %2").arg(size).arg(proposals)));
        }

        // What the next start reads shows each proposal sensibly.
        const auto entries = container()->history().state();
        QCOMPARE(entries.size(), size_t(proposals));
        // Newest first: the last proposal, session-99, is at the front.
        QCOMPARE(entries.front().id, QStringLiteral("session-%1").arg(proposals - 1));
        for (const auto &e : entries) {
            QCOMPARE(e.outcome, TransferOutcome::declined);
            // The saved alias is cut to 255 or 256 UTF-16 units. It must be a prefix of the alias
            // that was sent and must not end in half a surrogate pair.
            QVERIFY(e.peerAlias.size() >= 255 && e.peerAlias.size() <= 256);
            QVERIFY(sender.alias.startsWith(e.peerAlias));
            QVERIFY(e.peerAlias.isValidUtf16());
            QVERIFY(!e.files.empty());
            const QString &name = e.files.front().fileName;
            // File names are cut to 254 or 255 units under the same rules as the alias.
            QVERIFY(name.size() >= 254 && name.size() <= 255);
            QVERIFY(longestName.startsWith(name));
            QVERIFY(name.isValidUtf16());
            // fileCount and totalBytes still report all 10,000 files and 59,995,000 bytes,
            // although the entry's file list is only required to be non-empty.
            QCOMPARE(fileCount(e), qint64(fileCountEach));
            QCOMPARE(totalBytes(e), bytes);
        }
    }

    void undecodableHistoryIsSetAside_data()
    {
        QTest::addColumn<QString>("text");
        // Each row fails a different stage of decoding: the JSON syntax, the top level not being
        // an array, an element not being an object, a required field missing, and a timestamp that
        // cannot be read.
        QTest::newRow("not JSON") << QStringLiteral("[{");
        QTest::newRow("not an array") << QStringLiteral("{}");
        QTest::newRow("element not an object") << QStringLiteral(R"(["x"])");
        QTest::newRow("id missing") << QStringLiteral(
            R"([{"direction":"sent","timestamp":"2026-03-05T09:07:02.480","peerAlias":"A","files":[],"outcome":"completed"}])");
        QTest::newRow("bad timestamp") << QStringLiteral(
            R"([{"id":"1","direction":"sent","timestamp":"yesterday","peerAlias":"A","files":[],"outcome":"completed"}])");
    }

    void undecodableHistoryIsSetAside()
    {
        QFETCH(QString, text);
        // Writes the bad text through a PersistenceService of its own, before any container opens
        // the file.
        PersistenceService::initialize(m_file)->setValue(keys::transferHistory, text);
        QStringList lines;
        logging::setSink([&](const QString &line) { lines.append(line); });

        auto c = container();
        auto &history = c->history();
        QVERIFY(history.state().empty());
        auto &p = c->persistence();
        // On load, the bad value is moved: the original key is removed and the text is kept
        // unchanged under the same key with the suffix _undecodable. One log line tagged [Init]
        // names that key.
        QVERIFY(!p.contains(keys::transferHistory));
        QCOMPARE(p.value(keys::transferHistory + QStringLiteral("_undecodable")).toString(), text);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QStringLiteral("[Init] ")), qPrintable(lines.first()));
        QVERIFY(lines.first().contains(keys::transferHistory + QStringLiteral("_undecodable")));

        // After this recovery, adding an entry saves a fresh list, and a new container reads back
        // just that one entry.
        history.addEntry(entry(QStringLiteral("after")));
        QCOMPARE(container()->history().state().size(), size_t(1));
    }
};

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
