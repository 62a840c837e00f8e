#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tembrix {

// The shared display helpers for files, for QML.
class Format : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE QString fileSize(qint64 bytes) const;
    // A name of the icon set (TembrixIcon.name).
    Q_INVOKABLE QString fileIcon(const QString &name, const QString &mimeType) const;
    Q_INVOKABLE QColor fileIconColor(const QString &name, const QString &mimeType) const;
    // A fraction as a whole percentage, held to 0..100, halves up.
    Q_INVOKABLE int percent(double fraction) const;
    Q_INVOKABLE bool isTextMessage(const QString &name, const QString &mimeType, bool hasBytes) const;
    // Opens a received file with the desktop's application for it; answers the sentence to
    // show when that failed, or nothing.
    Q_INVOKABLE QString openReceivedFile(const QString &name, const QString &fileType, const QString &savedPath) const;
};

} // namespace tembrix
