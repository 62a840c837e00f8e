/*
 * Classifies received files and opens them on the host. resolveMimeType settles a MIME type from a
 * peer's given type or from the file name's extension through a fixed table. tembrixCategoryFor
 * and the open type both start from that result. openReceivedFile and openReceivedFolder first
 * check the path on disk. They then call the installed FileOpener, or xdg-open when none is set,
 * and send a runnable file's folder instead of the file. Every failure comes back as a sentence
 * for the user. The opener lives in a function-local static that setFileOpener replaces.
 */
#include "util/file_category.h"

#include "util/user_messages.h"

#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <initializer_list>

namespace tembrix {

namespace {

const QString kOctetStream = QStringLiteral("application/octet-stream");

QString extensionFrom(const QString &fileName, const std::optional<QString> &hint)
{
    // Only the text after the last dot counts: "backup.tar.gz" gives "gz". "README." gives an
    // empty extension and falls through to the hint.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        const QString ext = fileName.mid(dot + 1).toLower();
        if (!ext.isEmpty())
            return ext;
    }
    // A peer may send a bare extension such as "PDF" as its type.
    if (hint && !hint->isEmpty() && !hint->contains(QLatin1Char('/')))
        return hint->toLower();
    // A name with no dot and no usable hint yields an empty extension, which the caller maps to
    // application/octet-stream.
    return QString();
}

QString mimeFromExtension(const QString &extension)
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("bmp"), QStringLiteral("image/bmp")},
        {QStringLiteral("heic"), QStringLiteral("image/heic")},
        {QStringLiteral("heif"), QStringLiteral("image/heif")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("mov"), QStringLiteral("video/quicktime")},
        {QStringLiteral("avi"), QStringLiteral("video/x-msvideo")},
        {QStringLiteral("mkv"), QStringLiteral("video/x-matroska")},
        {QStringLiteral("webm"), QStringLiteral("video/webm")},
        {QStringLiteral("3gp"), QStringLiteral("video/3gpp")},
        {QStringLiteral("m4v"), QStringLiteral("video/x-m4v")},
        {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
        {QStringLiteral("wav"), QStringLiteral("audio/wav")},
        {QStringLiteral("flac"), QStringLiteral("audio/flac")},
        {QStringLiteral("aac"), QStringLiteral("audio/aac")},
        {QStringLiteral("m4a"), QStringLiteral("audio/mp4")},
        {QStringLiteral("ogg"), QStringLiteral("audio/ogg")},
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("doc"), QStringLiteral("application/msword")},
        {QStringLiteral("docx"),
         QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
        {QStringLiteral("xls"), QStringLiteral("application/vnd.ms-excel")},
        {QStringLiteral("xlsx"), QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")},
        {QStringLiteral("ppt"), QStringLiteral("application/vnd.ms-powerpoint")},
        {QStringLiteral("pptx"),
         QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation")},
        {QStringLiteral("zip"), QStringLiteral("application/zip")},
        {QStringLiteral("rar"), QStringLiteral("application/vnd.rar")},
        {QStringLiteral("7z"), QStringLiteral("application/x-7z-compressed")},
        {QStringLiteral("tar"), QStringLiteral("application/x-tar")},
        {QStringLiteral("gz"), QStringLiteral("application/gzip")},
    };
    // The keys are lowercase, matching what extensionFrom returns; any extension not listed maps
    // to application/octet-stream.
    return table.value(extension, kOctetStream);
}

QString openTypeForMime(const QString &mime)
{
    // Only the prefix matters here. "image/heic" opens as "image", while "application/pdf" and
    // every type outside the three media kinds open as "file".
    if (mime.startsWith(QLatin1String("image/")))
        return QStringLiteral("image");
    if (mime.startsWith(QLatin1String("video/")))
        return QStringLiteral("video");
    if (mime.startsWith(QLatin1String("audio/")))
        return QStringLiteral("audio");
    return QStringLiteral("file");
}

bool containsAny(const QString &text, std::initializer_list<const char *> words)
{
    for (const char *w : words) {
        // This is a plain substring test, so a word matches anywhere in the type, such as "sheet"
        // inside the .xlsx type.
        if (text.contains(QLatin1String(w)))
            return true;
    }
    return false;
}

// The open type is not used; xdg-open receives the path alone.
HostOpenResult openWithXdgOpen(const QString &path, const QString &)
{
    // An argument list, never a shell line; the path is absolute, so it cannot pass for an
    // option either.
    if (QProcess::startDetached(QStringLiteral("xdg-open"), {path}))
        return {true, std::nullopt};
    // startDetached reports only whether xdg-open could be started, not whether any application
    // then opened the file.
    return {false, QStringLiteral("No application could be started for this file")};
}

FileOpener &installedOpener()
{
    // The opener stays empty until setFileOpener installs one, and the open functions use
    // openWithXdgOpen while it is empty.
    static FileOpener opener;
    return opener;
}

} // namespace

QString resolveMimeType(const QString &fileName, const std::optional<QString> &mimeType)
{
    std::optional<QString> given;
    if (mimeType)
        given = mimeType->trimmed();
    // A given type is taken unchanged only when it has a slash and is not octet-stream. For
    // ("scan", "PDF") the name has no dot, so the bare hint gives "pdf" and then application/pdf.
    if (given && !given->isEmpty() && given->contains(QLatin1Char('/')) && *given != kOctetStream)
        return *given;
    // The trimmed given value goes in as the hint, so " PDF " also resolves through the "pdf"
    // entry.
    const QString ext = extensionFrom(fileName, given);
    return ext.isEmpty() ? kOctetStream : mimeFromExtension(ext);
}

QString tembrixCategoryFor(const QString &fileName, const std::optional<QString> &mimeType)
{
    // Case-sensitive on purpose: a type the peer wrote in capitals is kept as given.
    const QString m = resolveMimeType(fileName, mimeType);
    // For example, "clip.MOV" with no type gives "mov", then video/quicktime, then "videos".
    if (m.startsWith(QLatin1String("image/")))
        return QStringLiteral("photos");
    if (m.startsWith(QLatin1String("video/")))
        return QStringLiteral("videos");
    if (m.startsWith(QLatin1String("audio/")))
        return QStringLiteral("audio");
    if (m == QLatin1String("application/pdf") || m.startsWith(QLatin1String("text/")))
        return QStringLiteral("documents");
    // These words are checked before the archive words, so a type matching both lists is a
    // document. The .docx, .xlsx and .pptx types land here through "document", "sheet" or
    // "presentation".
    if (containsAny(m, {"document", "word", "sheet", "presentation", "msword", "spreadsheet"}))
        return QStringLiteral("documents");
    // "application/gzip" matches through both "zip" and "gzip", and "application/x-tar" matches
    // only through "x-tar".
    if (containsAny(m, {"zip", "rar", "7z", "archive", "compressed", "gzip", "x-tar"}))
        return QStringLiteral("archives");
    return QStringLiteral("other");
}

bool canOpenReceivedFile(const std::optional<QString> &savedPath)
{
    // An empty saved path counts the same as no path.
    return savedPath && !savedPath->isEmpty();
}

bool isRunnableFileName(const QString &fileName)
{
    static const QSet<QString> runnable = {
        // desktop launchers and Java
        QStringLiteral("desktop"),
        QStringLiteral("jar"),
        QStringLiteral("jnlp"),
        // Windows programs, installers and scripts (Wine runs them)
        QStringLiteral("exe"),
        QStringLiteral("msi"),
        QStringLiteral("msp"),
        QStringLiteral("bat"),
        QStringLiteral("cmd"),
        QStringLiteral("com"),
        QStringLiteral("scr"),
        QStringLiteral("pif"),
        QStringLiteral("cpl"),
        QStringLiteral("lnk"),
        QStringLiteral("hta"),
        QStringLiteral("ps1"),
        QStringLiteral("psm1"),
        QStringLiteral("vbs"),
        QStringLiteral("vbe"),
        QStringLiteral("js"),
        QStringLiteral("jse"),
        QStringLiteral("wsf"),
        QStringLiteral("wsh"),
        QStringLiteral("reg"),
        // shell scripts and self-running bundles
        QStringLiteral("sh"),
        QStringLiteral("bash"),
        QStringLiteral("zsh"),
        QStringLiteral("csh"),
        QStringLiteral("ksh"),
        QStringLiteral("fish"),
        QStringLiteral("run"),
        QStringLiteral("bin"),
        QStringLiteral("appimage"),
        QStringLiteral("elf"),
        QStringLiteral("out"),
        QStringLiteral("so"),
        // packages
        QStringLiteral("apk"),
        QStringLiteral("deb"),
        QStringLiteral("rpm"),
        QStringLiteral("snap"),
        QStringLiteral("flatpak"),
        QStringLiteral("flatpakref"),
        QStringLiteral("flatpakrepo"),
        // interpreters' scripts
        QStringLiteral("py"),
        QStringLiteral("pyw"),
        QStringLiteral("pyc"),
        QStringLiteral("pyz"),
        QStringLiteral("pl"),
        QStringLiteral("rb"),
        QStringLiteral("php"),
        QStringLiteral("lua"),
        QStringLiteral("tcl"),
        // macOS bundles and scripts
        QStringLiteral("app"),
        QStringLiteral("command"),
        QStringLiteral("tool"),
        QStringLiteral("pkg"),
        QStringLiteral("dmg"),
    };
    const QString name = fileName.trimmed();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last extension counts, in any case. "Setup.EXE" and " run.sh " are runnable;
    // "backup.tar.gz" and a name with no dot are not.
    return dot >= 0 && runnable.contains(name.mid(dot + 1).toLower());
}

OpenFileResult openReceivedFile(const QString &fileName, const std::optional<QString> &mimeType,
                                const std::optional<QString> &savedPath)
{
    if (!canOpenReceivedFile(savedPath))
        return {false, QStringLiteral("File location is not available")};
    const QFileInfo info(*savedPath);
    // isFile is false both for a missing path and for a folder, so either gives this sentence.
    if (!info.isFile())
        return {false, QStringLiteral("This file is no longer available on your device.")};

    // The installed opener is used whenever it is non-empty. Otherwise a FileOpener wrapping
    // openWithXdgOpen is built for this call only.
    const FileOpener &opener = installedOpener() ? installedOpener() : FileOpener(openWithXdgOpen);
    // Both names are tested, so a file counts as runnable when either its saved name or the name
    // it was sent under has a runnable extension.
    const bool runnable = isRunnableFileName(info.fileName()) || isRunnableFileName(fileName);
    HostOpenResult host;
    try {
        // For a runnable file the holding folder (absolutePath) is opened instead, so the file
        // itself is never handed to the desktop to run.
        if (runnable)
            host = opener(info.absolutePath(), QStringLiteral("folder"));
        else
            host = opener(info.absoluteFilePath(), openTypeForMime(resolveMimeType(fileName, mimeType)));
    } catch (const std::exception &e) {
        // An opener that throws a std::exception becomes a failed result with a friendly sentence
        // for the open-file context.
        return {false,
                friendlyErrorMessage(e, UserMessageContext::openFile, QStringLiteral("Could not open this file."))};
    }
    if (host.done)
        return {true, std::nullopt};
    // A host refusal's own message, which may be none, goes through friendlyOpenFileMessage to
    // become the user's sentence.
    return {false, friendlyOpenFileMessage(host.message)};
}

OpenFileResult openReceivedFolder(const QString &folder)
{
    const QFileInfo info(folder);
    // An empty folder string is turned away before the disk is consulted.
    if (folder.isEmpty() || !info.isDir())
        return {false, QStringLiteral("This folder is no longer available on your device.")};
    const FileOpener &opener = installedOpener() ? installedOpener() : FileOpener(openWithXdgOpen);
    HostOpenResult host;
    try {
        host = opener(info.absoluteFilePath(), QStringLiteral("folder"));
    } catch (const std::exception &e) {
        return {false,
                friendlyErrorMessage(e, UserMessageContext::openFile, QStringLiteral("Could not open this folder."))};
    }
    if (host.done)
        return {true, std::nullopt};
    return {false, friendlyOpenFileMessage(host.message)};
}

void setFileOpener(FileOpener opener)
{
    // Installing an empty function makes both open functions fall back to xdg-open.
    installedOpener() = std::move(opener);
}

} // namespace tembrix
