/*
 * Packs a text message into a CrossFile held in memory with a fixed name and type, and recognises
 * such a file by those same marks.
 */
#include "model/cross_file.h"

namespace tembrix {

namespace {
const QString messageName = QStringLiteral("message.txt");
const QString messageType = QStringLiteral("text/plain");
} // namespace

CrossFile CrossFile::text(const QString &id, const QString &message)
{
    CrossFile file;
    file.id = id;
    file.bytes = message.toUtf8();
    // The size counts UTF-8 bytes, not characters: "é" gives 2.
    file.size = file.bytes->size();
    file.name = messageName;
    file.mimeType = messageType;
    return file;
}

bool isTextMessageFile(const CrossFile &file)
{
    // A file with this name and type but no bytes in memory is not a text message.
    return file.bytes.has_value() && file.mimeType == messageType && file.name == messageName;
}

} // namespace tembrix
