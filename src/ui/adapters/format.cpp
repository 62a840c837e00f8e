#include "adapters/format.h"

#include "util/file_type_visuals.h"
#include "util/format_helpers.h"

namespace tembrix {

QString Format::fileSize(qint64 bytes) const
{
    return formatFileSize(bytes);
}

QString Format::fileIcon(const QString &name, const QString &mimeType) const
{
    return fileIconName(fileIconFor(name, mimeType));
}

QColor Format::fileIconColor(const QString &name, const QString &mimeType) const
{
    return QColor::fromRgba(fileIconColorFor(name, mimeType));
}

bool Format::isTextMessage(const QString &name, const QString &mimeType, bool hasBytes) const
{
    return isTextMessageFile(name, mimeType, hasBytes);
}

int Format::percent(double fraction) const
{
    return percentOf(fraction);
}

} // namespace tembrix
