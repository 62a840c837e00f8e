#pragma once

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QIODevice>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class QVideoFrame;
class QVideoSink;

namespace tembrix {

// The texts of the QR codes in `image`, in the order they are found. Codes that hold no text
// (binary content) are left out; a null image gives none.
QStringList decodeQrCodes(const QImage &image);

// Why a file's codes could not be read.
enum class QrFileProblem {
    none,
    // Not PNG, JPEG, GIF, BMP or WebP by its content: no other image reader sees the file.
    unsupportedFormat,
    // Wider or taller than kQrMaxImageSide, or more than kQrMaxImagePixels pixels.
    tooLarge,
    // One of the allowed formats, but it does not decode (cut short, damaged, missing).
    unreadable,
};

struct QrFileScan
{
    QrFileProblem problem = QrFileProblem::unreadable;
    QStringList codes;

    bool isImage() const { return problem == QrFileProblem::none; }
};

constexpr int kQrMaxImageSide = 8192;
constexpr qint64 kQrMaxImagePixels = 40'000'000;

// Reads the file at `path` as an image and decodes its codes. The format is told by the file's
// first bytes, never by its name, and only the readers of the allowed formats see it; the size
// is checked before any pixel is decoded.
QrFileScan decodeQrFile(const QString &path);
// The same for an image's bytes (a copied image).
QrFileScan decodeQrImageData(const QByteArray &data);
// The sentence the pairing page shows for a file it could not scan.
QString qrFileProblemText(QrFileProblem problem);

// Feeds a camera's frames to the decoder: at most one frame is decoded at a time, off the GUI
// thread, and frames arriving meanwhile are dropped, so a slow decode never queues up behind a
// 30 fps camera.
class QrFrameScanner : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // The VideoOutput's videoSink.
    Q_PROPERTY(QObject *videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)

public:
    explicit QrFrameScanner(QObject *parent = nullptr);
    ~QrFrameScanner() override;

    QObject *videoSink() const;
    void setVideoSink(QObject *sink);

Q_SIGNALS:
    void videoSinkChanged();
    // One frame's codes; only frames with at least one code are reported.
    void detected(const QStringList &codes);

private:
    void onFrame(const QVideoFrame &frame);

    QPointer<QVideoSink> m_sink;
    QFutureWatcher<QStringList> m_watcher;
    QElapsedTimer m_sinceLast;
};

} // namespace tembrix
