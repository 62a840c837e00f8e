/*
 * Declares the two QML painted items: RoundedImage, which has a source and a corner radius, and
 * ProgressArc, whose four properties share one changed signal.
 */
#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace tembrix {

// An image from the resources drawn to the item's size with rounded, anti-aliased corners.
class RoundedImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit RoundedImage(QQuickItem *parent = nullptr);

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sourceChanged();
    void radiusChanged();

private:
    QUrl m_source;
    qreal m_radius = 0;
    // The image as loaded, kept so that each new size is scaled from the full-resolution image. It
    // is null when loading failed, and paint then draws nothing.
    QImage m_image;
    // The image at the last painted size in device pixels; it is emptied on a new source and
    // rebuilt whenever the size differs.
    QImage m_scaled;
};

// A circular arc, for the busy indicator: `startAngle` and `spanAngle` in degrees, clockwise
// from twelve o'clock.
class ProgressArc : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(qreal lineWidth READ lineWidth WRITE setLineWidth NOTIFY changed)
    Q_PROPERTY(qreal startAngle READ startAngle WRITE setStartAngle NOTIFY changed)
    Q_PROPERTY(qreal spanAngle READ spanAngle WRITE setSpanAngle NOTIFY changed)

public:
    explicit ProgressArc(QQuickItem *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    qreal lineWidth() const { return m_lineWidth; }
    void setLineWidth(qreal width);
    qreal startAngle() const { return m_startAngle; }
    void setStartAngle(qreal angle);
    qreal spanAngle() const { return m_spanAngle; }
    void setSpanAngle(qreal angle);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    // Emitted for any of the four properties, so a binding on one of them is re-evaluated when any
    // of them changes.
    void changed();

private:
    // Stores value, repaints and emits changed, but only when value differs from member.
    template <class T> void assign(T &member, const T &value);

    QColor m_color = Qt::black;
    qreal m_lineWidth = 2.5;
    // With a span of 270, the default arc runs clockwise from twelve o'clock to nine o'clock.
    qreal m_startAngle = 0;
    qreal m_spanAngle = 270;
};

} // namespace tembrix
