/*
 * Unit tests for the display helpers: file-size and percentage formatting, the icon and colour
 * chosen for a file, recognition of in-memory text messages, device subtitles, OS labels, text
 * previews, history timestamps and transfer-rate lines. Each helper is a pure function checked
 * against expected strings, mostly through QTest data tables where one _data method lists rows and
 * the matching test fetches and compares them. fileKindLooksLikeItsTile ties the file-row visuals
 * to the pick-tile icon names and accent colours, so both stay consistent.
 */
#include "util/file_pick_category.h"
#include "util/file_type_visuals.h"
#include "util/format_helpers.h"

#include <QTest>

using namespace tembrix;

// Both enums are registered so they can be stored in QTest data columns and fetched with QFETCH.
Q_DECLARE_METATYPE(tembrix::FileIcon)
Q_DECLARE_METATYPE(tembrix::FilePickCategory)

class TestFormatHelpers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Units step at each 1024 and, from KB up, one decimal is shown; the unit is picked before
    // rounding, so 1048575 bytes is 1023.999 KB, shown as "1024.0 KB" rather than "1.0 MB", and
    // 2359296 bytes is 2.25 MB, rounded to "2.3 MB".
    void formatFileSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("0 B");
        QTest::newRow("512") << qint64(512) << QStringLiteral("512 B");
        QTest::newRow("last byte value") << qint64(1023) << QStringLiteral("1023 B");
        QTest::newRow("one KB") << qint64(1024) << QStringLiteral("1.0 KB");
        QTest::newRow("one and a half KB") << qint64(1536) << QStringLiteral("1.5 KB");
        QTest::newRow("rounds up within KB") << qint64(1048575) << QStringLiteral("1024.0 KB");
        QTest::newRow("one MB") << qint64(1048576) << QStringLiteral("1.0 MB");
        QTest::newRow("2.25 MB to one decimal") << qint64(2359296) << QStringLiteral("2.3 MB");
        QTest::newRow("last MB value") << qint64(1073741823) << QStringLiteral("1024.0 MB");
        QTest::newRow("one GB") << qint64(1073741824) << QStringLiteral("1.0 GB");
        // 5000000000 / 1073741824 is about 4.66, giving "4.7 GB"; GB is the largest unit, so
        // 2199023255552 bytes (2048 GB) is not turned into TB.
        QTest::newRow("five billion") << qint64(5000000000) << QStringLiteral("4.7 GB");
        QTest::newRow("terabytes stay in GB") << qint64(2199023255552) << QStringLiteral("2048.0 GB");
    }

    void formatFileSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        QCOMPARE(tembrix::formatFileSize(bytes), expected);
    }

    // Colours are taken from the pick-tile accent colours rather than hard-coded, so a palette
    // change needs no test change.
    void fileVisuals_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<tembrix::FileIcon>("icon");
        QTest::addColumn<quint32>("color");

        // A file's colour is its kind's pick tile colour.
        const quint32 green = filePickAccentColor(FilePickCategory::images),
                      violet = filePickAccentColor(FilePickCategory::videos),
                      red = filePickAccentColor(FilePickCategory::audio),
                      blue = filePickAccentColor(FilePickCategory::documents),
                      amber = filePickAccentColor(FilePickCategory::archives),
                      slate = filePickAccentColor(FilePickCategory::other);
        const QString none;
        // Adds one data row in column order; the tag names the case being tested.
        const auto row = [](const char *tag, const QString &name, const QString &mime, FileIcon icon, quint32 color) {
            QTest::newRow(tag) << name << mime << icon << color;
        };
        // With an extension it does not know, such as ".raw2", the MIME type decides; MIME and
        // extension checks ignore case.
        row("image by MIME, odd name", QStringLiteral("scan.raw2"), QStringLiteral("image/heic"), FileIcon::image,
            green);
        row("MIME in upper case", QStringLiteral("x"), QStringLiteral("IMAGE/PNG"), FileIcon::image, green);
        row("jpg by name", QStringLiteral("a.jpg"), none, FileIcon::image, green);
        row("PNG name in upper case", QStringLiteral("A.PNG"), QStringLiteral("application/octet-stream"),
            FileIcon::image, green);
        row("jpeg name only: image icon and colour", QStringLiteral("photo.jpeg"), none, FileIcon::image, green);
        row("gif name only", QStringLiteral("a.gif"), none, FileIcon::image, green);
        row("webp name only", QStringLiteral("a.webp"), none, FileIcon::image, green);
        row("video by MIME", QStringLiteral("clip"), QStringLiteral("video/webm"), FileIcon::movie, violet);
        row("mp4 by name", QStringLiteral("a.mp4"), none, FileIcon::movie, violet);
        row("mov name only", QStringLiteral("a.mov"), none, FileIcon::movie, violet);
        row("mkv name only", QStringLiteral("a.mkv"), none, FileIcon::movie, violet);
        row("audio by MIME", QStringLiteral("song"), QStringLiteral("audio/ogg"), FileIcon::audioTrack, red);
        row("mp3 by name", QStringLiteral("a.mp3"), none, FileIcon::audioTrack, red);
        row("wav name only", QStringLiteral("a.wav"), none, FileIcon::audioTrack, red);
        row("pdf by MIME", QStringLiteral("doc"), QStringLiteral("application/pdf"), FileIcon::pdfDocument, blue);
        row("report.PDF with octet-stream", QStringLiteral("report.PDF"), QStringLiteral("application/octet-stream"),
            FileIcon::pdfDocument, blue);
        row("text by MIME", QStringLiteral("notes"), QStringLiteral("text/markdown"), FileIcon::textDocument, blue);
        row("txt name only", QStringLiteral("a.txt"), none, FileIcon::textDocument, blue);
        row("zip", QStringLiteral("b.zip"), QStringLiteral("application/zip"), FileIcon::archive, amber);
        row("RAR in upper case", QStringLiteral("B.RAR"), none, FileIcon::archive, amber);
        // The extension is what the desktop opens the file by: a type that contradicts it is not shown.
        row("image MIME on .mp4", QStringLiteral("a.mp4"), QStringLiteral("image/png"), FileIcon::movie, violet);
        row("PDF MIME on .jar", QStringLiteral("invoicefdp.jar"), QStringLiteral("application/pdf"),
            FileIcon::genericFile, slate);
        row("image MIME on .exe", QStringLiteral("photo.exe"), QStringLiteral("image/png"), FileIcon::genericFile,
            slate);
        row("PDF MIME on .zip", QStringLiteral("a.zip"), QStringLiteral("application/pdf"), FileIcon::archive, amber);
        row("video MIME on .pdf", QStringLiteral("a.pdf"), QStringLiteral("video/mp4"), FileIcon::pdfDocument, blue);
        row("matching MIME on .jpeg", QStringLiteral("a.jpeg"), QStringLiteral("image/jpeg"), FileIcon::image, green);
        // Only the final suffix counts, so "a.pdf.bak" is generic; likewise a MIME type must start
        // with its family, so "application/x-image/" is not an image.
        row("name test is a suffix", QStringLiteral("a.pdf.bak"), none, FileIcon::genericFile, slate);
        row("MIME test is a prefix", QStringLiteral("x"), QStringLiteral("application/x-image/"), FileIcon::genericFile,
            slate);
        row("nothing known", QStringLiteral("data.bin"), QStringLiteral("application/x-custom"), FileIcon::genericFile,
            slate);
        row("empty", none, none, FileIcon::genericFile, slate);
    }

    void fileVisuals()
    {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QFETCH(tembrix::FileIcon, icon);
        QFETCH(quint32, color);
        QCOMPARE(fileIconFor(name, mime), icon);
        // Colours are compared as hexadecimal strings so a failing row prints readable colour
        // values.
        QCOMPARE(QString::number(fileIconColorFor(name, mime), 16), QString::number(color, 16));
    }

    // The pick tiles and the file rows tell a kind by the same icon and colour.
    void fileKindLooksLikeItsTile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<FilePickCategory>("category");
        QTest::newRow("image") << QStringLiteral("a.png") << FilePickCategory::images;
        QTest::newRow("video") << QStringLiteral("a.mp4") << FilePickCategory::videos;
        QTest::newRow("audio") << QStringLiteral("a.mp3") << FilePickCategory::audio;
        QTest::newRow("archive") << QStringLiteral("a.zip") << FilePickCategory::archives;
        QTest::newRow("other") << QStringLiteral("a.bin") << FilePickCategory::other;
    }

    // For each kind, the icon name and colour of a file row must equal those of its pick tile.
    void fileKindLooksLikeItsTile()
    {
        QFETCH(QString, name);
        QFETCH(FilePickCategory, category);
        QCOMPARE(fileIconName(fileIconFor(name, QString())), filePickIconName(category));
        QCOMPARE(fileIconColorFor(name, QString()), filePickAccentColor(category));
    }

    // All three conditions must hold: the exact name "message.txt" (case matters), the exact type
    // "text/plain" with no parameters, and bytes held in memory.
    void isTextMessageFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<bool>("hasBytes");
        QTest::addColumn<bool>("expected");
        const QString message = QStringLiteral("message.txt");
        const QString plain = QStringLiteral("text/plain");
        QTest::newRow("message") << message << plain << true << true;
        QTest::newRow("file on disk") << message << plain << false << false;
        QTest::newRow("other name") << QStringLiteral("notes.txt") << plain << true << false;
        QTest::newRow("name case matters") << QStringLiteral("Message.txt") << plain << true << false;
        QTest::newRow("charset parameter") << message << QStringLiteral("text/plain; charset=utf-8") << true << false;
        QTest::newRow("other type") << message << QStringLiteral("text/markdown") << true << false;
    }

    void isTextMessageFile()
    {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QFETCH(bool, hasBytes);
        QFETCH(bool, expected);
        QCOMPARE(tembrix::isTextMessageFile(name, mime, hasBytes), expected);
    }

    // The device row's second line: model when it says more than the alias, else the platform.
    void deviceSubtitle_data()
    {
        // Expected rules: a model different from the alias (case-sensitive compare) is shown
        // trimmed; a model equal to the alias is shown through OS-label formatting, so "laptop-7"
        // becomes "Laptop-7"; a missing model shows "Unknown"; the IP follows after " · ".
        QTest::addColumn<QString>("alias");
        QTest::addColumn<std::optional<QString>>("model");
        QTest::addColumn<QString>("expected");
        const auto m = [](const char *text) { return std::optional<QString>(QString::fromUtf8(text)); };
        QTest::newRow("model") << QStringLiteral("Kim") << m("Pixel 8") << QStringLiteral("Pixel 8 · 10.0.0.7");
        QTest::newRow("no model") << QStringLiteral("Kim") << std::optional<QString>()
                                  << QStringLiteral("Unknown · 10.0.0.7");
        QTest::newRow("blank model") << QStringLiteral("Kim") << m("  ") << QStringLiteral("   · 10.0.0.7");
        QTest::newRow("model is alias") << QStringLiteral("laptop-7") << m("laptop-7")
                                        << QStringLiteral("Laptop-7 · 10.0.0.7");
        QTest::newRow("known platform as alias")
            << QStringLiteral("ANDROID") << m("ANDROID") << QStringLiteral("Android · 10.0.0.7");
        QTest::newRow("known platform, other alias")
            << QStringLiteral("Kim") << m("ANDROID") << QStringLiteral("ANDROID · 10.0.0.7");
        QTest::newRow("padded model") << QStringLiteral("Kim") << m(" Mac mini ")
                                      << QStringLiteral("Mac mini · 10.0.0.7");
        QTest::newRow("case differs from alias")
            << QStringLiteral("iOS") << m("ios") << QStringLiteral("ios · 10.0.0.7");
        QTest::newRow("macos") << QStringLiteral("x") << m("x") << QStringLiteral("X · 10.0.0.7");
    }

    void deviceSubtitle()
    {
        QFETCH(QString, alias);
        QFETCH(std::optional<QString>, model);
        QFETCH(QString, expected);
        Device device;
        device.alias = alias;
        device.deviceModel = model;
        device.ip = QStringLiteral("10.0.0.7");
        QCOMPARE(tembrix::deviceSubtitle(device), expected);
    }

    // Missing or empty input gives "Unknown"; "MACOS" has its own spelling, other values get an
    // upper-case first letter and lower-case rest, which also works for non-ASCII letters.
    void formatOsLabel()
    {
        QCOMPARE(tembrix::formatOsLabel(std::nullopt), QStringLiteral("Unknown"));
        QCOMPARE(tembrix::formatOsLabel(QString()), QStringLiteral("Unknown"));
        QCOMPARE(tembrix::formatOsLabel(QStringLiteral("MACOS")), QStringLiteral("macOS"));
        QCOMPARE(tembrix::formatOsLabel(QStringLiteral("linux")), QStringLiteral("Linux"));
        QCOMPARE(tembrix::formatOsLabel(QStringLiteral("windows")), QStringLiteral("Windows"));
        QCOMPARE(tembrix::formatOsLabel(QStringLiteral("éclair")), QStringLiteral("Éclair"));
    }

    // Without bytes the preview is the formatted size; an empty buffer is also shown as a size ("0
    // B"), but text that is only whitespace reads "Empty message"; trimmed text longer than 80
    // characters is cut to 80 followed by an ellipsis.
    void textPreview_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("bytes");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("expected");
        const QString hundred = QString(100, QLatin1Char('a'));
        QTest::newRow("no bytes") << std::optional<QByteArray>() << qint64(1536) << QStringLiteral("1.5 KB");
        QTest::newRow("empty buffer") << std::optional<QByteArray>(QByteArray()) << qint64(0) << QStringLiteral("0 B");
        QTest::newRow("spaces") << std::optional<QByteArray>("  \n ") << qint64(4) << QStringLiteral("Empty message");
        QTest::newRow("trimmed") << std::optional<QByteArray>("\n hi \n") << qint64(6) << QStringLiteral("hi");
        QTest::newRow("80 kept") << std::optional<QByteArray>(QString(80, QLatin1Char('b')).toUtf8()) << qint64(80)
                                 << QString(80, QLatin1Char('b'));
        QTest::newRow("100 cut") << std::optional<QByteArray>(hundred.toUtf8()) << qint64(100)
                                 << QString(80, QLatin1Char('a')) + QStringLiteral("…");
    }

    void textPreview()
    {
        QFETCH(std::optional<QByteArray>, bytes);
        QFETCH(qint64, size);
        QFETCH(QString, expected);
        CrossFile file;
        file.name = QStringLiteral("message.txt");
        file.mimeType = QStringLiteral("text/plain");
        file.bytes = bytes;
        file.size = size;
        QCOMPARE(tembrix::textPreview(file), expected);
    }

    // Today and Yesterday are judged by calendar day, not by a 24-hour window, and also work
    // across a year boundary; older dates show the full date and time.
    void historyTimestamps()
    {
        const QDateTime now(QDate(2026, 3, 5), QTime(14, 30));
        QCOMPARE(formatHistoryTimestamp(QDateTime(QDate(2026, 3, 5), QTime(7, 3)), now), QStringLiteral("Today 07:03"));
        QCOMPARE(formatHistoryTimestamp(QDateTime(QDate(2026, 3, 4), QTime(23, 59)), now),
                 QStringLiteral("Yesterday 23:59"));
        QCOMPARE(formatHistoryTimestamp(QDateTime(QDate(2026, 3, 3), QTime(9, 5)), now),
                 QStringLiteral("2026-03-03 09:05"));
        QCOMPARE(formatHistoryTimestamp(QDateTime(QDate(2025, 12, 31), QTime(0, 0)),
                                        QDateTime(QDate(2026, 1, 1), QTime(0, 1))),
                 QStringLiteral("Yesterday 00:00"));
        // A date in the future is shown in full.
        QCOMPARE(formatHistoryTimestamp(QDateTime(QDate(2026, 3, 6), QTime(1, 2)), now),
                 QStringLiteral("2026-03-06 01:02"));
    }

    void summaries()
    {
        // The singular form is used only for exactly one file; zero takes the plural.
        QCOMPARE(filesReadyTitle(1), QStringLiteral("1 file ready"));
        QCOMPARE(filesReadyTitle(3), QStringLiteral("3 files ready"));
        QCOMPARE(filesReadyTitle(0), QStringLiteral("0 files ready"));
        // Whole percentages, held to 0..100, halves up.
        const QList<QPair<double, int>> percents = {{0.4246, 42}, {0.5, 50},  {0.005, 1}, {0.994, 99},
                                                    {0.995, 100}, {1.7, 100}, {-0.2, 0},  {qQNaN(), 0}};
        for (const auto &[fraction, expected] : percents)
            QCOMPARE(percentOf(fraction), expected);
        // A rate of 0 gives an empty line, and a negative time left omits the remaining-time part.
        QCOMPARE(transferRateLine(0, -1), QString());
        QCOMPARE(transferRateLine(2.5 * 1024 * 1024, -1), QStringLiteral("2.5 MB/s"));
        // Remaining seconds round up (11.2 s shows "12 s"); 125 s shows "2 min"; 12000 s is 3
        // hours and 20 minutes, shown as "3 h 20 min".
        QCOMPARE(transferRateLine(2.5 * 1024 * 1024, 11.2), QStringLiteral("2.5 MB/s · 12 s left"));
        QCOMPARE(transferRateLine(1024, 125), QStringLiteral("1.0 KB/s · 2 min left"));
        QCOMPARE(transferRateLine(1024, 3 * 3600 + 20 * 60), QStringLiteral("1.0 KB/s · 3 h 20 min left"));
    }
};

// QTEST_MAIN creates the application object the build selects, unlike the GUI-less main in the
// selection tests.
QTEST_MAIN(TestFormatHelpers)
#include "tst_format_helpers.moc"
