#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace tembrix {

// One file of a zip stream: its name inside the archive and the file it is read from.
struct ZipEntry
{
    QString name;
    QString path;
    qint64 size = 0;
    QDateTime modified;
};

// An uncompressed zip archive written front to back as it is sent: stored entries, each
// followed by a data descriptor with the CRC-32 computed while its bytes pass, and ZIP64
// records wherever a size or an offset needs them. Its length is known before the first byte,
// so the answer can carry a Content-Length.
class ZipStream
{
public:
    // ZIP64 records go where a size or an offset reaches `zip64From`; only tests lower it.
    explicit ZipStream(QList<ZipEntry> entries, qint64 zip64From = 0xFFFFFFFF);
    ~ZipStream();

    qint64 totalSize() const { return m_totalSize; }
    // The next piece (at most about `chunk` bytes); none at the end. Raises FileSystemError
    // when a file cannot be read or no longer has the size it had when the stream began.
    std::optional<QByteArray> next(qint64 chunk = 256 * 1024);

private:
    struct Placed
    {
        ZipEntry entry;
        QByteArray name; // UTF-8
        qint64 offset = 0;
        bool zip64 = false;
        quint32 crc = 0;
    };
    QByteArray localHeader(const Placed &p) const;
    QByteArray descriptor(const Placed &p) const;
    QByteArray centralDirectory() const;

    QList<Placed> m_entries;
    qint64 m_totalSize = 0;
    qint64 m_centralOffset = 0;
    qint64 m_centralSize = 0;
    // Where the writer stands: entry index, and within it the phase.
    qsizetype m_index = 0;
    enum class Phase { header, data, descriptor, central, done } m_phase = Phase::header;
    std::unique_ptr<QFile> m_file;
    qint64 m_left = 0;
};

namespace zip_detail {
// CRC-32 (IEEE 802.3, as zip uses it) of `data` continued from `crc` (0 to start).
quint32 crc32(quint32 crc, const char *data, qsizetype size);
} // namespace zip_detail

} // namespace tembrix
