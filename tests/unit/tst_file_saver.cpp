/*
 * Tests FileSaver, which writes a received stream into a Tembrix folder under a base directory, in
 * a subfolder such as documents, photos or other. Along the way it cleans the name and numbers
 * copies of names already taken. Each test drives saveStream with a ChunkSource coroutine that
 * yields chunks until nullopt, then waits for the returned task through test::awaitTask. init
 * empties the folder and rebuilds the saver before every test, so no name stays taken from earlier
 * tests. Other tests cover hidden .part temporaries and removeLeftovers, progress callbacks,
 * errors from broken streams and overlong names, and getReceiveSaveLocations.
 */
#include "base/errors.h"
#include "test_env.h"
#include "util/file_saver.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <deque>

using namespace tembrix;

namespace {

// Hands out the given chunks one by one; raises after them when `breakOff` is set.
FileSaver::ChunkSource chunks(std::deque<QByteArray> parts, bool breakOff = false)
{
    // The queue is held through a shared_ptr, so every copy of the returned callable pops from the
    // same queue and the queue lives as long as any copy.
    auto state = std::make_shared<std::deque<QByteArray>>(std::move(parts));
    // Each call yields the next chunk. Once the queue is empty, a call either throws TembrixError
    // (when breakOff is set) or returns nullopt to end the stream. The throw happens inside the
    // coroutine, so it surfaces where the task is awaited.
    return [state, breakOff]() -> QCoro::Task<std::optional<QByteArray>> {
        if (state->empty()) {
            if (breakOff)
                throw TembrixError(QStringLiteral("Connection closed while receiving data"));
            co_return std::nullopt;
        }
        // The front is copied before pop_front destroys it.
        QByteArray next = state->front();
        state->pop_front();
        co_return next;
    };
}

// Blocks until the task finishes and returns its result, so the slots can read as plain sequential
// code.
template <class T> T await(QCoro::Task<T> task)
{
    return test::awaitTask(std::move(task));
}

} // namespace

class TestFileSaver : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Rebuilt in init, so every test starts with a fresh saver.
    std::unique_ptr<FileSaver> m_saver;
    // The folder the saver creates under the temporary directory. Every expected path is built
    // from it.
    QString root() const { return m_dir.filePath(QStringLiteral("Tembrix")); }
    // Saves data as a single chunk, with the declared size equal to data.size() and no progress
    // callback, and returns the final path.
    QString save(const QString &name, const QString &mime, const QByteArray &data = "x")
    {
        return await(m_saver->saveStream(name, mime, {}, chunks({data}), data.size()));
    }

private Q_SLOTS:
    // Runs before every test and before each data row. Removing root first means every row finds
    // its target name free.
    void init()
    {
        QDir(root()).removeRecursively();
        m_saver = std::make_unique<FileSaver>(m_dir.path());
    }

    void namesAndFolders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("expected"); // relative to the receive folder
        // ':' and '?' each become '_', so "CON:?.txt" turns into "CON__.txt". The stem CON itself
        // is kept.
        QTest::newRow("reserved characters")
            << QStringLiteral("CON:?.txt") << QStringLiteral("text/plain") << QStringLiteral("documents/CON__.txt");
        // Blank names, "." and ".." all fall back to received_file.
        QTest::newRow("blank") << QStringLiteral("   ") << QStringLiteral("application/octet-stream")
                               << QStringLiteral("other/received_file");
        QTest::newRow("capital extension")
            << QStringLiteral("IMG.JPG") << QStringLiteral("image/jpeg") << QStringLiteral("photos/IMG.JPG");
        QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("application/octet-stream")
                                 << QStringLiteral("other/received_file");
        QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("application/octet-stream")
                             << QStringLiteral("other/received_file");
        // Slashes become '_', so the name stays one path component: "a/../../b" turns into
        // "a_.._.._b".
        QTest::newRow("climbing path") << QStringLiteral("a/../../b") << QStringLiteral("application/octet-stream")
                                       << QStringLiteral("other/a_.._.._b");
        // Backslashes are replaced the same way, so "..\\..\\evil.txt" stays inside documents.
        QTest::newRow("backslashes") << QStringLiteral("..\\..\\evil.txt") << QStringLiteral("text/plain")
                                     << QStringLiteral("documents/.._.._evil.txt");
        QTest::newRow("control characters")
            << QStringLiteral("a\nb\tc") << QStringLiteral("application/octet-stream") << QStringLiteral("other/a_b_c");
        // QChar(0) sits inside the name and is replaced like any other control character.
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral(".txt") << QStringLiteral("text/plain")
                             << QStringLiteral("documents/a_.txt");
        // Format characters make a name read as another one, extension included.
        QTest::newRow("right-to-left override")
            << QString::fromUtf8("invoice\u202Efdp.jar") << QStringLiteral("application/octet-stream")
            << QStringLiteral("other/invoicefdp.jar");
        // Every format character is dropped, the one beyond 16 bits included, which leaves ab.txt.
        QTest::newRow("isolates, zero width, byte order mark, tag")
            << QString::fromUtf8("\u2067a\u200Bb\uFEFF\U000E0041.txt\u2069") << QStringLiteral("text/plain")
            << QStringLiteral("documents/ab.txt");
        // A name made only of format characters becomes empty and takes the received_file
        // fallback.
        QTest::newRow("only format characters")
            << QString::fromUtf8("\u202E\u200D") << QStringLiteral("application/octet-stream")
            << QStringLiteral("other/received_file");
        // A received file named like a temporary one would be removed at the next start.
        QTest::newRow("temporary-file name")
            << QStringLiteral(".Tembrix-1.PART") << QStringLiteral("application/octet-stream")
            << QStringLiteral("other/_.Tembrix-1.PART");
    }
    // Each row checks the exact path, the written contents, and that Tembrix is the only entry at
    // the top of the temporary directory.
    void namesAndFolders()
    {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QFETCH(QString, expected);
        const QString path = save(name, mime, "body");
        QCOMPARE(path, root() + QLatin1Char('/') + expected);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("body"));
        // Nothing lands outside the receive folder.
        const QStringList top = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QCOMPARE(top, QStringList{QStringLiteral("Tembrix")});
    }

    void controlCharactersReplaced_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        // Puts one character between "a" and "b.txt".
        auto with = [](char16_t c) { return QStringLiteral("a") + QChar(c) + QStringLiteral("b.txt"); };
        // Control characters from U+0000 to U+001F, DEL (U+007F) and U+0080 to U+009F each become
        // one '_'. U+00A0 and U+00A1, just past that range, are kept.
        QTest::newRow("line feed") << with(u'\n') << QStringLiteral("a_b.txt");
        QTest::newRow("carriage return") << with(u'\r') << QStringLiteral("a_b.txt");
        QTest::newRow("tab") << with(u'\t') << QStringLiteral("a_b.txt");
        QTest::newRow("U+0001") << with(0x01) << QStringLiteral("a_b.txt");
        QTest::newRow("escape") << with(0x1B) << QStringLiteral("a_b.txt");
        QTest::newRow("U+001F") << with(0x1F) << QStringLiteral("a_b.txt");
        QTest::newRow("DEL") << with(0x7F) << QStringLiteral("a_b.txt");
        QTest::newRow("U+0080") << with(0x80) << QStringLiteral("a_b.txt");
        QTest::newRow("next line U+0085") << with(0x85) << QStringLiteral("a_b.txt");
        QTest::newRow("U+009F") << with(0x9F) << QStringLiteral("a_b.txt");
        // Controls at the ends are replaced, not trimmed: "\tname\n" turns into "_name_".
        QTest::newRow("leading and trailing tab") << QStringLiteral("\tname\n") << QStringLiteral("_name_");
        // sanitizeFileName keeps the underscores here rather than falling back to a default name.
        QTest::newRow("only controls") << QStringLiteral("\r\n") << QStringLiteral("__");
        QTest::newRow("tilde stays") << with(u'~') << QStringLiteral("a~b.txt");
        QTest::newRow("space stays") << with(u' ') << QStringLiteral("a b.txt");
        QTest::newRow("no-break space stays") << with(0xA0) << with(0xA0);
        QTest::newRow("inverted exclamation stays") << with(0xA1) << with(0xA1);
    }

    void controlCharactersReplaced()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        // Calls the sanitizer directly, with nothing written.
        QCOMPARE(file_saver_detail::sanitizeFileName(name), safe);
    }

    // Each repeat adds _(n) before the extension, counting up from 1. A name without an extension
    // gets the number at the end.
    void uniqueNames()
    {
        QCOMPARE(save(QStringLiteral("a.txt"), QStringLiteral("text/plain")),
                 root() + QStringLiteral("/documents/a.txt"));
        QCOMPARE(save(QStringLiteral("a.txt"), QStringLiteral("text/plain")),
                 root() + QStringLiteral("/documents/a_(1).txt"));
        QCOMPARE(save(QStringLiteral("a.txt"), QStringLiteral("text/plain")),
                 root() + QStringLiteral("/documents/a_(2).txt"));
        QCOMPARE(save(QStringLiteral("notes"), QString()), root() + QStringLiteral("/other/notes"));
        QCOMPARE(save(QStringLiteral("notes"), QString()), root() + QStringLiteral("/other/notes_(1)"));
        // ".env" is numbered as ".env_(1)", not "_(1).env", so a leading dot does not start an
        // extension.
        QCOMPARE(save(QStringLiteral(".env"), QString()), root() + QStringLiteral("/other/.env"));
        QCOMPARE(save(QStringLiteral(".env"), QString()), root() + QStringLiteral("/other/.env_(1)"));
    }

    void linkAtTargetIsNotFollowed()
    {
        const QString outside = m_dir.filePath(QStringLiteral("outside.txt"));
        QDir().mkpath(root() + QStringLiteral("/documents"));
        // outside.txt does not exist, so this symbolic link named a.txt points at nothing.
        QVERIFY(QFile::link(outside, root() + QStringLiteral("/documents/a.txt"))); // dangling link
        // The link still counts as taking the name a.txt, so the file is written as a_(1).txt.
        QCOMPARE(save(QStringLiteral("a.txt"), QStringLiteral("text/plain")),
                 root() + QStringLiteral("/documents/a_(1).txt"));
        // Nothing was created at the link's target outside the receive folder.
        QVERIFY(!QFile::exists(outside));
    }

    void concurrentSameNameGetOwnFiles()
    {
        // Both uploads pick their name before either has written a byte.
        auto gate = std::make_shared<bool>(false);
        // Each source waits on the shared gate, then yields its data once and ends. sent is kept
        // per source.
        const auto slow = [gate](QByteArray data) {
            auto sent = std::make_shared<bool>(false);
            return [gate, sent, data]() -> QCoro::Task<std::optional<QByteArray>> {
                while (!*gate)
                    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
                if (*sent)
                    co_return std::nullopt;
                *sent = true;
                co_return data;
            };
        };
        // Both tasks are created before the gate opens.
        auto first = m_saver->saveStream(QStringLiteral("a.txt"), QStringLiteral("text/plain"), {}, slow("one"), 3);
        auto second = m_saver->saveStream(QStringLiteral("a.txt"), QStringLiteral("text/plain"), {}, slow("two"), 3);
        *gate = true;
        const QString p1 = await(std::move(first));
        const QString p2 = await(std::move(second));
        QVERIFY(p1 != p2);
        QFile f1(p1), f2(p2);
        QVERIFY(f1.open(QIODevice::ReadOnly) && f2.open(QIODevice::ReadOnly));
        // Reading one then two shows that each stream got its own file and neither overwrote the
        // other.
        QCOMPARE(f1.readAll() + f2.readAll(), QByteArray("onetwo"));
    }

    // Until its last byte is written a file has only a hidden temporary name; then only its own.
    // What a killed transfer left is removed by the next start, unless still being written.
    void partsUntilComplete()
    {
        // step counts the calls. Call 1 yields "first half " at once. Call 2 raises step to 2 and
        // waits on the gate, then yields "second half". Call 3 finds step 3 and returns nullopt.
        auto gate = std::make_shared<bool>(false);
        auto step = std::make_shared<int>(0);
        auto slowBody = [gate, step]() -> QCoro::Task<std::optional<QByteArray>> {
            if ((*step)++ == 0)
                co_return QByteArray("first half ");
            while (!*gate)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            if (*step > 2)
                co_return std::nullopt;
            co_return QByteArray("second half");
        };
        auto running = m_saver->saveStream(QStringLiteral("a.txt"), QStringLiteral("text/plain"), {}, slowBody, 22);
        // Once step reaches 2, the first half has been handed over and the second call is waiting,
        // so the file is unfinished.
        QVERIFY(QTest::qWaitFor([&] { return *step >= 2; }, 5000));
        const QDir folder(root() + QStringLiteral("/documents"));
        // QDir::Hidden is needed because the temporary name starts with a dot.
        const QStringList during = folder.entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(during.size(), 1);
        QVERIFY2(during.front().startsWith(QLatin1String(".tembrix-")) &&
                     during.front().endsWith(QLatin1String(".part")),
                 qPrintable(during.front()));

        // A leftover of a killed transfer beside it: the clean-up takes that one only.
        QFile stale(folder.filePath(QStringLiteral(".tembrix-0123.part")));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("half");
        stale.close();
        // removeLeftovers returns how many files it removed. That count is 1, because the running
        // transfer's temporary beside it is left in place.
        QCOMPARE(m_saver->removeLeftovers(), 1);
        QVERIFY(!stale.exists());
        QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden), during);

        *gate = true;
        const QString path = await(std::move(running));
        // After the last chunk, the temporary is replaced by the final name: only a.txt remains,
        // holding all 22 bytes.
        QCOMPARE(path, folder.filePath(QStringLiteral("a.txt")));
        QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.txt")});
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("first half second half"));
    }

    // Each fraction is the bytes written so far over the declared size: 2/8 = 0.25, 4/8 = 0.5, 8/8
    // = 1.0.
    void progressPerChunk()
    {
        QList<double> seen;
        const QString path = await(m_saver->saveStream(
            QStringLiteral("p.bin"), QString(), [&](double f) { seen.append(f); }, chunks({"ab", "cd", "efgh"}), 8));
        QCOMPARE(seen, (QList<double>{0.25, 0.5, 1.0}));
        seen.clear();
        // The declared size is 0 while 3 bytes arrive, and no fraction is reported at all.
        await(m_saver->saveStream(
            QStringLiteral("z.bin"), QString(), [&](double f) { seen.append(f); }, chunks({"abc"}), 0));
        QVERIFY(seen.isEmpty()); // no progress for a declared size of 0
        QVERIFY(QFile::exists(path));
    }

    void brokenBodyLeavesNoFile()
    {
        try {
            // The source's TembrixError comes out of saveStream with its message unchanged.
            await(m_saver->saveStream(QStringLiteral("half.bin"), QString(), {}, chunks({"abc"}, true), 10));
            QFAIL("no error");
        } catch (const TembrixError &e) {
            QCOMPARE(e.message(), QStringLiteral("Connection closed while receiving data"));
        }
        QVERIFY(!QFile::exists(root() + QStringLiteral("/other/half.bin")));
        // Hidden is included, so this also shows that no temporary was left in other.
        QCOMPARE(QDir(root() + QStringLiteral("/other")).entryList(QDir::Files | QDir::Hidden), QStringList());
        // The name is free again for the next attempt.
        QCOMPARE(save(QStringLiteral("half.bin"), QString()), root() + QStringLiteral("/other/half.bin"));
    }

    void tooLongNameIsAClearError()
    {
        try {
            // 300 letters plus ".txt" make 304 bytes, over the 255 limit, so saving throws an
            // error whose message starts with "File name too long".
            save(QString(300, QLatin1Char('n')) + QStringLiteral(".txt"), QStringLiteral("text/plain"));
            QFAIL("no error");
        } catch (const TembrixError &e) {
            QVERIFY2(e.message().startsWith(QLatin1String("File name too long")), qPrintable(e.message()));
        }
    }

    // A second copy of a name that just fits shortens the stem for its number instead of
    // failing; whole characters only.
    void longNamesGetNumberedCopies_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("secondEnd");
        // 251 letters plus ".txt" make 255 bytes and fit. The second copy must shorten the stem so
        // that "_(1)" fits.
        QTest::newRow("ascii") << QString(251, QLatin1Char('n')) + QStringLiteral(".txt")
                               << QStringLiteral("n_(1).txt");
        // 125 é are 250 bytes, plus 4 for ".txt". The stem shrinks by whole two-byte characters.
        QTest::newRow("two-byte characters")
            << QString(125, QChar(0xE9)) + QStringLiteral(".txt") << QString(QChar(0xE9)) + QStringLiteral("_(1).txt");
        // Each repeated unit is four UTF-8 bytes and a surrogate pair in QString. 62 of them plus
        // ".txt" make 252 bytes, and the shortened copy must not split a pair.
        QTest::newRow("surrogate pairs") << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(62) + QStringLiteral(".txt")
                                         << QString::fromUtf8("\xF0\x9F\x98\x80_(1).txt");
        // "a." plus 253 x's make 255 bytes, and the second copy's name must end with "x_(1)".
        QTest::newRow("long extension") << QStringLiteral("a.") + QString(253, QLatin1Char('x'))
                                        << QStringLiteral("x_(1)");
    }
    void longNamesGetNumberedCopies()
    {
        QFETCH(QString, name);
        QFETCH(QString, secondEnd);
        const QString first = save(name, QString(), "one");
        const QString second = save(name, QString(), "two");
        QCOMPARE(QFileInfo(first).fileName(), name);
        const QString secondName = QFileInfo(second).fileName();
        QVERIFY2(secondName.endsWith(secondEnd), qPrintable(secondName));
        // encodeName gives the name's bytes on disk, which must stay within 255.
        QVERIFY(QFile::encodeName(secondName).size() <= 255);
        QCOMPARE(QString::fromUtf8(secondName.toUtf8()), secondName); // no broken character
        QFile f(second);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("two"));
    }

    // Exactly one location is offered: the root, with its label.
    void saveLocations()
    {
        const auto locations = m_saver->getReceiveSaveLocations();
        QCOMPARE(locations.size(), size_t(1));
        QCOMPARE(locations[0].label, QStringLiteral("All received files"));
        QCOMPARE(locations[0].path, root());
        // The root exists by this point even though init removed it, so building the saver or
        // asking for its locations creates it.
        QVERIFY(QFileInfo(root()).isDir());
    }
};

// The .moc include supplies the Q_OBJECT code for a class declared in this .cpp.
QTEST_GUILESS_MAIN(TestFileSaver)
#include "tst_file_saver.moc"
