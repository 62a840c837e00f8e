/*
 * Tests how a received file's MIME type and category are worked out from its name and an optional
 * type given by the sender, and how opening such a file is routed to a host opener. init installs
 * a fake opener through setFileOpener that records each path and open type it is asked for and
 * returns m_answer; cleanup removes it so no later case sees it. Data-driven cases feed rows of
 * names, given types and expected results to the functions under test. The opening cases create
 * real files in temporary folders, because a path that is missing or names a folder is rejected
 * before the host is ever asked.
 */
#include "base/platform_errors.h"
#include "util/file_category.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tembrix;

// QTest columns and QFETCH can only carry std::optional<QString> once it is registered as a
// metatype.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

using OptText = std::optional<QString>;
// An empty optional, used in rows for "no type given" or "no saved path".
const OptText none;
// Always returns an engaged optional, so t("") holds an empty string and a row can tell an empty
// path apart from no path at all.
OptText t(const char *s)
{
    return QString::fromUtf8(s);
}

// One call the fake opener received, kept in order in m_calls.
struct OpenCall
{
    QString path;
    // The kind the opener was asked for; the rows here expect "image", "video", "audio", "file" or
    // "folder".
    QString openType;
};

} // namespace

class TestFileCategory : public QObject
{
    Q_OBJECT

    QList<OpenCall> m_calls;
    // What the fake opener returns; init resets it to success with no message before each case.
    HostOpenResult m_answer{true, std::nullopt};

private Q_SLOTS:
    void init()
    {
        m_calls.clear();
        m_answer = {true, std::nullopt};
        // The lambda captures this, which is why cleanup clears the opener again.
        setFileOpener([this](const QString &path, const QString &openType) {
            m_calls.append({path, openType});
            return m_answer;
        });
    }

    // An empty function removes the fake opener, so it cannot outlive this test object.
    void cleanup() { setFileOpener({}); }

    void mimeAndCategory_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<OptText>("mimeType");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("category");

        // Returning QTestData& lets each row chain its column values with operator<<.
        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        // Worked case: "photo.JPG" with no type matches its extension regardless of case, giving
        // image/jpeg and the photos category.
        row("upper-case extension") << "photo.JPG" << none << "image/jpeg"
                                    << "photos";
        // A given application/octet-stream carries no information, so the name's extension decides
        // instead.
        row("octet-stream given") << "photo.jpg" << t("application/octet-stream") << "image/jpeg"
                                  << "photos";
        // A given full type wins over the name "x.bin" once surrounding spaces and tabs are
        // trimmed.
        row("given type wins, trimmed") << "x.bin" << t("  image/png \t") << "image/png"
                                        << "photos";
        // A bare extension given as the type ("PDF") is used only when the name has no usable
        // extension; the next row shows "clip.mp4" keeping video/mp4 despite "pdf".
        row("bare extension as type") << "README" << t("PDF") << "application/pdf"
                                      << "documents";
        row("name extension beats bare type") << "clip.mp4" << t("pdf") << "video/mp4"
                                              << "videos";
        row("no extension, no type") << "README" << none << "application/octet-stream"
                                     << "other";
        row("trailing dot") << "notes." << none << "application/octet-stream"
                            << "other";
        row("trailing dot, bare type") << "notes." << t("txt") << "text/plain"
                                       << "documents";
        row("blank type") << "song.mp3" << t("   ") << "audio/mpeg"
                          << "audio";
        row("dot file") << ".bashrc" << none << "application/octet-stream"
                        << "other";
        row("last dot counts") << "archive.tar.gz" << none << "application/gzip"
                               << "archives";
        // With an unknown extension and only octet-stream given, the result stays
        // application/octet-stream and the category is other.
        row("unknown extension") << "data.xyz" << t("application/octet-stream") << "application/octet-stream"
                                 << "other";
        // A given type is kept verbatim without lowercasing, so "Image/PNG" falls into other,
        // while "text/HTML" below still lands in documents.
        row("capitals kept") << "a.png" << t("Image/PNG") << "Image/PNG"
                             << "other";
        row("given type, no case folding") << "a" << t("text/HTML") << "text/HTML"
                                           << "documents";
        // The old binary xls and ppt types map to other, while doc and the OpenXML spreadsheet and
        // presentation types map to documents.
        row("xls") << "sheet.xls" << none << "application/vnd.ms-excel"
                   << "other";
        row("ppt") << "deck.ppt" << none << "application/vnd.ms-powerpoint"
                   << "other";
        row("xlsx") << "sheet.xlsx" << none << "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"
                    << "documents";
        row("pptx") << "deck.pptx" << none
                    << "application/vnd.openxmlformats-officedocument.presentationml.presentation"
                    << "documents";
        row("doc") << "letter.doc" << none << "application/msword"
                   << "documents";
        row("text message") << "message.txt" << none << "text/plain"
                            << "documents";
        row("any text type") << "x" << t("text/csv") << "text/csv"
                             << "documents";
        row("heic") << "IMG.HEIC" << none << "image/heic"
                    << "photos";
        row("mov") << "clip.mov" << none << "video/quicktime"
                   << "videos";
        row("m4a") << "voice.m4a" << none << "audio/mp4"
                   << "audio";
        row("zip") << "a.zip" << none << "application/zip"
                   << "archives";
        row("rar") << "a.rar" << none << "application/vnd.rar"
                   << "archives";
        row("7z") << "a.7z" << none << "application/x-7z-compressed"
                  << "archives";
        row("tar") << "a.tar" << none << "application/x-tar"
                   << "archives";
        row("given archive type") << "blob" << t("application/x-bzip-compressed") << "application/x-bzip-compressed"
                                  << "archives";
        // A given type beats the name even when unrelated: "a.zip" sent as application/json is
        // json and other, not archives.
        row("given unrelated type") << "a.zip" << t("application/json") << "application/json"
                                    << "other";
    }

    void mimeAndCategory()
    {
        QFETCH(QString, fileName);
        QFETCH(OptText, mimeType);
        QFETCH(QString, mime);
        QFETCH(QString, category);
        // Both functions take the same inputs, so each row checks the MIME type and the category
        // together.
        QCOMPARE(resolveMimeType(fileName, mimeType), mime);
        QCOMPARE(tembrixCategoryFor(fileName, mimeType), category);
    }

    void openFailsWithoutContactingHost_data()
    {
        // The saved path is optional because a received file may never have been stored.
        QTest::addColumn<OptText>("savedPath");
        QTest::addColumn<QString>("message");
        QTest::newRow("no path") << none << QStringLiteral("File location is not available");
        QTest::newRow("empty path") << t("") << QStringLiteral("File location is not available");
        QTest::newRow("missing file") << t("/nonexistent/tembrix/a.png")
                                      << QStringLiteral("This file is no longer available on your device.");
        QTest::newRow("folder, not a file")
            << OptText(QDir::tempPath()) << QStringLiteral("This file is no longer available on your device.");
    }

    void openFailsWithoutContactingHost()
    {
        QFETCH(OptText, savedPath);
        QFETCH(QString, message);
        // canOpenReceivedFile only checks that a non-empty path is present, so the missing-file
        // and folder rows still report true even though opening them fails.
        QCOMPARE(canOpenReceivedFile(savedPath), savedPath && !savedPath->isEmpty());
        // A failure comes back as a result value carrying a user-facing message, not as an
        // exception.
        QCOMPARE(openReceivedFile(QStringLiteral("a.png"), none, savedPath), (OpenFileResult{false, message}));
        QVERIFY(m_calls.isEmpty());
    }

    void openAsksHost_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<OptText>("mimeType");
        QTest::addColumn<QString>("openType");
        // The open type follows the category: photos, videos and audio ask for image, video and
        // audio, while documents and unknown files both go as "file".
        QTest::newRow("image by name") << "a.png" << none << "image";
        QTest::newRow("video by type") << "clip" << t("video/webm") << "video";
        QTest::newRow("audio") << "s.flac" << none << "audio";
        QTest::newRow("document") << "a.pdf" << none << "file";
        QTest::newRow("unknown") << "a" << none << "file";
    }

    void openAsksHost()
    {
        QFETCH(QString, fileName);
        QFETCH(OptText, mimeType);
        QFETCH(QString, openType);
        // The file must really exist, since a missing path is refused before the host is called.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("saved"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();

        QCOMPARE(openReceivedFile(fileName, mimeType, path), (OpenFileResult{true, std::nullopt}));
        QCOMPARE(m_calls.size(), 1);
        QCOMPARE(m_calls[0].path, path);
        QCOMPARE(m_calls[0].openType, openType);
    }

    void runnableNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("runnable");
        // Only the last extension counts and case is ignored: "x.tar.gz.sh" and "SETUP.EXE" are
        // runnable, and so is "x.jar " with its trailing space.
        for (const char *name :
             {"setup.exe", "SETUP.EXE", "a.msi",     "run.bat",       "run.cmd",        "x.com",  "x.scr",
              "x.ps1",     "x.vbs",     "x.desktop", "tool.AppImage", "app.jar",        "x.jnlp", "install.sh",
              "x.run",     "x.bin",     "x.apk",     "x.deb",         "x.rpm",          "x.py",   "x.pl",
              "x.rb",      "x.app",     "x.command", "x.tar.gz.sh",   "invoicefdp.jar", "x.jar "})
            QTest::addRow("%s", name) << QString::fromUtf8(name) << true;
        // Names without a dot, such as "sh" or "exe", a dot file, a trailing dot and an empty name
        // are not runnable, nor are near misses like "a.shx" or "a.exe.txt".
        for (const char *name : {"a.pdf", "a.txt", "photo.JPG", "a.zip", "a.tar.gz", "a.docx", "sh", "exe", "a.exe.txt",
                                 "a.shx", "a.jarx", "Makefile", ".bashrc", "a.", ""})
            QTest::addRow("%s", name) << QString::fromUtf8(name) << false;
    }

    void runnableNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, runnable);
        QCOMPARE(isRunnableFileName(name), runnable);
    }

    // A file that can run code opens its folder, never the program: by the name it was saved
    // under, or by the name it was sent with (the type the sender claimed does not count).
    void runnableFileShowsItsFolder_data()
    {
        QTest::addColumn<QString>("savedName");
        QTest::addColumn<QString>("givenName");
        QTest::addColumn<OptText>("mimeType");
        QTest::addColumn<bool>("folder");
        QTest::newRow("jar sent as a PDF") << "invoicefdp.jar"
                                           << "invoicefdp.jar" << t("application/pdf") << true;
        QTest::newRow("desktop entry sent as text") << "notes.desktop"
                                                    << "notes.desktop" << t("text/plain") << true;
        QTest::newRow("upper-case installer") << "SETUP.EXE"
                                              << "SETUP.EXE" << none << true;
        // The saved name differs from the sent one, as for a numbered copy, yet its extension
        // still marks it runnable.
        QTest::newRow("numbered copy") << "tool_(1).AppImage"
                                       << "tool.AppImage" << none << true;
        // Saved as "x" but sent as "x.sh": the sent name alone is enough to show the folder.
        QTest::newRow("given name runnable") << "x"
                                             << "x.sh" << none << true;
        QTest::newRow("document") << "report.pdf"
                                  << "report.pdf" << t("application/pdf") << false;
        QTest::newRow("photo") << "a.jpg"
                               << "a.jpg" << t("image/jpeg") << false;
    }

    void runnableFileShowsItsFolder()
    {
        QFETCH(QString, savedName);
        QFETCH(QString, givenName);
        QFETCH(OptText, mimeType);
        QFETCH(bool, folder);
        QTemporaryDir dir;
        const QString path = dir.filePath(savedName);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();

        QCOMPARE(openReceivedFile(givenName, mimeType, path), (OpenFileResult{true, std::nullopt}));
        QCOMPARE(m_calls.size(), 1);
        if (folder) {
            // The host is given the absolute folder holding the file, not the file itself.
            QCOMPARE(m_calls[0].path, QFileInfo(path).absolutePath());
            QCOMPARE(m_calls[0].openType, QStringLiteral("folder"));
        } else {
            QCOMPARE(m_calls[0].path, path);
            QVERIFY(m_calls[0].openType != QLatin1String("folder"));
        }
    }

    void relativePathIsHandedOverAbsolute()
    {
        // A saved name such as "-x.png" must never reach the host looking like an option.
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("-x.png")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // The working directory is process-wide, so it is restored right after the call and before
        // any check that could end the case early.
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const OpenFileResult r = openReceivedFile(QStringLiteral("-x.png"), none, QStringLiteral("-x.png"));
        QVERIFY(QDir::setCurrent(previous));
        QVERIFY(r.success);
        QCOMPARE(m_calls.size(), 1);
        // Comparing against the absolute path proves the relative "-x.png" was resolved first and
        // no longer starts with a dash.
        QCOMPARE(m_calls[0].path, QFileInfo(f).absoluteFilePath());
    }

    void hostRefusal_data()
    {
        QTest::addColumn<OptText>("hostMessage");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QString>("message");
        // A refusal with no message or "No application found" becomes the generic message; "File
        // not found" becomes the no-longer-available message.
        QTest::newRow("no message") << none << false << QStringLiteral("Could not open this file.");
        QTest::newRow("no app") << t("No application found") << false << QStringLiteral("Could not open this file.");
        QTest::newRow("gone") << t("File not found") << false
                              << QStringLiteral("This file is no longer available on your device.");
        // A thrown PlatformChannelError passes its own message through, and falls back to the
        // generic message when it has none.
        QTest::newRow("host error with message")
            << t("Opening is not allowed here") << true << QStringLiteral("Opening is not allowed here");
        QTest::newRow("host error without message") << none << true << QStringLiteral("Could not open this file.");
    }

    void hostRefusal()
    {
        QFETCH(OptText, hostMessage);
        QFETCH(bool, throws);
        QFETCH(QString, message);
        // The opener captures the row values by reference and replaces the one from init; the next
        // init installs a fresh one.
        setFileOpener([&](const QString &, const QString &) -> HostOpenResult {
            if (throws)
                throw PlatformChannelError(QStringLiteral("OPEN_FAILED"), hostMessage);
            return {false, hostMessage};
        });
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.txt"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // Both a refusal and a thrown channel error end as a failed result rather than escaping as
        // an exception.
        QCOMPARE(openReceivedFile(QStringLiteral("a.txt"), none, path), (OpenFileResult{false, message}));
    }
};

QTEST_GUILESS_MAIN(TestFileCategory)
#include "tst_file_category.moc"
