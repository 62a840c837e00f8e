#pragma once

#include <QString>

namespace tembrix {

// "512 B", "1.5 KB", "1024.0 KB", "4.7 GB": binary units, one decimal from KB up.
QString formatFileSize(qint64 bytes);

// A text message travels as an in-memory "message.txt" of type text/plain; screens show its
// text instead of a file row.
bool isTextMessageFile(const QString &name, const QString &mimeType, bool hasBytes);

} // namespace tembrix
