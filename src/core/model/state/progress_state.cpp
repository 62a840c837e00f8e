/*
 * Implements the chunked progress list and the progress record's helpers. The list keeps entries
 * in implicitly shared chunks whose size is fixed at construction; replace writes one slot, append
 * grows the last chunk, and forEachChangedRun and operator== use shared chunk data to skip work
 * against a copy. ProgressState finds files by linear scan and hands them to QML as variants.
 */
#include "model/state/progress_state.h"

#include <QVariant>

#include <cmath>

namespace tembrix {

namespace {

// About √n entries a chunk: replacing one entry of a shared list then copies about 2√n items.
qsizetype chunkSizeFor(qsizetype count)
{
    // At least 16: 10,000 entries give chunks of 100, while 100 entries give 16 rather than 10.
    return std::max<qsizetype>(16, qsizetype(std::ceil(std::sqrt(double(count)))));
}

} // namespace

FileProgressList::FileProgressList(std::initializer_list<FileProgressEntry> entries)
    : FileProgressList(QList<FileProgressEntry>(entries))
{}

FileProgressList::FileProgressList(const QList<FileProgressEntry> &entries)
    : m_size(entries.size())
    , m_chunkSize(chunkSizeFor(entries.size()))
{
    // Ceiling division: 100 entries in chunks of 16 make 7 chunks, the last holding 4.
    m_chunks.reserve((m_size + m_chunkSize - 1) / m_chunkSize);
    for (qsizetype i = 0; i < m_size; i += m_chunkSize)
        m_chunks.append(entries.mid(i, m_chunkSize));
}

void FileProgressList::replace(qsizetype i, FileProgressEntry entry)
{
    Q_ASSERT(i >= 0 && i < m_size);
    // Both writes detach only what another copy still shares: the table of chunks and this one.
    m_chunks[i / m_chunkSize][i % m_chunkSize] = std::move(entry);
}

void FileProgressList::append(FileProgressEntry entry)
{
    // The chunk size stays what construction chose, so a list built empty fills chunks of 16
    // however long appends make it.
    if (m_chunks.isEmpty() || m_chunks.last().size() == m_chunkSize)
        m_chunks.append(QList<FileProgressEntry>());
    m_chunks.last().append(std::move(entry));
    ++m_size;
}

QList<FileProgressEntry> FileProgressList::toList() const
{
    QList<FileProgressEntry> list;
    list.reserve(m_size);
    for (const QList<FileProgressEntry> &chunk : m_chunks)
        list.append(chunk);
    return list;
}

void FileProgressList::forEachChangedRun(const FileProgressList &before,
                                         const std::function<void(qsizetype, qsizetype)> &changed) const
{
    Q_ASSERT(before.size() == m_size);
    // Chunk pointers can be compared only when both lists split at the same positions; otherwise
    // every entry is compared.
    const bool sameLayout = before.m_chunkSize == m_chunkSize;
    qsizetype runStart = -1;
    const auto close = [&](qsizetype i) {
        if (runStart >= 0)
            changed(runStart, i - 1);
        runStart = -1;
    };
    for (qsizetype c = 0; c < m_chunks.size(); ++c) {
        const QList<FileProgressEntry> &chunk = m_chunks[c];
        const qsizetype base = c * m_chunkSize;
        // Shared data means equal entries, so an open run closes at this chunk's start and the
        // chunk is skipped unread.
        if (sameLayout && chunk.constData() == before.m_chunks[c].constData()) {
            close(base);
            continue;
        }
        for (qsizetype o = 0; o < chunk.size(); ++o) {
            // Read through before.at, which works whichever layout before has.
            if (chunk[o] == before.at(base + o))
                close(base + o);
            else if (runStart < 0)
                runStart = base + o;
        }
    }
    // Closes a run that reaches the last entry: changes at 5..7 of 8 entries give changed(5, 7).
    close(m_size);
}

bool FileProgressList::operator==(const FileProgressList &other) const
{
    if (m_size != other.m_size)
        return false;
    // QList compares shared data as equal without reading it, so chunks two copies still share
    // cost nothing here.
    if (m_chunkSize == other.m_chunkSize)
        return m_chunks == other.m_chunks;
    // Different chunk sizes split the same entries differently, so entries are compared one by
    // one.
    return std::equal(begin(), end(), other.begin());
}

FileProgressEntry FileProgressEntry::copyWith(std::optional<bool> newCompleted, std::optional<bool> newFailed,
                                              std::optional<QString> newFileType, std::optional<double> newProgress,
                                              std::optional<QString> newSavedPath, std::optional<qint64> newSize) const
{
    FileProgressEntry e = *this;
    if (newCompleted)
        e.completed = *newCompleted;
    if (newFailed)
        e.failed = *newFailed;
    if (newFileType)
        e.fileType = std::move(*newFileType);
    if (newProgress)
        e.progress = *newProgress;
    // savedPath cannot be cleared here: an empty optional means keep.
    if (newSavedPath)
        e.savedPath = std::move(newSavedPath);
    if (newSize)
        e.size = *newSize;
    return e;
}

ProgressState ProgressState::copyWith(std::optional<FileProgressList> newFiles, std::optional<double> newOverall) const
{
    ProgressState s = *this;
    if (newFiles)
        s.files = std::move(*newFiles);
    if (newOverall)
        s.overall = *newOverall;
    return s;
}

const FileProgressEntry *ProgressState::file(const QString &id) const
{
    for (const FileProgressEntry &e : files) {
        if (e.id == id)
            return &e;
    }
    return nullptr;
}

QVariantList ProgressState::fileList() const
{
    QVariantList list;
    list.reserve(files.size());
    for (const FileProgressEntry &e : files)
        list.append(QVariant::fromValue(e));
    return list;
}

} // namespace tembrix
