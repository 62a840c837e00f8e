#pragma once

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <qrcodegen/qrcodegen.hpp>

namespace tembrix {

// The QR code of `text` at error-correction level L exactly (never raised, even where a higher
// level would fit the same size) in the smallest version that holds it; nothing when the text
// is empty or too long for any version.
std::optional<qrcodegen::QrCode> encodeQrCode(const QString &text);

// A QR code drawn as black modules on white, filling the item (square: the shorter side).
// No quiet zone of its own: the white panel it sits on provides one.
class QrCodeItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_NAMED_ELEMENT(QrCode)

    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // Modules along one side, 0 when there is nothing to draw.
    Q_PROPERTY(int modules READ modules NOTIFY textChanged)

public:
    explicit QrCodeItem(QQuickItem *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    int modules() const { return m_code ? m_code->getSize() : 0; }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void textChanged();

private:
    QString m_text;
    std::optional<qrcodegen::QrCode> m_code;
};

} // namespace tembrix
