/*
 * Unit tests for turning file-picker results into CrossFile records and for the services that hold
 * the current selection. Input picks are built with writeFile (a real file on disk) or contentOnly
 * (bytes with no path), passed to crossFileFromPlatformFile or crossFilesFromPickerResult,
 * resolved with awaitTask, and the resulting record's path, bytes, size, MIME type and id are
 * checked. The SelectedFilesService tests show that temporary copies made for content-only picks
 * are deleted once no selected entry refers to them, while the user's own files stay. Every
 * on-disk fixture lives in the single QTemporaryDir member shared by all tests.
 */
#include "model/cross_file.h"
#include "selection/file_selection_service.h"
#include "test_env.h"
#include "util/file_pick_category.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <sys/stat.h>

using namespace tembrix;
using namespace tembrix::test;

// Registering the enum as a metatype lets QTest data columns and QFETCH carry FilePickCategory
// values.
Q_DECLARE_METATYPE(tembrix::FilePickCategory)

namespace {

// Returns an empty string when the file cannot be opened or fewer bytes than given were written,
// so callers can detect failure with isEmpty().
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

// Builds a pick that has content but no path, the case that forces a temporary copy; the extension
// is taken from the name's suffix, so "a/b.txt" gives "txt" and a name without a dot gives an
// empty extension.
PickedFile contentOnly(const QString &name, const QByteArray &bytes)
{
    PickedFile p;
    p.name = name;
    p.extension = QFileInfo(name).suffix();
    p.size = bytes.size();
    p.bytes = bytes;
    return p;
}

// An unreadable path yields an empty array, so a comparison against expected content fails instead
// of crashing.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestFileSelection : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    // The temporary directory must exist before any test writes into it; a failed creation stops
    // the whole run here.
    void initTestCase()
    {
        isolate();
        QVERIFY(m_dir.isValid());
    }

    // Videos and audio have dedicated picker types and so expect an empty extension list, while
    // documents, images and archives use the custom picker with explicit extensions; nameFilterHas
    // holds one pattern that must appear in the dialog filter.
    void categories_data()
    {
        QTest::addColumn<FilePickCategory>("category");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("pickerType");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("extensions");
        QTest::addColumn<QString>("nameFilterHas");

        const auto custom = int(FilePickerType::custom);
        QTest::newRow("documents") << FilePickCategory::documents << "Documents" << custom << "application/octet-stream"
                                   << "pdf doc docx txt xls xlsx ppt pptx"
                                   << "*.docx";
        QTest::newRow("images") << FilePickCategory::images << "Images" << custom << "image/jpeg"
                                << "jpg jpeg png gif webp bmp heic heif"
                                << "*.heif";
        QTest::newRow("videos") << FilePickCategory::videos << "Videos" << int(FilePickerType::video) << "video/mp4"
                                << ""
                                << "*.mp4";
        QTest::newRow("audio") << FilePickCategory::audio << "Audio" << int(FilePickerType::audio) << "audio/mpeg"
                               << ""
                               << "*.mp3";
        QTest::newRow("archives") << FilePickCategory::archives << "Archives" << custom << "application/zip"
                                  << "zip rar 7z tar gz"
                                  << "*.7z";
        QTest::newRow("other") << FilePickCategory::other << "Other" << int(FilePickerType::any)
                               << "application/octet-stream"
                               << ""
                               << "(*)";
    }

    void categories()
    {
        QFETCH(FilePickCategory, category);
        QFETCH(QString, caption);
        QFETCH(int, pickerType);
        QFETCH(QString, fallback);
        QFETCH(QString, extensions);
        QFETCH(QString, nameFilterHas);
        QCOMPARE(filePickCaption(category), caption);
        QCOMPARE(int(filePickerType(category)), pickerType);
        QCOMPARE(filePickFallbackMimeType(category), fallback);
        QCOMPARE(filePickExtensions(category).join(QLatin1Char(' ')), extensions);
        // The filter label starts with the caption, except for Other, whose filter is expected to
        // start with "All" and to contain "(*)".
        QVERIFY2(filePickNameFilter(category).startsWith(caption == QLatin1String("Other") ? QStringLiteral("All")
                                                                                           : caption),
                 qPrintable(filePickNameFilter(category)));
        QVERIFY(filePickNameFilter(category).contains(nameFilterHas));
    }

    // The MIME type: the name's (or extension's) when it tells one, else the category's fallback.
    void mimeTypeOfPick_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<FilePickCategory>("category");
        QTest::addColumn<QString>("expected");
        QTest::newRow("named type beats fallback") << "notes.TXT" << FilePickCategory::documents << "text/plain";
        QTest::newRow("unknown in videos") << "clip.xyz" << FilePickCategory::videos << "video/mp4";
        QTest::newRow("unknown in other") << "clip.xyz" << FilePickCategory::other << "application/octet-stream";
        QTest::newRow("no extension in images") << "scan" << FilePickCategory::images << "image/jpeg";
        QTest::newRow("known in archives") << "photo.png" << FilePickCategory::archives << "image/png";
    }

    // A one-byte file is enough, because only the MIME type is checked; for example "notes.TXT" in
    // documents must give "text/plain", showing that the upper-case extension is still recognised,
    // while "clip.xyz" falls back to the category's type.
    void mimeTypeOfPick()
    {
        QFETCH(QString, name);
        QFETCH(FilePickCategory, category);
        QFETCH(QString, expected);
        const QString path = writeFile(m_dir, name, "x");
        QVERIFY(!path.isEmpty());
        const auto file = awaitTask(crossFileFromPlatformFile(filePickFallbackMimeType(category), pickedFileAt(path)));
        QVERIFY(file);
        QCOMPARE(file->mimeType, expected);
    }

    // A picked path is referenced, never read; its size comes from the picker or, when it said
    // nothing, from the disk.
    void pickedPath_data()
    {
        QTest::addColumn<qint64>("pickerSize");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("picker size kept") << qint64(42) << QByteArray(10, 'a') << qint64(42);
        QTest::newRow("no picker size: measured") << qint64(0) << QByteArray(1234, 'b') << qint64(1234);
        QTest::newRow("empty file stays empty") << qint64(0) << QByteArray() << qint64(0);
    }

    // Each row reuses the same file name, so the previous row's content is overwritten by
    // writeFile; a picker size of 0 means "unknown" and makes the size come from the disk, e.g.
    // 1234 bytes written gives 1234.
    void pickedPath()
    {
        QFETCH(qint64, pickerSize);
        QFETCH(QByteArray, content);
        QFETCH(qint64, expected);
        const QString path = writeFile(m_dir, QStringLiteral("sized.bin"), content);
        PickedFile picked = pickedFileAt(path);
        picked.size = pickerSize;
        const auto file = awaitTask(crossFileFromPlatformFile(QStringLiteral("application/octet-stream"), picked));
        QVERIFY(file);
        QCOMPARE(file->size, expected);
        // The record keeps the original path and no bytes, so the user's file is referenced rather
        // than read into memory.
        QCOMPARE(file->path, std::optional<QString>(path));
        QVERIFY(!file->bytes);
        QCOMPARE(file->name, QStringLiteral("sized.bin"));
        // The id must parse as a random (version 4) UUID, which also makes ids of repeated picks
        // of one path distinct.
        QCOMPARE(QUuid::fromString(file->id).version(), QUuid::Random);
    }

    // Content without a path becomes a temporary file; the record points at it and holds no bytes.
    void contentOnlyIsCopied_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expectedName");
        QTest::newRow("plain") << "photo.jpg"
                               << "photo.jpg";
        // Name sanitising as expected by these rows: blank names become "file", surrounding spaces
        // are trimmed, non-ASCII letters are kept and a path separator becomes an underscore.
        QTest::newRow("blank name") << "  "
                                    << "file";
        QTest::newRow("surrounding blanks") << " a b.txt "
                                            << "a b.txt";
        QTest::newRow("not ASCII") << QStringLiteral("Straße 日本.txt") << QStringLiteral("Straße 日本.txt");
        QTest::newRow("separator") << "a/b.txt"
                                   << "a_b.txt";
    }

    void contentOnlyIsCopied()
    {
        QFETCH(QString, name);
        QFETCH(QString, expectedName);
        // The content deliberately includes non-text bytes, so the test fails if the copy is made
        // through a text conversion or stops early.
        const QByteArray bytes = QByteArrayLiteral("content \x00\xff of the pick");
        const auto file = awaitTask(crossFileFromPlatformFile(QStringLiteral("image/jpeg"), contentOnly(name, bytes)));
        QVERIFY(file);
        QCOMPARE(file->name, expectedName);
        QCOMPARE(file->size, bytes.size());
        QVERIFY(!file->bytes);
        QVERIFY(file->path);
        // The temporary copy's file name ends with an underscore followed by the sanitised name,
        // which keeps the user-visible name recoverable from the path.
        QVERIFY(file->path->endsWith(QLatin1Char('_') + expectedName));
        QCOMPARE(readAll(*file->path), bytes);
        QVERIFY(isTemporaryCopy(*file));
        // No service owns this record, so the test deletes the temporary copy itself.
        QFile::remove(*file->path);
    }

    void nothingToRead()
    {
        // A path that does not exist yields no record instead of an empty file.
        PickedFile gone = pickedFileAt(m_dir.filePath(QStringLiteral("missing.txt")));
        QVERIFY(!awaitTask(crossFileFromPlatformFile(QStringLiteral("text/plain"), gone)));
        // A folder is not a file, and empty content is no content.
        PickedFile folder = pickedFileAt(m_dir.path());
        // Setting an empty byte array checks that empty content is not used as a fallback when the
        // path is a directory.
        folder.bytes = QByteArray();
        QVERIFY(!awaitTask(crossFileFromPlatformFile(QStringLiteral("text/plain"), folder)));
    }

    // What has no length of its own would go as an empty file: a pipe, a generated file, a
    // device. Regular files pass, empty ones too.
    void onlyRegularFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("taken");
        QTest::newRow("pipe") << "fifo" << false;
        QTest::newRow("generated by the system") << "/proc/self/status" << false;
        QTest::newRow("device") << "/dev/zero" << false;
        QTest::newRow("regular") << "file" << true;
        QTest::newRow("empty regular") << "empty" << true;
    }

    // Each row creates only what it needs: a FIFO or a regular file inside the temporary
    // directory, while the system paths are used as given and assume a Linux-like /proc and /dev.
    void onlyRegularFiles()
    {
        QFETCH(QString, kind);
        QFETCH(bool, taken);
        QString path = kind;
        if (kind == QLatin1String("fifo")) {
            path = m_dir.filePath(QStringLiteral("pipe"));
            // Removing an old pipe first keeps mkfifo from failing with "already exists" on a
            // repeated row or run.
            QFile::remove(path);
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("file") || kind == QLatin1String("empty")) {
            path = m_dir.filePath(kind + QStringLiteral(".txt"));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(kind == QLatin1String("file") ? QByteArray("abc") : QByteArray());
        }
        // isRegularFile and the conversion must agree, so a non-regular path is rejected up front
        // and never becomes a zero-length send.
        QCOMPARE(isRegularFile(path), taken);
        const auto file = awaitTask(crossFileFromPlatformFile(QStringLiteral("text/plain"), pickedFileAt(path)));
        QCOMPARE(file.has_value(), taken);
    }

    // Order of the picker, unreadable picks left out, at most six at a time.
    void pickerResult()
    {
        // Both a missing result (cancelled picker) and an empty list give an empty list.
        QVERIFY(awaitTask(crossFilesFromPickerResult(QStringLiteral("x/y"), std::nullopt)).isEmpty());
        QVERIFY(awaitTask(crossFilesFromPickerResult(QStringLiteral("x/y"), QList<PickedFile>{})).isEmpty());

        QList<PickedFile> picks;
        QStringList expected;
        // Of the 14 picks, indices 2, 7 and 12 point at missing paths and are dropped; of the
        // other 11, even indices carry content only and odd ones are real files, so both kinds are
        // mixed and the expected list holds 11 names in picker order.
        for (int i = 0; i < 14; ++i) {
            const QString name = QStringLiteral("f%1.txt").arg(i);
            if (i % 5 == 2) {
                picks.append(pickedFileAt(m_dir.filePath(QStringLiteral("nothing-%1").arg(i))));
                continue;
            }
            if (i % 2 == 0)
                picks.append(contentOnly(name, name.toUtf8()));
            else
                picks.append(pickedFileAt(writeFile(m_dir, name, name.toUtf8())));
            expected.append(name);
        }
        const QList<CrossFile> files = awaitTask(crossFilesFromPickerResult(QStringLiteral("x/y"), picks));
        QStringList names;
        QSet<QString> ids;
        for (const CrossFile &f : files) {
            names.append(f.name);
            ids.insert(f.id);
            // Every record, content-only ones included, ends up with a readable path holding its
            // original content.
            QCOMPARE(readAll(*f.path), f.name.toUtf8());
        }
        QCOMPARE(names, expected);
        // A set as large as the list proves all ids are distinct.
        QCOMPARE(ids.size(), files.size());
        // Handing the records to a service that is then destroyed deletes the temporary copies
        // created above, as temporaryCopiesAreRemoved shows.
        SelectedFilesService cleanup;
        cleanup.setFiles(files);
    }

    void textMessage()
    {
        const CrossFile text = CrossFile::text(QStringLiteral("id"), QStringLiteral("héllo"));
        // Size counts UTF-8 bytes, not characters: the five-character text is six bytes because
        // its accented letter takes two.
        QCOMPARE(text.size, 6);
        QCOMPARE(*text.bytes, QByteArray("h\xc3\xa9llo"));
        QCOMPARE(text.name, QStringLiteral("message.txt"));
        QCOMPARE(text.mimeType, QStringLiteral("text/plain"));
        QVERIFY(!text.path);
        // The text is held in memory under the fixed name "message.txt" with MIME "text/plain",
        // which is what isTextMessageFile recognises.
        QVERIFY(isTextMessageFile(text));
    }

    void selection()
    {
        const QString path = writeFile(m_dir, QStringLiteral("twice.txt"), "abc");
        SelectedFilesService service;
        QSignalSpy changed(&service, &SelectedFilesService::stateChanged);
        // Picking the same path twice must give two entries with different ids, so the selection
        // does not merge them.
        const auto first = awaitTask(crossFileFromPlatformFile(QStringLiteral("text/plain"), pickedFileAt(path)));
        const auto second = awaitTask(crossFileFromPlatformFile(QStringLiteral("text/plain"), pickedFileAt(path)));
        const CrossFile text = CrossFile::text(QStringLiteral("t"), QStringLiteral("hi"));
        // Two addFiles calls emit stateChanged twice in total, once per call regardless of how
        // many files it adds, and the entries keep the order they were added in.
        service.addFiles({*first});
        service.addFiles({*second, text});
        QCOMPARE(changed.count(), 2);
        QCOMPARE(service.state().size(), 3);
        QVERIFY(first->id != second->id);
        QCOMPARE(service.state().at(2), text);

        const QList<CrossFile> before = service.state();
        // Removing an unknown id leaves the list unchanged.
        service.removeFile(QStringLiteral("no such id"));
        QCOMPARE(service.state(), before);

        service.removeFile(first->id);
        QCOMPARE(service.state(), (QList<CrossFile>{*second, text}));
        service.clear();
        QVERIFY(service.state().isEmpty());
        // The user's own file is referenced, never owned.
        QVERIFY(QFile::exists(path));
    }

    // Temporary copies go once nothing refers to them, the user's files never.
    void temporaryCopiesAreRemoved()
    {
        // One user-owned file and three content-only picks whose temporary copies the service will
        // manage.
        const QString own = writeFile(m_dir, QStringLiteral("own.txt"), "mine");
        const auto picked = awaitTask(crossFileFromPlatformFile(QStringLiteral("text/plain"), pickedFileAt(own)));
        auto a = *awaitTask(
            crossFileFromPlatformFile(QStringLiteral("text/plain"), contentOnly(QStringLiteral("a.txt"), "A")));
        auto b = *awaitTask(
            crossFileFromPlatformFile(QStringLiteral("text/plain"), contentOnly(QStringLiteral("b.txt"), "B")));
        auto c = *awaitTask(
            crossFileFromPlatformFile(QStringLiteral("text/plain"), contentOnly(QStringLiteral("c.txt"), "C")));
        {
            SelectedFilesService service;
            // A copy of a's record with a different id shares a's temporary path, so deletion must
            // wait until no entry refers to that path.
            CrossFile aAgain = a;
            aAgain.id = QStringLiteral("other id, same copy");
            service.setFiles({*picked, a, aAgain, b, c});

            service.removeFile(a.id);
            QVERIFY2(QFile::exists(*a.path), "still selected under another id");
            service.removeFile(aAgain.id);
            QVERIFY(!QFile::exists(*a.path));

            // setFiles replaces the whole list: b's copy, no longer referenced, is deleted, while
            // c's stays.
            service.setFiles({*picked, c});
            QVERIFY(!QFile::exists(*b.path));
            QVERIFY(QFile::exists(*c.path));
        }
        // Leaving the block destroys the service, which deletes the remaining temporary copy,
        // while the user's file keeps its content.
        QVERIFY2(!QFile::exists(*c.path), "removed when the selection goes");
        QCOMPARE(readAll(own), QByteArray("mine"));
        QVERIFY(!isTemporaryCopy(*picked));
    }

    // Starts false; each change of the flag emits stateChanged once, giving two signals for the
    // two changes.
    void prepFlag()
    {
        FilePrepService prep;
        QSignalSpy changed(&prep, &FilePrepService::stateChanged);
        QVERIFY(!prep.state());
        prep.setFilePrepInProgress(true);
        QVERIFY(prep.state());
        prep.setFilePrepInProgress(false);
        QVERIFY(!prep.state());
        QCOMPARE(changed.count(), 2);
    }
};

// Runs without a GUI application object, since nothing here creates widgets or windows.
QTEST_GUILESS_MAIN(TestFileSelection)
#include "tst_file_selection.moc"
