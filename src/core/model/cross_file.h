#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace tembrix {

// A file or a text message chosen for sending. It has in-memory `bytes` or a local `path` (or
// both, the bytes winning); one with neither fails when it is uploaded.
struct CrossFile
{
    QString id; // a version-4 UUID; the file's id on the wire
    QString name;
    qint64 size = 0;
    QString mimeType;
    std::optional<QString> path;
    std::optional<QByteArray> bytes;

    bool operator==(const CrossFile &) const = default;

    // A text message: its UTF-8 bytes as "message.txt" of type "text/plain".
    static CrossFile text(const QString &id, const QString &message);
};

// Whether the selected file is a text message made by CrossFile::text.
bool isTextMessageFile(const CrossFile &file);

} // namespace tembrix
