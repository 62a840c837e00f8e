/*
 * Gives QML the util file helpers; each method forwards its arguments and turns the answer into a
 * type QML can use.
 */
#include "adapters/format.h"

#include "util/file_category.h"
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
    // The helper's value is read as an ARGB colour, alpha included.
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

QString Format::openReceivedFile(const QString &name, const QString &fileType, const QString &savedPath) const
{
    // An empty string from QML stands for an absent value and is passed on as nullopt.
    const OpenFileResult result =
        tembrix::openReceivedFile(name, fileType.isEmpty() ? std::nullopt : std::optional<QString>(fileType),
                                  savedPath.isEmpty() ? std::nullopt : std::optional<QString>(savedPath));
    // Success answers an empty string so QML can test for emptiness; a failure without its own
    // message gets the generic sentence.
    if (result.success)
        return {};
    return result.message.value_or(QStringLiteral("Could not open file"));
}

} // namespace tembrix
