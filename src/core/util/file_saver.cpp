#include "util/file_saver.h"

#include "base/errors.h"
#include "util/file_category.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tembrix {

namespace file_saver_detail {

QString sanitizeFileName(const QString &name)
{
    QString out = name;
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

// Holds an open file descriptor; removes the file unless released.
class NewFile
{
public:
    NewFile(int fd, QString path)
        : m_fd(fd)
        , m_path(std::move(path))
    {}
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;
    ~NewFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_keep)
            QFile::remove(m_path);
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
                throw TembrixError(
                    QStringLiteral("Cannot write %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno))));
            }
            data += n;
            left -= n;
        }
    }
    void finish()
    {
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0)
            throw TembrixError(
                QStringLiteral("Cannot write %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno))));
        m_keep = true;
    }
    const QString &path() const { return m_path; }

private:
    int m_fd;
    QString m_path;
    bool m_keep = false;
};

// Picks name, name_(1), name_(2)… and creates the first free one exclusively. O_EXCL never opens
// anything that already stands at the name (file, folder or link), which also makes the choice
// race-free between concurrent uploads.
std::unique_ptr<NewFile> createUnique(const QString &folder, const QString &name)
{
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    QString candidate = name;
    for (int n = 1;; ++n) {
        const QString path = folder + QLatin1Char('/') + candidate;
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0)
            return std::make_unique<NewFile>(fd, path);
        if (errno != EEXIST && errno != EISDIR) {
            const int err = errno;
            if (err == ENAMETOOLONG)
                throw TembrixError(QStringLiteral("File name too long: %1").arg(candidate));
            throw TembrixError(
                QStringLiteral("Cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(err))));
        }
        if (n > 100000)
            throw TembrixError(QStringLiteral("No free name for %1").arg(name));
        candidate = stem + QStringLiteral("_(%1)").arg(n) + ext;
    }
}

} // namespace

std::unique_ptr<FileSaver> FileSaver::create(ServiceContainer &)
{
    return std::make_unique<FileSaver>();
}

FileSaver::FileSaver(QString downloadsDirectory)
    : m_downloads(std::move(downloadsDirectory))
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
                                           ChunkSource body, qint64 expectedSize)
{
    const QString name = sanitizeFileName(fileName);
    auto file = createUnique(getCategoryDirectory(name, mimeType), name);
    qint64 received = 0;
    while (true) {
        std::optional<QByteArray> chunk = co_await body();
        if (!chunk)
            break;
        file->write(*chunk);
        received += chunk->size();
        if (expectedSize > 0 && progress)
            progress(double(received) / double(expectedSize));
    }
    file->finish();
    co_return file->path();
}

} // namespace tembrix
