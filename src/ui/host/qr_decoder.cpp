#include "host/qr_decoder.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtConcurrent/QtConcurrentRun>
// text() as UTF-8 rather than the wide string of older releases.
#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

namespace tembrix {
namespace {

// A camera gives 30 frames a second; a few decodes a second find a code as fast as a hand holds
// it still, and leave the CPU to the rest.
constexpr qint64 kFrameIntervalMs = 150;

} // namespace

QStringList decodeQrCodes(const QImage &image)
{
    if (image.isNull())
        return {};
    QImage gray;
    if (image.hasAlphaChannel()) {
        // Transparent pixels count as the white paper they stand for, not as black.
        gray = QImage(image.size(), QImage::Format_Grayscale8);
        gray.fill(Qt::white);
        QPainter painter(&gray);
        painter.drawImage(0, 0, image);
    } else {
        gray = image.convertToFormat(QImage::Format_Grayscale8);
    }
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    QStringList codes;
    for (const ZXing::Result &result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid() || result.contentType() == ZXing::ContentType::Binary)
            continue;
        const QString text = QString::fromStdString(result.text());
        if (!text.isEmpty())
            codes.append(text);
    }
    return codes;
}

namespace {

// Image readers are large parsers of untrusted bytes: only these few, chosen by the file's
// signature, ever see a scanned file.
QByteArray allowedFormatOf(QIODevice &device)
{
    const QByteArray head = device.peek(16);
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return QByteArrayLiteral("png");
    if (head.startsWith("\xff\xd8\xff"))
        return QByteArrayLiteral("jpeg");
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return QByteArrayLiteral("gif");
    if (head.startsWith("BM"))
        return QByteArrayLiteral("bmp");
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return QByteArrayLiteral("webp");
    return {};
}

QrFileScan decodeQrDevice(QIODevice &device)
{
    const QByteArray format = allowedFormatOf(device);
    if (format.isEmpty())
        return {QrFileProblem::unsupportedFormat, {}};
    QImageReader reader(&device, format);
    // No second guess by content or name: the format above or nothing.
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    // The size is checked here; what decoding then allocates stays under QImageReader's
    // process-wide allocation limit (256 MiB by default), which is left as it is.
    if (!reader.canRead())
        return {QrFileProblem::unreadable, {}};
    const QSize size = reader.size();
    if (!size.isValid())
        return {QrFileProblem::unreadable, {}};
    if (size.width() > kQrMaxImageSide || size.height() > kQrMaxImageSide ||
        qint64(size.width()) * size.height() > kQrMaxImagePixels)
        return {QrFileProblem::tooLarge, {}};
    const QImage image = reader.read();
    if (image.isNull())
        return {QrFileProblem::unreadable, {}};
    return {QrFileProblem::none, decodeQrCodes(image)};
}

} // namespace

QrFileScan decodeQrFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QrFileProblem::unreadable, {}};
    return decodeQrDevice(file);
}

QrFileScan decodeQrImageData(const QByteArray &data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return decodeQrDevice(buffer);
}

QString qrFileProblemText(QrFileProblem problem)
{
    switch (problem) {
    case QrFileProblem::none:
        break;
    case QrFileProblem::unsupportedFormat:
        return QStringLiteral("Only PNG, JPEG, GIF, BMP and WebP images can be scanned.");
    case QrFileProblem::tooLarge:
        return QStringLiteral("That image is too large to scan (at most 8192 pixels a side and 40 megapixels).");
    case QrFileProblem::unreadable:
        return QStringLiteral("That image could not be read.");
    }
    return {};
}

QrFrameScanner::QrFrameScanner(QObject *parent)
    : QObject(parent)
{
    connect(&m_watcher, &QFutureWatcher<QStringList>::finished, this, [this] {
        const QStringList codes = m_watcher.result();
        if (!codes.isEmpty())
            Q_EMIT detected(codes);
    });
}

QrFrameScanner::~QrFrameScanner()
{
    // The decode holds only its own copy of the frame: let it end before the watcher goes.
    m_watcher.waitForFinished();
}

QObject *QrFrameScanner::videoSink() const
{
    return m_sink;
}

void QrFrameScanner::setVideoSink(QObject *sink)
{
    auto *videoSink = qobject_cast<QVideoSink *>(sink);
    if (videoSink == m_sink)
        return;
    if (m_sink)
        disconnect(m_sink, nullptr, this, nullptr);
    m_sink = videoSink;
    if (m_sink)
        connect(m_sink, &QVideoSink::videoFrameChanged, this, &QrFrameScanner::onFrame);
    Q_EMIT videoSinkChanged();
}

void QrFrameScanner::onFrame(const QVideoFrame &frame)
{
    if (m_watcher.isRunning() || (m_sinceLast.isValid() && m_sinceLast.elapsed() < kFrameIntervalMs))
        return;
    m_sinceLast.start();
    QImage image = frame.toImage();
    if (image.isNull())
        return;
    m_watcher.setFuture(QtConcurrent::run([image = std::move(image)] { return decodeQrCodes(image); }));
}

} // namespace tembrix
