#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tembrix {

struct ReceiveSaveLocation
{
    QString label;
    QString path;
    bool operator==(const ReceiveSaveLocation &) const = default;
};

// Where received files go and how they are written: <downloads>/Tembrix/<category>/<safe name>.
// A file takes its name by an exclusive move, so concurrent uploads of the same name each get a
// file of their own and nothing that already stands at a name (a link included) is ever opened
// or replaced.
class FileSaver
{
public:
    // Yields the next chunk of a body; none at its end; raises when the body breaks off.
    using ChunkSource = std::function<QCoro::Task<std::optional<QByteArray>>()>;
    using Progress = std::function<void(double fraction)>;

    // `downloadsDirectory` empty: the user's downloads folder.
    explicit FileSaver(QString downloadsDirectory = {});

    QString getReceiveDirectory() const;
    QString getCategoryDirectory(const QString &fileName, const std::optional<QString> &mimeType) const;
    std::vector<ReceiveSaveLocation> getReceiveSaveLocations() const;

    // Streams the body into a new file and yields its full path. The bytes are written under a
    // hidden temporary name and the file gets its name only when all of them are on disk; that
    // flush and the naming run on a worker thread, as a flush to slow storage takes long. On
    // failure the partial file is removed and the error is passed on.
    QCoro::Task<QString> saveStream(QString fileName, std::optional<QString> mimeType, Progress progress,
                                    ChunkSource body, qint64 expectedSize);

    // Called on the thread that flushes, just before the flush of each file, with the path of
    // its temporary file. Tests hold it to see what happens while a flush takes long.
    using FlushProbe = std::function<void(const QString &partPath)>;
    void setFlushProbe(FlushProbe probe) { m_flushProbe = std::move(probe); }

    // Removes what interrupted transfers left (their temporary files) from the receive folder,
    // except files another process is still writing. Answers how many went.
    int removeLeftovers() const;

private:
    QString baseDownloadDirectory() const;

    QString m_downloads;
    FlushProbe m_flushProbe;
};

namespace file_saver_detail {
// Exposed for tests only.
QString sanitizeFileName(const QString &name);
} // namespace file_saver_detail

} // namespace tembrix
