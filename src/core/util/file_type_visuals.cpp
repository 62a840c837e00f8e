#include "util/file_type_visuals.h"

#include <initializer_list>

namespace tembrix {
namespace {

bool endsWithAny(const QString &name, std::initializer_list<const char *> suffixes)
{
    for (const char *suffix : suffixes) {
        if (name.endsWith(QLatin1String(suffix)))
            return true;
    }
    return false;
}

} // namespace

FileIcon fileIconFor(const QString &name, const QString &mimeType)
{
    const QString n = name.toLower();
    const QString m = mimeType.toLower();
    if (m.startsWith(QLatin1String("image/")))
        return FileIcon::image;
    if (endsWithAny(n, {".jpg", ".jpeg", ".png", ".gif", ".webp"}))
        return FileIcon::image;
    if (m.startsWith(QLatin1String("video/")) || endsWithAny(n, {".mp4", ".mov", ".mkv"}))
        return FileIcon::movie;
    if (m.startsWith(QLatin1String("audio/")) || endsWithAny(n, {".mp3", ".wav"}))
        return FileIcon::audioTrack;
    if (m == QLatin1String("application/pdf") || n.endsWith(QLatin1String(".pdf")))
        return FileIcon::pdfDocument;
    if (m.startsWith(QLatin1String("text/")) || n.endsWith(QLatin1String(".txt")))
        return FileIcon::textDocument;
    return FileIcon::genericFile;
}

quint32 fileIconColorFor(const QString &name, const QString &mimeType)
{
    const QString n = name.toLower();
    const QString m = mimeType.toLower();
    if (m.startsWith(QLatin1String("image/")) || endsWithAny(n, {".jpg", ".png"}))
        return 0xFF22C55E;
    if (m.startsWith(QLatin1String("video/")) || n.endsWith(QLatin1String(".mp4")))
        return 0xFF8B5CF6;
    if (m.startsWith(QLatin1String("audio/")) || n.endsWith(QLatin1String(".mp3")))
        return 0xFFEF4444;
    if (m == QLatin1String("application/pdf") || n.endsWith(QLatin1String(".pdf")))
        return 0xFF0056D2;
    if (endsWithAny(n, {".zip", ".rar"}))
        return 0xFFF59E0B;
    return 0xFF64748B;
}

QString fileIconName(FileIcon icon)
{
    switch (icon) {
    case FileIcon::image:
        return QStringLiteral("image");
    case FileIcon::movie:
        return QStringLiteral("movie");
    case FileIcon::audioTrack:
        return QStringLiteral("audio_track");
    case FileIcon::pdfDocument:
        return QStringLiteral("pdf_document");
    case FileIcon::textDocument:
        return QStringLiteral("text_document");
    case FileIcon::genericFile:
        break;
    }
    return QStringLiteral("generic_file");
}

} // namespace tembrix
