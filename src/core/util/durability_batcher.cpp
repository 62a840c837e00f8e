#include "util/durability_batcher.h"

#include "base/errors.h"

#include <QCoroFuture>
#include <QFile>
#include <QPromise>
#include <QThreadPool>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace tembrix {

namespace {

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// What one file of a batch hears back; shared with the worker, which may outlive the caller.
struct Outcome
{
    QString path;
    std::exception_ptr error;
    QPromise<void> done;
};

struct Waiting
{
    DurabilityBatcher::Entry entry;
    std::shared_ptr<Outcome> outcome;
};

void runBatch(std::vector<Waiting> &waiting, const DurabilityBatcher::FlushData &flushData,
              const DurabilityBatcher::FlushFolders &flushFolders)
{
    std::vector<DurabilityBatcher::Entry> batch;
    batch.reserve(waiting.size());
    for (const Waiting &w : waiting)
        batch.push_back(w.entry);
    std::exception_ptr failed;
    try {
        flushData(batch);
    } catch (...) {
        failed = std::current_exception();
    }
    QStringList folders;
    for (Waiting &w : waiting) {
        if (failed) {
            w.outcome->error = failed;
            continue;
        }
        try {
            w.outcome->path = w.entry.name();
            if (!folders.contains(w.entry.folder))
                folders.append(w.entry.folder);
        } catch (...) {
            w.outcome->error = std::current_exception();
        }
    }
    if (!folders.isEmpty()) {
        try {
            flushFolders(folders);
        } catch (...) {
            // A name a power loss could still take away is no name to answer with: taken back,
            // the sender hears the file failed and no copy of it stays behind.
            const std::exception_ptr folderFailed = std::current_exception();
            for (Waiting &w : waiting) {
                if (w.outcome->error)
                    continue;
                ::unlink(QFile::encodeName(w.outcome->path).constData());
                w.outcome->error = folderFailed;
            }
        }
    }
    for (Waiting &w : waiting)
        w.outcome->done.finish();
}

} // namespace

struct DurabilityBatcher::Shared
{
    FlushData flushData;
    FlushFolders flushFolders;
    std::mutex mutex;
    std::vector<Waiting> queued;
    bool draining = false;

    // Flushes batches until none is queued. No timer gathers a batch: whatever arrives while one
    // is flushed makes the next, so a lone file waits for nothing and a stream of them shares.
    // (Waiting a millisecond for the other uploads a sender keeps in flight measured slower than
    // flushing the first of them alone: a flush to a quiet disk takes less than that.)
    static void drain(const std::shared_ptr<Shared> &self)
    {
        for (;;) {
            std::vector<Waiting> batch;
            {
                std::lock_guard lock(self->mutex);
                if (self->queued.empty()) {
                    self->draining = false;
                    return;
                }
                batch.swap(self->queued);
            }
            runBatch(batch, self->flushData, self->flushFolders);
        }
    }
};

DurabilityBatcher::DurabilityBatcher(FlushData flushData, FlushFolders flushFolders)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->flushData = std::move(flushData);
    m_shared->flushFolders = std::move(flushFolders);
}

QCoro::Task<QString> DurabilityBatcher::commit(Entry entry, bool alone)
{
    auto outcome = std::make_shared<Outcome>();
    outcome->done.start();
    QFuture<void> done = outcome->done.future();
    // The worker holds the shared state, not this batcher: should the batcher go first, the
    // files already handed over are still flushed and named or removed.
    std::shared_ptr<Shared> shared = m_shared;
    if (alone) {
        QThreadPool::globalInstance()->start([shared, w = Waiting{std::move(entry), outcome}]() mutable {
            std::vector<Waiting> batch;
            batch.push_back(std::move(w));
            runBatch(batch, shared->flushData, shared->flushFolders);
        });
    } else {
        bool start = false;
        {
            std::lock_guard lock(shared->mutex);
            shared->queued.push_back(Waiting{std::move(entry), outcome});
            start = !std::exchange(shared->draining, true);
        }
        if (start)
            QThreadPool::globalInstance()->start([shared] { Shared::drain(shared); });
    }
    co_await done;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    co_return outcome->path;
}

void DurabilityBatcher::flushDataToDisk(const std::vector<Entry> &batch)
{
    // Writeback of all of them at once: the fdatasync of each then mostly waits on one disk
    // round instead of one each.
    for (const Entry &e : batch)
        ::sync_file_range(e.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    for (const Entry &e : batch) {
        // EINVAL: a file that cannot be synced (a pipe, some special file systems).
        if (::fdatasync(e.fd) != 0 && errno != EINVAL)
            throw TembrixError(QStringLiteral("Cannot write %1: %2").arg(e.partPath, systemError(errno)));
    }
}

void DurabilityBatcher::flushFoldersToDisk(const QStringList &folders)
{
    for (const QString &folder : folders) {
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            throw TembrixError(QStringLiteral("Cannot save in %1: %2").arg(folder, systemError(errno)));
        // EINVAL: file systems that do not sync folders (their names are durable as they are).
        const bool failed = ::fsync(fd) != 0 && errno != EINVAL;
        const int err = errno;
        ::close(fd);
        if (failed)
            throw TembrixError(QStringLiteral("Cannot save in %1: %2").arg(folder, systemError(err)));
    }
}

} // namespace tembrix
