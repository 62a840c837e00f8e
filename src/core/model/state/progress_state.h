#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantList>
#include <QtGlobal>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>

namespace tembrix {

// Progress of one file of the running transfer, in either direction.
struct FileProgressEntry
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString fileType MEMBER fileType CONSTANT)
    Q_PROPERTY(qint64 size MEMBER size CONSTANT)
    Q_PROPERTY(double progress MEMBER progress CONSTANT)
    Q_PROPERTY(bool completed MEMBER completed CONSTANT)
    Q_PROPERTY(bool failed MEMBER failed CONSTANT)
    Q_PROPERTY(QString savedPath READ savedPathText CONSTANT)

public:
    QString id;
    QString name;
    QString fileType;
    qint64 size = 0;
    double progress = 0.0;
    bool completed = false;
    bool failed = false;
    std::optional<QString> savedPath; // receiving only

    bool operator==(const FileProgressEntry &) const = default;

    // `id` and `name` never change; every absent argument keeps its value.
    FileProgressEntry
    copyWith(std::optional<bool> newCompleted = std::nullopt, std::optional<bool> newFailed = std::nullopt,
             std::optional<QString> newFileType = std::nullopt, std::optional<double> newProgress = std::nullopt,
             std::optional<QString> newSavedPath = std::nullopt, std::optional<qint64> newSize = std::nullopt) const;

    QString savedPathText() const { return savedPath.value_or(QString()); }
};

// The files of a progress record, in their order. A transfer of thousands of files replaces one
// entry many times a second while the screens hold copies of the record: the entries live in
// implicitly shared chunks of about √n, so replacing one copies one chunk and the chunk table
// rather than the whole list, and a copy of the list costs nothing until one of them changes.
class FileProgressList
{
public:
    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = FileProgressEntry;
        using difference_type = std::ptrdiff_t;
        using pointer = const FileProgressEntry *;
        using reference = const FileProgressEntry &;

        const_iterator() = default;
        reference operator*() const { return (*m_chunks)[m_chunk][m_offset]; }
        pointer operator->() const { return &**this; }
        const_iterator &operator++()
        {
            if (++m_offset == (*m_chunks)[m_chunk].size()) {
                ++m_chunk;
                m_offset = 0;
            }
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator &other) const
        {
            return m_chunk == other.m_chunk && m_offset == other.m_offset;
        }

    private:
        friend class FileProgressList;
        const_iterator(const QList<QList<FileProgressEntry>> *chunks, qsizetype chunk)
            : m_chunks(chunks)
            , m_chunk(chunk)
        {}
        const QList<QList<FileProgressEntry>> *m_chunks = nullptr;
        qsizetype m_chunk = 0;
        qsizetype m_offset = 0;
    };
    using iterator = const_iterator;
    using value_type = FileProgressEntry;
    using size_type = qsizetype;

    FileProgressList() = default;
    FileProgressList(std::initializer_list<FileProgressEntry> entries);
    explicit FileProgressList(const QList<FileProgressEntry> &entries);

    qsizetype size() const { return m_size; }
    qsizetype count() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    const FileProgressEntry &at(qsizetype i) const
    {
        Q_ASSERT(i >= 0 && i < m_size);
        return m_chunks[i / m_chunkSize][i % m_chunkSize];
    }
    const FileProgressEntry &operator[](qsizetype i) const { return at(i); }
    const FileProgressEntry &first() const { return at(0); }
    const FileProgressEntry &last() const { return at(m_size - 1); }

    const_iterator begin() const { return const_iterator(&m_chunks, 0); }
    const_iterator end() const { return const_iterator(&m_chunks, m_chunks.size()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const_iterator constBegin() const { return begin(); }
    const_iterator constEnd() const { return end(); }

    void replace(qsizetype i, FileProgressEntry entry);
    void append(FileProgressEntry entry);
    QList<FileProgressEntry> toList() const;

    // Calls `changed(first, last)` for each run of places whose entries differ from `before`'s,
    // which must have the same size. Chunks the two still share are passed over unread, so
    // comparing a record with its predecessor costs about √n plus the chunks that changed.
    void forEachChangedRun(const FileProgressList &before,
                           const std::function<void(qsizetype first, qsizetype last)> &changed) const;

    bool operator==(const FileProgressList &other) const;

private:
    QList<QList<FileProgressEntry>> m_chunks; // none empty; all but the last hold m_chunkSize
    qsizetype m_size = 0;
    qsizetype m_chunkSize = 16;
};

// What a transfer announces about each file when its progress record starts.
struct ProgressFileInfo
{
    QString id;
    QString name;
    qint64 size = 0;
    QString fileType;
};

// The one progress record of the application. `files` keeps the order given at the start and
// holds at most one entry per id.
struct ProgressState
{
    Q_GADGET
    Q_PROPERTY(QVariantList files READ fileList CONSTANT)
    Q_PROPERTY(double overall MEMBER overall CONSTANT)
    Q_PROPERTY(bool active MEMBER active CONSTANT)
    Q_PROPERTY(qint64 totalBytes MEMBER totalBytes CONSTANT)
    Q_PROPERTY(qint64 transferredBytes MEMBER transferredBytes CONSTANT)
    Q_PROPERTY(double bytesPerSecond MEMBER bytesPerSecond CONSTANT)
    Q_PROPERTY(double secondsLeft MEMBER secondsLeft CONSTANT)

public:
    FileProgressList files;
    double overall = 0.0;
    bool active = false;
    // The whole transfer: announced bytes, bytes moved so far (each file counted up to its size),
    // the speed over the last few seconds (0 until measured) and the time left at that speed
    // (-1 while unknown, 0 once finished).
    qint64 totalBytes = 0;
    qint64 transferredBytes = 0;
    double bytesPerSecond = 0.0;
    double secondsLeft = -1.0;

    bool operator==(const ProgressState &) const = default;

    // `active` is always carried over.
    ProgressState copyWith(std::optional<FileProgressList> newFiles = std::nullopt,
                           std::optional<double> newOverall = std::nullopt) const;

    // The entry for `id`, or null.
    const FileProgressEntry *file(const QString &id) const;
    // For QML, which reads no list of gadgets otherwise; builds all n items, so nothing on a
    // progress path reads it (the window's list is TransferProgressModel).
    QVariantList fileList() const;
};

} // namespace tembrix

Q_DECLARE_METATYPE(tembrix::FileProgressEntry)
Q_DECLARE_METATYPE(tembrix::ProgressState)
