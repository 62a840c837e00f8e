#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tembrix {

// One icon of our own set, drawn in `color` on a 24-unit grid scaled to the item's size.
// Most icons come in an outlined and a filled form; icons without a filled form draw the
// outlined one. An unknown name draws nothing.
class IconItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_NAMED_ELEMENT(TembrixIcon)

    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool filled READ filled WRITE setFilled NOTIFY filledChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool known READ known NOTIFY nameChanged)

public:
    explicit IconItem(QQuickItem *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);
    bool filled() const { return m_filled; }
    void setFilled(bool filled);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    bool known() const;

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void nameChanged();
    void filledChanged();
    void colorChanged();

private:
    QString m_name;
    bool m_filled = false;
    QColor m_color = Qt::black;
};

// The SVG body of an icon (24 × 24 view box), with "{c}" where its colour goes; empty when the
// set has no such icon.
QString iconSvgBody(const QString &name, bool filled);

} // namespace tembrix
