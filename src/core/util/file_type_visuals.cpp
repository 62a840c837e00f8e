/*
 * Picks the icon and tint of a file row from a file's name and MIME type. fileIconFor lowers both
 * and lets agreedType drop a type that disagrees with what the extension says. It then tests the
 * surviving type and the listed endings in a fixed order. fileIconColorFor and fileIconName map
 * the chosen icon onto the pick tiles' accents and the icon set's names, so a row matches the tile
 * of its kind.
 */
#include "util/file_type_visuals.h"

#include "util/file_category.h"
#include "util/file_pick_category.h"

#include <initializer_list>

namespace tembrix {
namespace {

// Matches case-sensitively, so callers pass names already in lower case.
bool endsWithAny(const QString &name, std::initializer_list<const char *> suffixes)
{
    for (const char *suffix : suffixes) {
        if (name.endsWith(QLatin1String(suffix)))
            return true;
    }
    return false;
}

// The MIME half of the icon rule.
FileIcon iconForType(const QString &m)
{
    if (m.startsWith(QLatin1String("image/")))
        return FileIcon::image;
    if (m.startsWith(QLatin1String("video/")))
        return FileIcon::movie;
    if (m.startsWith(QLatin1String("audio/")))
        return FileIcon::audioTrack;
    if (m == QLatin1String("application/pdf"))
        return FileIcon::pdfDocument;
    if (m.startsWith(QLatin1String("text/")))
        return FileIcon::textDocument;
    return FileIcon::genericFile;
}

// The icon the name's extension alone gives, through the listed endings first, then through the
// extension's known type.
FileIcon iconForName(const QString &n)
{
    if (endsWithAny(n, {".jpg", ".jpeg", ".png", ".gif", ".webp"}))
        return FileIcon::image;
    if (endsWithAny(n, {".mp4", ".mov", ".mkv"}))
        return FileIcon::movie;
    if (endsWithAny(n, {".mp3", ".wav"}))
        return FileIcon::audioTrack;
    if (n.endsWith(QLatin1String(".pdf")))
        return FileIcon::pdfDocument;
    if (n.endsWith(QLatin1String(".txt")))
        return FileIcon::textDocument;
    if (endsWithAny(n, {".zip", ".rar"}))
        return FileIcon::archive;
    // The listed endings win over the extension's known type. This fallback never yields archive,
    // since iconForType has no archive case.
    return iconForType(resolveMimeType(n));
}

// The type is the sender's word, the name's extension is what the desktop goes by when the file
// is opened: where the extension tells what the file is, the given type counts only when both
// tell the same kind, so "invoice.jar" sent as "application/pdf" never looks like a PDF.
QString agreedType(const QString &n, const QString &m)
{
    const FileIcon byName = iconForName(n);
    // The name tells something when it has a listed ending, a known type other than
    // application/octet-stream, or is runnable; only then may the given type be overruled.
    const bool nameTells = byName != FileIcon::genericFile ||
                           resolveMimeType(n) != QLatin1String("application/octet-stream") || isRunnableFileName(n);
    if (!nameTells)
        return m;
    // "photo.png" sent as "video/mp4" gives image by name and movie by type, so the type is
    // dropped and the name decides. Names ending .zip or .rar always lose their type here, since
    // iconForType never answers archive.
    return iconForType(m) == byName ? m : QString();
}

} // namespace

FileIcon fileIconFor(const QString &name, const QString &mimeType)
{
    const QString n = name.toLower();
    const QString m = agreedType(n, mimeType.toLower());
    // An empty type from agreedType matches none of the prefixes, so from here on only the name
    // decides. The type's test comes first, so an agreed image type beats every ending.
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
    // Archives come only from the name; a MIME type alone never gives this icon.
    if (endsWithAny(n, {".zip", ".rar"}))
        return FileIcon::archive;
    return FileIcon::genericFile;
}

quint32 fileIconColorFor(const QString &name, const QString &mimeType)
{
    switch (fileIconFor(name, mimeType)) {
    case FileIcon::image:
        return filePickAccentColor(FilePickCategory::images);
    case FileIcon::movie:
        return filePickAccentColor(FilePickCategory::videos);
    case FileIcon::audioTrack:
        return filePickAccentColor(FilePickCategory::audio);
    case FileIcon::pdfDocument:
    // Both document icons share one tile's accent.
    case FileIcon::textDocument:
        return filePickAccentColor(FilePickCategory::documents);
    case FileIcon::archive:
        return filePickAccentColor(FilePickCategory::archives);
    // Falls through to the accent of the other tile.
    case FileIcon::genericFile:
        break;
    }
    return filePickAccentColor(FilePickCategory::other);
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
    case FileIcon::archive:
        // Borrows the archive tile's own icon name, so the row and the tile show the same icon.
        return filePickIconName(FilePickCategory::archives);
    case FileIcon::genericFile:
        break;
    }
    return QStringLiteral("generic_file");
}

} // namespace tembrix
