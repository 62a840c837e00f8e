#pragma once

#include <QElapsedTimer>
#include <QFutureWatcher>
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

struct QrFileScan
{
    bool isImage = false;
    QStringList codes;
};

// Reads the file at `path` as an image (by its content, not its name) and decodes its codes.
QrFileScan decodeQrFile(const QString &path);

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
