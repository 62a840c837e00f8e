#include "widget/qr_code_item.h"

#include <QPainter>
#include <cmath>

namespace tembrix {

std::optional<qrcodegen::QrCode> encodeQrCode(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QByteArray utf8 = text.toUtf8();
    try {
        const std::vector<qrcodegen::QrSegment> segments = qrcodegen::QrSegment::makeSegments(utf8.constData());
        // boostEcl false: level L keeps the modules as large as possible for a camera across
        // the room; the library would otherwise raise the level whenever the version allows.
        return qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::LOW, qrcodegen::QrCode::MIN_VERSION,
                                                 qrcodegen::QrCode::MAX_VERSION, -1, false);
    } catch (const qrcodegen::data_too_long &) {
        return std::nullopt;
    }
}

QrCodeItem::QrCodeItem(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setImplicitSize(220, 220);
}

void QrCodeItem::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    m_code = encodeQrCode(text);
    update();
    Q_EMIT textChanged();
}

void QrCodeItem::paint(QPainter *painter)
{
    const qreal side = std::min(width(), height());
    if (side <= 0)
        return;
    painter->fillRect(QRectF(0, 0, side, side), Qt::white);
    if (!m_code)
        return;
    const int n = m_code->getSize();
    // Module edges on whole device pixels, so neighbouring modules neither overlap nor leave
    // hairline gaps that a decoder could read as light modules.
    painter->setRenderHint(QPainter::Antialiasing, false);
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const auto edge = [&](int i) { return std::round(i * side * dpr / n) / dpr; };
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            if (m_code->getModule(x, y))
                painter->fillRect(QRectF(QPointF(edge(x), edge(y)), QPointF(edge(x + 1), edge(y + 1))), Qt::black);
        }
    }
}

} // namespace tembrix
