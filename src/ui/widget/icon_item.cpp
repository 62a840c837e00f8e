#include "widget/icon_item.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>
#include <QtMath>

namespace tembrix {
namespace {

// Stroke attributes of the outlined forms.
#define TB_LINE "fill='none' stroke='{c}' stroke-width='1.8' stroke-linecap='round' stroke-linejoin='round'"

// A gear with eight teeth around (12, 12).
QString gearPath()
{
    QString d;
    const int teeth = 8;
    const double outer = 10.0, root = 7.4;
    for (int i = 0; i < teeth; ++i) {
        const double c = i * 360.0 / teeth;
        const double angles[] = {c - 17, c - 9, c + 9, c + 17};
        const double radii[] = {root, outer, outer, root};
        for (int k = 0; k < 4; ++k) {
            const double a = qDegreesToRadians(angles[k] - 90);
            d += QString::asprintf("%s%.2f %.2f ", (i == 0 && k == 0) ? "M" : "L", 12 + radii[k] * std::cos(a),
                                   12 + radii[k] * std::sin(a));
        }
    }
    return d + QStringLiteral("Z");
}

struct IconForms
{
    QString outlined;
    QString filled;
};

const QHash<QString, IconForms> &iconSet()
{
    static const QHash<QString, IconForms> set = [] {
        const QString gear = gearPath();
        const QString fileOutline = QStringLiteral("M6 2.8 H14 L19 7.8 V21.2 H6 Z");
        const QString fold = QStringLiteral("M14 2.8 V7.8 H19");
        QHash<QString, IconForms> s;
        s.insert(QStringLiteral("upload"),
                 {QStringLiteral("<path d='M12 3.5 L17.5 9 H14 V15.5 H10 V9 H6.5 Z' " TB_LINE "/>"
                                 "<path d='M5 19.5 H19' " TB_LINE "/>"),
                  QStringLiteral("<path d='M12 3 L18.4 9.4 H14.4 V16 H9.6 V9.4 H5.6 Z' fill='{c}'/>"
                                 "<rect x='4.5' y='18' width='15' height='3' rx='1.5' fill='{c}'/>")});
        s.insert(QStringLiteral("download"),
                 {QStringLiteral("<path d='M12 16 L17.5 10.5 H14 V4 H10 V10.5 H6.5 Z' " TB_LINE "/>"
                                 "<path d='M5 19.5 H19' " TB_LINE "/>"),
                  QStringLiteral("<path d='M12 16.6 L18.4 10.2 H14.4 V3.6 H9.6 V10.2 H5.6 Z' fill='{c}'/>"
                                 "<rect x='4.5' y='18' width='15' height='3' rx='1.5' fill='{c}'/>")});
        s.insert(QStringLiteral("swap"),
                 {QStringLiteral("<path d='M4 8 H19 M15.5 4.5 L19 8 L15.5 11.5' " TB_LINE "/>"
                                 "<path d='M20 16 H5 M8.5 12.5 L5 16 L8.5 19.5' " TB_LINE "/>"),
                  QStringLiteral("<path d='M4 8 H15' stroke='{c}' stroke-width='2.6' stroke-linecap='round'/>"
                                 "<path d='M14 3.5 L20.5 8 L14 12.5 Z' fill='{c}' stroke='{c}' stroke-width='1' "
                                 "stroke-linejoin='round'/>"
                                 "<path d='M20 16 H9' stroke='{c}' stroke-width='2.6' stroke-linecap='round'/>"
                                 "<path d='M10 11.5 L3.5 16 L10 20.5 Z' fill='{c}' stroke='{c}' stroke-width='1' "
                                 "stroke-linejoin='round'/>")});
        s.insert(QStringLiteral("settings"),
                 {QStringLiteral("<path d='%1' " TB_LINE "/><circle cx='12' cy='12' r='3' " TB_LINE "/>").arg(gear),
                  QStringLiteral("<path fill-rule='evenodd' fill='{c}' d='%1 M15.2 12 A3.2 3.2 0 1 0 8.8 12 "
                                 "A3.2 3.2 0 1 0 15.2 12 Z'/>")
                      .arg(gear)});
        s.insert(
            QStringLiteral("generic_file"),
            {QStringLiteral("<path d='%1' " TB_LINE "/><path d='%2' " TB_LINE "/>").arg(fileOutline, fold),
             QStringLiteral(
                 "<path d='M6 2 H14 L20 8 V21 A1 1 0 0 1 19 22 H6 A1 1 0 0 1 5 21 V3 A1 1 0 0 1 6 2 Z' fill='{c}'/>")});
        s.insert(QStringLiteral("text_document"),
                 {QStringLiteral("<path d='%1' " TB_LINE "/><path d='%2' " TB_LINE "/>"
                                 "<path d='M9 12 H16 M9 15 H16 M9 18 H13' " TB_LINE "/>")
                      .arg(fileOutline, fold),
                  {}});
        s.insert(QStringLiteral("pdf_document"),
                 {QStringLiteral("<path d='%1' " TB_LINE "/><path d='%2' " TB_LINE "/>"
                                 "<rect x='8.5' y='12' width='8' height='5.5' rx='1' fill='{c}'/>")
                      .arg(fileOutline, fold),
                  {}});
        s.insert(QStringLiteral("image"),
                 {QStringLiteral("<rect x='3.5' y='4.5' width='17' height='15' rx='2' " TB_LINE "/>"
                                 "<circle cx='9' cy='9.5' r='1.6' fill='{c}'/>"
                                 "<path d='M4.5 17.5 L9.5 12.5 L13 16 L15.5 13.5 L19.5 17.5' " TB_LINE "/>"),
                  {}});
        s.insert(QStringLiteral("movie"),
                 {QStringLiteral("<rect x='3.5' y='5' width='17' height='14' rx='2' " TB_LINE "/>"
                                 "<path d='M10 9.2 V14.8 L14.8 12 Z' fill='{c}'/>"),
                  {}});
        s.insert(QStringLiteral("audio_track"), {QStringLiteral("<path d='M10 17 V5 L18 3.5 V15' " TB_LINE "/>"
                                                                "<circle cx='7.5' cy='17.5' r='2.5' " TB_LINE "/>"
                                                                "<circle cx='15.5' cy='15.5' r='2.5' " TB_LINE "/>"),
                                                 {}});
        return s;
    }();
    return set;
}

#undef TB_LINE

} // namespace

QString iconSvgBody(const QString &name, bool filled)
{
    const auto it = iconSet().constFind(name);
    if (it == iconSet().constEnd())
        return {};
    return (filled && !it->filled.isEmpty()) ? it->filled : it->outlined;
}

IconItem::IconItem(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitSize(24, 24);
}

void IconItem::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    update();
    Q_EMIT nameChanged();
}

void IconItem::setFilled(bool filled)
{
    if (filled == m_filled)
        return;
    m_filled = filled;
    update();
    Q_EMIT filledChanged();
}

void IconItem::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
    Q_EMIT colorChanged();
}

bool IconItem::known() const
{
    return iconSet().contains(m_name);
}

void IconItem::paint(QPainter *painter)
{
    const QString body = iconSvgBody(m_name, m_filled);
    if (body.isEmpty() || width() <= 0 || height() <= 0)
        return;
    const QString svg = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' "
                                       "width='24' height='24'>%1</svg>")
                            .arg(QString(body).replace(QStringLiteral("{c}"), m_color.name(QColor::HexRgb)));
    QSvgRenderer renderer(svg.toUtf8());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setOpacity(m_color.alphaF());
    const qreal side = qMin(width(), height());
    renderer.render(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side));
}

} // namespace tembrix
