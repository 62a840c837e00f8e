#pragma once

#include "util/durability_batcher.h"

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

// The bytes of an upload that broke off, kept under their temporary name for the sender to take
// the upload up where it stopped. The file stays locked (no clean-up of another process takes
// it) and is deleted when the last holder lets go of it, unless a resumed save took it over.
class HeldPart
{
public:
    HeldPart(int fd, QString path, QString folder, qint64 size);
    ~HeldPart();
    HeldPart(const HeldPart &) = delete;
    HeldPart &operator=(const HeldPart &) = delete;

    qint64 size() const { return m_size; }
    const QString &path() const { return m_path; }

private:
    friend class FileSaver;
    int m_fd;
    QString m_path;
    QString m_folder;
    qint64 m_size;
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

    // A save that goes on from the bytes of a broken one, or keeps its own should it break.
    struct Resume
    {
        // Continued: its bytes are the file's first ones and the body is appended to them.
        std::shared_ptr<HeldPart> from;
        // Whether a save that breaks hands its bytes (if any) back in `kept` instead of deleting
        // them.
        bool keep = false;
        std::shared_ptr<HeldPart> kept;
    };

    // Streams the body into a new file and yields its full path. The bytes are written under a
    // hidden temporary name and the file gets its name only when all of them are on disk, and
    // the path is yielded only once that name is on disk too; flushes and naming run on a worker
    // thread, shared by the small files that finish together (see DurabilityBatcher). On failure
    // the partial file is removed and the error is passed on.
    // With `resume`, see Resume; `expectedSize` is then still the whole file's.
    QCoro::Task<QString> saveStream(QString fileName, std::optional<QString> mimeType, Progress progress,
                                    ChunkSource body, qint64 expectedSize, std::shared_ptr<Resume> resume = nullptr);

    // Called on the thread that flushes, just before the flush of each file, with the path of
    // its temporary file. Tests hold it to see what happens while a flush takes long.
    using FlushProbe = std::function<void(const QString &partPath)>;
    void setFlushProbe(FlushProbe probe) { *m_flushProbe = std::move(probe); }

    // Removes what interrupted transfers left (their temporary files) from the receive folder,
    // except files another process is still writing. Answers how many went.
    int removeLeftovers() const;

private:
    QString baseDownloadDirectory() const;

    QString m_downloads;
    // Shared with the flushing thread, which reads it for every batch.
    std::shared_ptr<FlushProbe> m_flushProbe;
    DurabilityBatcher m_batcher;
};

namespace file_saver_detail {
// Exposed for tests only.
QString sanitizeFileName(const QString &name);
} // namespace file_saver_detail

} // namespace tembrix
