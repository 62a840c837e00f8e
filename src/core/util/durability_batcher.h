#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace tembrix {

// Makes written files durable before they take their names, many at a time. A flush to storage
// costs about the same for one small file as for a dozen, so files that finish while a flush
// runs wait for the next one together: one data flush, then each file is named, then one flush
// of each folder the names went into, and only then does each of them hear it is done.
// Everything runs on a worker thread; a flush to slow storage never holds the caller's.
class DurabilityBatcher
{
public:
    struct Entry
    {
        // The written file, still open, and its temporary path.
        int fd = -1;
        QString partPath;
        // Where its name goes, synced once per batch after the naming.
        QString folder;
        // Gives the file its name once its data is durable; yields the path named. Runs on the
        // worker; raising fails this file alone.
        std::function<QString()> name;
    };
    // Makes the data of every file of a batch durable; raising fails the whole batch, whose
    // files then never get a name.
    using FlushData = std::function<void(const std::vector<Entry> &batch)>;
    // Makes the names made in these folders durable; raising fails the files named there, and
    // their names are taken back.
    using FlushFolders = std::function<void(const QStringList &folders)>;

    explicit DurabilityBatcher(FlushData flushData = flushDataToDisk, FlushFolders flushFolders = flushFoldersToDisk);

    // Resolves with the path the file was named once its data and its name are durable, or
    // raises what failed. A file that arrives while a batch is flushed joins the next one.
    // `alone`: flushed in a batch of its own at once, as a large file's flush takes long and
    // would hold every small file that shared it.
    QCoro::Task<QString> commit(Entry entry, bool alone = false);

    // The real flushes: writeback started for every file before waiting on the first, then
    // fdatasync of each; an fsync of each folder.
    static void flushDataToDisk(const std::vector<Entry> &batch);
    static void flushFoldersToDisk(const QStringList &folders);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace tembrix
