// QR codes as the pairing page draws and reads them: drawn at level L in the smallest version,
// read back from the drawing, from image files of the allowed formats only, within a size limit,
// and from what is not an image.
#include <QTest>

#ifdef TEMBRIX_QR_CODES

#include "host/qr_decoder.h"
#include "util/pairing_codec.h"
#include "widget/qr_code_item.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

using namespace tembrix;
using qrcodegen::QrCode;

namespace {

const QString kFp = QStringLiteral("3f1e2d4c5b6a79880123456789abcdef3f1e2d4c5b6a79880123456789abcdef");

// The item's drawing of `text`, `side` pixels wide, on a white margin (the page's panel).
QImage drawn(const QString &text, int side, int margin = 20, QImage::Format format = QImage::Format_RGB32)
{
    QrCodeItem item;
    item.setSize(QSizeF(side, side));
    item.setText(text);
    QImage image(side + 2 * margin, side + 2 * margin, format);
    image.fill(format == QImage::Format_ARGB32 ? Qt::transparent : Qt::white);
    QPainter painter(&image);
    painter.translate(margin, margin);
    item.paint(&painter);
    return image;
}

QByteArray encoded(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG that claims `width` × `height` grey pixels and holds none: decoding it fails, so only a
// size check before decoding can tell it "too large".
QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    const auto be32 = [](quint32 v) {
        QByteArray bytes(4, '\0');
        for (int i = 0; i < 4; ++i)
            bytes[i] = char(v >> (24 - 8 * i));
        return bytes;
    };
    const auto chunk = [&](const QByteArray &type, const QByteArray &data) {
        return be32(quint32(data.size())) + type + data + be32(crc32(type + data));
    };
    const QByteArray ihdr = be32(width) + be32(height) + QByteArray("\x08\x00\x00\x00\x00", 5);
    // One row's worth of an empty zlib stream: the header is complete, the pixels are missing.
    const QByteArray idat("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", {});
}

QrFileScan scanBytes(const QByteArray &content)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("code.png"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(content);
    file.close();
    return decodeQrFile(path);
}

const QString kCodeText = QStringLiteral("tembrix://pair?ip=10.0.0.2&port=53317&fp=f&alias=A");

} // namespace

class TestQrCodes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("side");

        const QString plain =
            encodePairingPayload(QStringLiteral("My Device"), kFp, false, QStringLiteral("192.168.1.5"), 53317);
        QTest::newRow("pairing link at the page's 220 px") << plain << 220;
        QTest::newRow("pairing link, large") << plain << 600;
        QTest::newRow("alias in Hebrew and an emoji")
            << encodePairingPayload(QStringLiteral("\u05e9\u05d5\u05dc\u05d7\u05df \U0001F4BB"), kFp, true,
                                    QStringLiteral("10.0.0.2"), 8080)
            << 300;
        QTest::newRow("long alias, a high version")
            << encodePairingPayload(QString(200, QLatin1Char('A')), kFp, false, QStringLiteral("10.0.0.2"), 1) << 500;
    }

    void roundTrip()
    {
        QFETCH(QString, text);
        QFETCH(int, side);

        const std::optional<QrCode> code = encodeQrCode(text);
        QVERIFY(code);
        QCOMPARE(code->getErrorCorrectionLevel(), QrCode::Ecc::LOW);
        // The smallest version: one fewer cannot hold the text at level L.
        const auto segments = qrcodegen::QrSegment::makeSegments(text.toUtf8().constData());
        if (code->getVersion() > 1) {
            QVERIFY_THROWS_EXCEPTION(
                qrcodegen::data_too_long,
                QrCode::encodeSegments(segments, QrCode::Ecc::LOW, 1, code->getVersion() - 1, -1, false));
        }

        QCOMPARE(decodeQrCodes(drawn(text, side)), QStringList{text});
    }

    // The encoder's default raises the level wherever the version has room to spare (a short
    // text in version 1 would come out at level H); the drawn code stays at L.
    void levelIsNotRaised()
    {
        const QString text = QStringLiteral("hello");
        const auto segments = qrcodegen::QrSegment::makeSegments(text.toUtf8().constData());
        QVERIFY(QrCode::encodeSegments(segments, QrCode::Ecc::LOW).getErrorCorrectionLevel() != QrCode::Ecc::LOW);
        const std::optional<QrCode> code = encodeQrCode(text);
        QVERIFY(code);
        QCOMPARE(code->getVersion(), 1);
        QCOMPARE(code->getErrorCorrectionLevel(), QrCode::Ecc::LOW);
    }

    void nothingToDraw()
    {
        QVERIFY(!encodeQrCode(QString()));
        QVERIFY(!encodeQrCode(QString(8000, QLatin1Char('x'))));
        QrCodeItem item;
        item.setText(QString(8000, QLatin1Char('x')));
        QCOMPARE(item.modules(), 0);
        // Still a white square, and no crash.
        const QImage image = drawn(QString(8000, QLatin1Char('x')), 100, 0);
        QCOMPARE(image.pixelColor(50, 50), QColor(Qt::white));
    }

    // A code on a transparent background (a copied image often has one) reads as on paper.
    void transparentBackground()
    {
        const QString text = QStringLiteral("tembrix://pair?ip=10.0.0.2&port=53317&fp=f&alias=A");
        QImage image(240, 240, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            // Only the dark modules are painted: the light ones stay transparent.
            const std::optional<QrCode> code = encodeQrCode(text);
            QPainter painter(&image);
            const int n = code->getSize();
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                    if (code->getModule(x, y))
                        painter.fillRect(QRect(30 + x * 6, 30 + y * 6, 6, 6), Qt::black);
        }
        QCOMPARE(decodeQrCodes(image), QStringList{text});
    }

    void twoCodesInOneImage()
    {
        const QString first = QStringLiteral("tembrix://pair?ip=10.0.0.2&port=1&fp=a&alias=A");
        const QString second = QStringLiteral("hello");
        QImage image(700, 340, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.drawImage(0, 0, drawn(first, 300));
        painter.drawImage(360, 0, drawn(second, 300));
        painter.end();
        QStringList codes = decodeQrCodes(image);
        codes.sort();
        QCOMPARE(codes, (QStringList{second, first}));
    }

    void files_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("isImage");
        QTest::addColumn<QStringList>("codes");

        const QString text = QStringLiteral("tembrix://pair?ip=10.0.0.2&port=53317&fp=f&alias=A");
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            drawn(text, 220).save(&buffer, "PNG");
        }
        QByteArray blank;
        {
            QBuffer buffer(&blank);
            buffer.open(QIODevice::WriteOnly);
            QImage white(64, 64, QImage::Format_RGB32);
            white.fill(Qt::white);
            white.save(&buffer, "JPG");
        }
        QTest::newRow("a PNG with a code") << png << true << QStringList{text};
        QTest::newRow("a JPEG without a code") << blank << true << QStringList{};
        QTest::newRow("text named .png") << QByteArray("tembrix://pair?ip=1&port=2&fp=3&alias=4") << false
                                         << QStringList{};
        QTest::newRow("empty file") << QByteArray() << false << QStringList{};
        QTest::newRow("PNG cut after its header") << png.left(40) << false << QStringList{};
    }

    void files()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, isImage);
        QFETCH(QStringList, codes);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("code.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const QrFileScan scan = decodeQrFile(path);
        QCOMPARE(scan.isImage(), isImage);
        QCOMPARE(scan.codes, codes);
    }

    // Each allowed format is read by content; the name says .png for all of them.
    void allowedFormats_data()
    {
        QTest::addColumn<QByteArray>("content");

        const QImage code = drawn(kCodeText, 220);
        QTest::newRow("PNG") << encoded(code, "PNG");
        QTest::newRow("JPEG") << encoded(code, "JPEG", 95);
        QTest::newRow("BMP") << encoded(code, "BMP");
        QTest::newRow("WebP") << encoded(code, "WEBP", 100);
    }

    void allowedFormats()
    {
        QFETCH(QByteArray, content);
        const QrFileScan scan = scanBytes(content);
        QCOMPARE(scan.problem, QrFileProblem::none);
        QCOMPARE(scan.codes, QStringList{kCodeText});
        // A copied image's bytes go the same way.
        QCOMPARE(decodeQrImageData(content).codes, QStringList{kCodeText});
    }

    // Other formats the installed readers know, holding the same code, are never decoded.
    void otherFormatsRefused_data()
    {
        QTest::addColumn<QByteArray>("content");

        const QImage code = drawn(kCodeText, 220);
        QTest::newRow("XPM") << encoded(code, "XPM");
        QTest::newRow("PPM") << encoded(code, "PPM");
        QTest::newRow("TIFF") << encoded(code, "TIFF");
        QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"260\" height=\"260\">"
                         "<rect width=\"260\" height=\"260\" fill=\"white\"/>";
        const std::optional<QrCode> qr = encodeQrCode(kCodeText);
        for (int y = 0; y < qr->getSize(); ++y) {
            for (int x = 0; x < qr->getSize(); ++x) {
                if (qr->getModule(x, y))
                    svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"6\" height=\"6\"/>")
                               .arg(40 + 6 * x)
                               .arg(40 + 6 * y)
                               .toUtf8();
            }
        }
        QTest::newRow("SVG") << svg + "</svg>";
    }

    void otherFormatsRefused()
    {
        QFETCH(QByteArray, content);
        QVERIFY(!content.isEmpty());
        const QrFileScan scan = scanBytes(content);
        QCOMPARE(scan.problem, QrFileProblem::unsupportedFormat);
        QCOMPARE(scan.codes, QStringList{});
        QCOMPARE(decodeQrImageData(content).problem, QrFileProblem::unsupportedFormat);
        QCOMPARE(qrFileProblemText(scan.problem),
                 QStringLiteral("Only PNG, JPEG, GIF, BMP and WebP images can be scanned."));
    }

    // The size is taken from the header and refused before any pixel is decoded.
    void tooLarge_data()
    {
        QTest::addColumn<QByteArray>("content");

        QImage wide(9000, 300, QImage::Format_RGB32);
        wide.fill(Qt::white);
        {
            QPainter painter(&wide);
            painter.drawImage(0, 0, drawn(kCodeText, 220));
        }
        QTest::newRow("a real code, 9000 wide") << encoded(wide, "PNG");
        QTest::newRow("7000 x 7000 claimed") << pngHeaderOnly(7000, 7000);
        QTest::newRow("100000 x 100000 claimed") << pngHeaderOnly(100000, 100000);
    }

    void tooLarge()
    {
        QFETCH(QByteArray, content);
        const QrFileScan scan = scanBytes(content);
        QCOMPARE(scan.problem, QrFileProblem::tooLarge);
        QCOMPARE(scan.codes, QStringList{});
        QVERIFY(qrFileProblemText(scan.problem).startsWith(QStringLiteral("That image is too large")));
    }

    void missingFile()
    {
        QVERIFY(!decodeQrFile(QStringLiteral("/nonexistent/code.png")).isImage());
        QCOMPARE(decodeQrCodes(QImage()), QStringList{});
    }
};

#else

class TestQrCodes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void skipped() { QSKIP("built without the screens"); }
};

#endif

QTEST_MAIN(TestQrCodes)

#include "tst_qr_codes.moc"
