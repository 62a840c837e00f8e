#include "util/file_saver.h"

#include "base/errors.h"
#include "model/dto/file_dto.h"
#include "util/file_category.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tembrix {

namespace {

// The prefix and suffix of the temporary files a body is written to: hidden, in the folder the
// file ends up in, so the final rename never crosses file systems.
constexpr auto partPrefix = ".tembrix-";
constexpr auto partSuffix = ".part";

// Files up to this size share their flushes; a larger one is flushed alone, so that the small
// files finishing beside it do not wait for its many bytes.
constexpr qint64 sharedFlushLimit = 1024 * 1024;

} // namespace

namespace file_saver_detail {

QString sanitizeFileName(const QString &name)
{
    // Format characters (a right-to-left override, say) make a name read as another one, with
    // another extension, wherever it is shown.
    QString out = withoutFormatCharacters(name);
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        // Control characters (C0, DEL, C1) would put line breaks, escapes or a cut-short name (a
        // NUL ends it at the system call) into a saved file's name and whatever lists it.
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) {
            c = QLatin1Char('_');
            continue;
        }
        switch (u) {
        case '<':
        case '>':
        case ':':
        case '"':
        case '/':
        case '\\':
        case '|':
        case '?':
        case '*':
            c = QLatin1Char('_');
            break;
        default:
            break;
        }
    }
    out = out.trimmed();
    // "." and ".." name folders, never a new file.
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return QStringLiteral("received_file");
    // A name our temporary files have would be taken for an interrupted transfer's leftover (the
    // start-up clean-up matches without case) and removed.
    if (out.startsWith(QLatin1String(partPrefix), Qt::CaseInsensitive) &&
        out.endsWith(QLatin1String(partSuffix), Qt::CaseInsensitive))
        out.prepend(QLatin1Char('_'));
    return out;
}

} // namespace file_saver_detail

namespace {

using file_saver_detail::sanitizeFileName;

QString ensureDirectory(const QString &path)
{
    if (!QDir().mkpath(path))
        throw TembrixError(QStringLiteral("Cannot create folder %1").arg(path));
    return path;
}

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Longest file name most Linux file systems take, in bytes.
constexpr qsizetype maxNameBytes = 255;

// A body being written under a temporary name. The descriptor holds an exclusive lock for as
// long as the file is written, so a start-up clean-up never takes a file another process (the
// window and the command line share the folder) is still writing. Removed unless placed.
class PartFile
{
public:
    PartFile(int fd, QString path)
        : m_fd(fd)
        , m_path(std::move(path))
    {}
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;
    ~PartFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_placed)
            ::unlink(QFile::encodeName(m_path).constData());
    }

    void write(const QByteArray &chunk)
    {
        const char *data = chunk.constData();
        qsizetype left = chunk.size();
        while (left > 0) {
            const ssize_t n = ::write(m_fd, data, size_t(left));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw TembrixError(QStringLiteral("Cannot write %1: %2").arg(m_path, systemError(errno)));
            }
            data += n;
            left -= n;
        }
    }

    // Called once its data is on disk, before it is named: some file systems report a failed
    // write only at the close.
    void close()
    {
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0)
            throw TembrixError(QStringLiteral("Cannot write %1: %2").arg(m_path, systemError(errno)));
    }

    int fd() const { return m_fd; }

    const QString &path() const { return m_path; }
    void placed() { m_placed = true; }

    // Hands the first `size` bytes over to be kept for a resumed upload; whatever a failed
    // write left past them goes.
    std::shared_ptr<HeldPart> hold(const QString &folder, qint64 size)
    {
        if (m_fd < 0 || ::ftruncate(m_fd, size) != 0 || ::lseek(m_fd, size, SEEK_SET) != size)
            return nullptr;
        m_placed = true;
        return std::make_shared<HeldPart>(std::exchange(m_fd, -1), m_path, folder, size);
    }

private:
    int m_fd;
    QString m_path;
    bool m_placed = false;
};

std::unique_ptr<PartFile> createPart(const QString &folder)
{
    for (int attempt = 0;; ++attempt) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(partPrefix) +
                             QUuid::createUuid().toString(QUuid::Id128) + QLatin1String(partSuffix);
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX | LOCK_NB);
            return std::make_unique<PartFile>(fd, path);
        }
        if (errno != EEXIST || attempt > 10)
            throw TembrixError(QStringLiteral("Cannot create %1: %2").arg(path, systemError(errno)));
    }
}

enum class Placed { done, taken, unsupported };

// Moves the written file to `target` unless something already stands there; never replaces
// or follows what does (a file, a folder, a link).
Placed placeAt(const QString &from, const QString &target)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray destination = QFile::encodeName(target);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, destination.constData(), RENAME_NOREPLACE) == 0)
        return Placed::done;
    if (errno == EEXIST)
        return Placed::taken;
    if (errno != EINVAL && errno != ENOSYS)
        throw TembrixError(QStringLiteral("Cannot save %1: %2").arg(target, systemError(errno)));
#endif
    // File systems without that rename: a hard link is just as exclusive.
    if (::link(source.constData(), destination.constData()) == 0) {
        ::unlink(source.constData());
        return Placed::done;
    }
    if (errno == EEXIST)
        return Placed::taken;
    if (errno == EPERM || errno == EOPNOTSUPP)
        return Placed::unsupported;
    throw TembrixError(QStringLiteral("Cannot save %1: %2").arg(target, systemError(errno)));
}

// The last resort (no exclusive rename, no links, e.g. FAT): reserve the name by creating it
// exclusively, then move the data over the reservation.
Placed placeByReservation(const QString &from, const QString &target)
{
    const int fd =
        ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        if (errno == EEXIST || errno == EISDIR)
            return Placed::taken;
        throw TembrixError(QStringLiteral("Cannot save %1: %2").arg(target, systemError(errno)));
    }
    ::close(fd);
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(target).constData()) != 0) {
        const int err = errno;
        ::unlink(QFile::encodeName(target).constData());
        throw TembrixError(QStringLiteral("Cannot save %1: %2").arg(target, systemError(err)));
    }
    return Placed::done;
}

// name_(n).ext, shortened at the end of the stem (whole characters) when the number would take
// it past what the file system holds: a second copy of a name that just fits must not fail.
QString numberedName(QString stem, QString ext, int n)
{
    QString suffix = QStringLiteral("_(%1)").arg(n) + ext;
    if (QFile::encodeName(suffix).size() > maxNameBytes) {
        stem += ext; // an "extension" that long is no extension
        suffix = QStringLiteral("_(%1)").arg(n);
    }
    while (!stem.isEmpty() && QFile::encodeName(stem + suffix).size() > maxNameBytes) {
        stem.chop(1);
        if (!stem.isEmpty() && stem.back().isHighSurrogate())
            stem.chop(1);
    }
    return stem + suffix;
}

// Gives the written file the first free name of name, name_(1), name_(2)… The choice is made
// by the exclusive move itself, so concurrent uploads of one name each get a file of their own.
QString placeUnique(PartFile &part, const QString &folder, const QString &name)
{
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    QString candidate = name;
    bool exclusiveMove = true;
    for (int n = 1;; ++n) {
        const QString target = folder + QLatin1Char('/') + candidate;
        Placed placed = exclusiveMove ? placeAt(part.path(), target) : placeByReservation(part.path(), target);
        if (placed == Placed::unsupported) {
            exclusiveMove = false;
            placed = placeByReservation(part.path(), target);
        }
        if (placed == Placed::done) {
            part.placed();
            return target;
        }
        if (n > 100000)
            throw TembrixError(QStringLiteral("No free name for %1").arg(name));
        candidate = numberedName(stem, ext, n);
    }
}

} // namespace

HeldPart::HeldPart(int fd, QString path, QString folder, qint64 size)
    : m_fd(fd)
    , m_path(std::move(path))
    , m_folder(std::move(folder))
    , m_size(size)
{}

HeldPart::~HeldPart()
{
    if (m_fd < 0)
        return;
    // Removed while still locked, so no clean-up elsewhere ever sees it unlocked.
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
}

FileSaver::FileSaver(QString downloadsDirectory)
    : m_downloads(std::move(downloadsDirectory))
    , m_flushProbe(std::make_shared<FlushProbe>())
    , m_batcher(
          [probe = m_flushProbe](const std::vector<DurabilityBatcher::Entry> &batch) {
              if (*probe) {
                  for (const DurabilityBatcher::Entry &e : batch)
                      (*probe)(e.partPath);
              }
              DurabilityBatcher::flushDataToDisk(batch);
          },
          DurabilityBatcher::flushFoldersToDisk)
{}

QString FileSaver::baseDownloadDirectory() const
{
    if (!m_downloads.isEmpty())
        return m_downloads;
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/Downloads");
    return dir;
}

QString FileSaver::getReceiveDirectory() const
{
    return ensureDirectory(QDir(baseDownloadDirectory()).filePath(QStringLiteral("Tembrix")));
}

QString FileSaver::getCategoryDirectory(const QString &fileName, const std::optional<QString> &mimeType) const
{
    return ensureDirectory(QDir(getReceiveDirectory()).filePath(tembrixCategoryFor(fileName, mimeType)));
}

std::vector<ReceiveSaveLocation> FileSaver::getReceiveSaveLocations() const
{
    return {{QStringLiteral("All received files"), getReceiveDirectory()}};
}

QCoro::Task<QString> FileSaver::saveStream(QString fileName, std::optional<QString> mimeType, Progress progress,
                                           ChunkSource body, qint64 expectedSize, std::shared_ptr<Resume> resume)
{
    const QString name = sanitizeFileName(fileName);
    // Refused before any byte is taken, not after the whole body.
    if (QFile::encodeName(name).size() > maxNameBytes)
        throw TembrixError(QStringLiteral("File name too long: %1").arg(name));
    QString folder;
    std::unique_ptr<PartFile> part;
    qint64 received = 0;
    if (resume && resume->from) {
        HeldPart &held = *resume->from;
        if (held.m_fd < 0)
            throw StateError(QStringLiteral("The kept part of %1 was taken already").arg(name));
        folder = held.m_folder;
        received = held.m_size;
        part = std::make_unique<PartFile>(std::exchange(held.m_fd, -1), held.m_path);
    } else {
        folder = getCategoryDirectory(name, mimeType);
        // The bytes go to a temporary name and get the real one only once all of them are on
        // disk: an interrupted transfer never leaves a file that looks complete.
        part = createPart(folder);
    }
    std::exception_ptr broken;
    try {
        while (true) {
            std::optional<QByteArray> chunk = co_await body();
            if (!chunk)
                break;
            part->write(*chunk);
            received += chunk->size();
            if (expectedSize > 0 && progress)
                progress(double(received) / double(expectedSize));
        }
    } catch (...) {
        broken = std::current_exception();
    }
    if (broken) {
        if (resume && resume->keep && received > 0)
            resume->kept = part->hold(folder, received);
        std::rethrow_exception(broken);
    }
    // The worker shares the part file: should this coroutine go first (its server stopped), the
    // worker still finishes or removes the file, and touches nothing else.
    std::shared_ptr<PartFile> written = std::move(part);
    DurabilityBatcher::Entry entry{written->fd(), written->path(), folder, [written, folder, name] {
                                       written->close();
                                       return placeUnique(*written, folder, name);
                                   }};
    co_return co_await m_batcher.commit(std::move(entry), received > sharedFlushLimit);
}

int FileSaver::removeLeftovers() const
{
    int removed = 0;
    QDirIterator it(getReceiveDirectory(),
                    {QLatin1String(partPrefix) + QStringLiteral("*") + QLatin1String(partSuffix)},
                    QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray path = QFile::encodeName(it.next());
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // A lock that cannot be had belongs to a transfer still being written.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.constData()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

} // namespace tembrix
