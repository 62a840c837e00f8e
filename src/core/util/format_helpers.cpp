#include "util/format_helpers.h"

namespace tembrix {

QString formatFileSize(qint64 bytes)
{
    constexpr qint64 kib = 1024;
    constexpr qint64 mib = kib * 1024;
    constexpr qint64 gib = mib * 1024;
    if (bytes < kib)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < mib)
        return QString::number(double(bytes) / double(kib), 'f', 1) + QStringLiteral(" KB");
    if (bytes < gib)
        return QString::number(double(bytes) / double(mib), 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(bytes) / double(gib), 'f', 1) + QStringLiteral(" GB");
}

bool isTextMessageFile(const QString &name, const QString &mimeType, bool hasBytes)
{
    return hasBytes && mimeType == QLatin1String("text/plain") && name == QLatin1String("message.txt");
}

} // namespace tembrix
