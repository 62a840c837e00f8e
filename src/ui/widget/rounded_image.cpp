/*
 * Paints two Qt Quick items by hand. RoundedImage loads its image once per source change, keeps a
 * copy scaled to the item's size in device pixels, and fills a rounded rectangle with that copy as
 * a brush. ProgressArc strokes an arc; all four of its setters go through one helper that repaints
 * and emits a single shared signal.
 */
#include "widget/rounded_image.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

namespace tembrix {

RoundedImage::RoundedImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void RoundedImage::setSource(const QUrl &source)
{
    if (source == m_source)
        return;
    m_source = source;
    // A qrc URL becomes a ":/…" resource path for QImage; any other URL goes through toLocalFile,
    // which gives an empty path for a non-local URL, so the image stays null and nothing is drawn.
    const QString path =
        source.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + source.path() : source.toLocalFile();
    m_image = QImage(path);
    if (m_image.isNull())
        qWarning("RoundedImage: cannot load %s", qPrintable(source.toString()));
    // Emptying the cache makes the next paint rescale from the new image.
    m_scaled = {};
    update();
    Q_EMIT sourceChanged();
}

void RoundedImage::setRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    update();
    Q_EMIT radiusChanged();
}

void RoundedImage::paint(QPainter *painter)
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // The target is in device pixels: a 100 × 50 item at ratio 2 gives 200 × 100. The brush is
    // then scaled by 1/dpr, so one image pixel covers one device pixel.
    const QSize target = (size() * dpr).toSize();
    if (m_scaled.size() != target)
        m_scaled = m_image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Filling a rounded path with the image keeps the corners smooth; a clip would not be.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPointF(0, 0), size()), m_radius, m_radius);
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter->setPen(Qt::NoPen);
    QBrush texture(m_scaled);
    texture.setTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
    painter->setBrush(texture);
    painter->drawPath(shape);
}

ProgressArc::ProgressArc(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

template <class T> void ProgressArc::assign(T &member, const T &value)
{
    if (member == value)
        return;
    member = value;
    update();
    Q_EMIT changed();
}

void ProgressArc::setColor(const QColor &color)
{
    assign(m_color, color);
}
void ProgressArc::setLineWidth(qreal width)
{
    assign(m_lineWidth, width);
}
void ProgressArc::setStartAngle(qreal angle)
{
    assign(m_startAngle, angle);
}
void ProgressArc::setSpanAngle(qreal angle)
{
    assign(m_spanAngle, angle);
}

void ProgressArc::paint(QPainter *painter)
{
    // A stroke lies half inside and half outside its path, so insetting by half the width keeps it
    // within the item: 40 × 40 at width 2.5 gives a 37.5 square from (1.25, 1.25).
    const qreal inset = m_lineWidth / 2;
    const QRectF box(inset, inset, width() - m_lineWidth, height() - m_lineWidth);
    if (box.width() <= 0 || box.height() <= 0)
        return;
    QPen pen(m_color, m_lineWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter->setRenderHint(QPainter::Antialiasing);
    // The defaults, start 0 and span 270, become a start of 1440 and a span of -4320; the negative
    // span makes QPainter draw clockwise.
    painter->setPen(pen);
    // QPainter counts sixteenths of a degree, anticlockwise from three o'clock.
    painter->drawArc(box, int((90 - m_startAngle) * 16), int(-m_spanAngle * 16));
}

} // namespace tembrix
