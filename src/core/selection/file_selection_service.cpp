#include "selection/file_selection_service.h"

#include "base/platform_errors.h"
#include "network/upload_queue.h"
#include "util/file_category.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tembrix {

namespace {

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString mimeTypeOf(const PickedFile &file, const QString &fallback)
{
    const QString resolved =
        resolveMimeType(file.name, file.extension.isEmpty() ? std::nullopt : std::optional<QString>(file.extension));
    return resolved == QLatin1String("application/octet-stream") ? fallback : resolved;
}

// Writes the content to a new file of its own; the name is what the user sees, the folder and
// the UUID keep copies of equal names apart.
QString writeTemporaryCopy(const QString &name, const QByteArray &bytes)
{
    const QString folder = temporaryCopyFolder();
    if (!QDir().mkpath(folder))
        throw FileSystemError(QStringLiteral("Cannot create the folder for picked content"), folder);
    const QString path = folder + QLatin1Char('/') + newId() + QLatin1Char('_') + name;
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw FileSystemError(QStringLiteral("Cannot create a copy of picked content: ") + out.errorString(), path);
    if (out.write(bytes) != bytes.size() || !out.flush()) {
        const QString why = out.errorString();
        out.close();
        out.remove();
        throw FileSystemError(QStringLiteral("Cannot write a copy of picked content: ") + why, path);
    }
    return path;
}

void removeCopiesLeftBehind(const QList<CrossFile> &before, const QList<CrossFile> &after)
{
    QSet<QString> kept;
    for (const CrossFile &f : after) {
        if (f.path)
            kept.insert(*f.path);
    }
    for (const CrossFile &f : before) {
        // Best effort: a copy that cannot be removed stays in the temporary folder.
        if (isTemporaryCopy(f) && !kept.contains(*f.path))
            QFile::remove(*f.path);
    }
}

using Converted = QList<std::optional<CrossFile>>;

// Stores the answer at the file's position; the shared lists outlive every worker.
QCoro::Task<void> convertAt(std::shared_ptr<const QList<PickedFile>> picked, std::shared_ptr<Converted> converted,
                            QString fallbackMimeType, qsizetype i)
{
    (*converted)[i] = co_await crossFileFromPlatformFile(fallbackMimeType, picked->at(i));
}

} // namespace

bool isRegularFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info = {};
    if (::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (info.st_size > 0)
        return true;
    // Empty, or generated on reading: only a read tells.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true; // unreadable: reading it fails later with a plain error
    char byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    ::close(fd);
    return got <= 0;
}

PickedFile pickedFileAt(const QString &path)
{
    const QFileInfo info(path);
    PickedFile file;
    file.name = info.fileName();
    file.extension = info.suffix();
    file.path = path;
    return file;
}

QString temporaryCopyFolder()
{
    return QDir::tempPath() + QStringLiteral("/Tembrix-picked");
}

bool isTemporaryCopy(const CrossFile &file)
{
    if (!file.path || file.path->isEmpty())
        return false;
    const QFileInfo info(*file.path);
    return info.absolutePath() == QFileInfo(temporaryCopyFolder()).absoluteFilePath() &&
           info.fileName().endsWith(QLatin1Char('_') + file.name);
}

QCoro::Task<std::optional<CrossFile>> crossFileFromPlatformFile(QString fallbackMimeType, PickedFile file)
{
    const QString mimeType = mimeTypeOf(file, fallbackMimeType);
    if (file.path && !file.path->isEmpty()) {
        const QFileInfo info(*file.path);
        // Folders are not files (the protocol has no way to send one), and a pipe or a generated
        // file would go as an empty one.
        if (info.exists() && !info.isDir() && isRegularFile(*file.path)) {
            CrossFile out;
            out.id = newId();
            out.name = file.name;
            out.size = file.size >= 1 ? file.size : info.size();
            out.mimeType = mimeType;
            out.path = *file.path;
            co_return out;
        }
    }
    if (file.bytes && !file.bytes->isEmpty()) {
        // A name is one path component on disk; a separator would point into another folder.
        QString name = file.name.trimmed().replace(QLatin1Char('/'), QLatin1Char('_'));
        if (name.isEmpty())
            name = QStringLiteral("file");
        CrossFile out;
        out.path = writeTemporaryCopy(name, *file.bytes);
        out.id = newId();
        out.name = name;
        out.size = file.bytes->size();
        out.mimeType = mimeType;
        co_return out;
    }
    co_return std::nullopt;
}

QCoro::Task<QList<CrossFile>> crossFilesFromPickerResult(QString fallbackMimeType,
                                                         std::optional<QList<PickedFile>> result)
{
    if (!result || result->isEmpty())
        co_return QList<CrossFile>{};
    auto picked = std::make_shared<const QList<PickedFile>>(std::move(*result));
    auto converted = std::make_shared<Converted>(picked->size());
    // A named local: g++ 12 destroys capturing temporaries inside a co_await expression twice.
    std::function<QCoro::Task<void>(qsizetype)> convert = [picked, converted, fallbackMimeType](qsizetype i) {
        return convertAt(picked, converted, fallbackMimeType, i);
    };
    co_await runIndexedWithConcurrency(picked->size(), std::move(convert));
    QList<CrossFile> out;
    for (const auto &file : *converted) {
        if (file)
            out.append(*file);
    }
    co_return out;
}

SelectedFilesService::~SelectedFilesService()
{
    removeCopiesLeftBehind(m_state, {});
}

void SelectedFilesService::setFiles(QList<CrossFile> files)
{
    const QList<CrossFile> before = std::exchange(m_state, std::move(files));
    removeCopiesLeftBehind(before, m_state);
    Q_EMIT stateChanged();
}

void SelectedFilesService::addFiles(const QList<CrossFile> &files)
{
    setFiles(m_state + files);
}

void SelectedFilesService::removeFile(const QString &id)
{
    QList<CrossFile> next;
    next.reserve(m_state.size());
    for (const CrossFile &f : m_state) {
        if (f.id != id)
            next.append(f);
    }
    setFiles(std::move(next));
}

void SelectedFilesService::clear()
{
    setFiles({});
}

void FilePrepService::setFilePrepInProgress(bool inProgress)
{
    m_filePrepInProgress = inProgress;
    Q_EMIT stateChanged();
}

} // namespace tembrix
