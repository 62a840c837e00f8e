/*
 * Writes a stored (uncompressed) zip archive as a sequence of pieces pulled through next. The
 * constructor lays out every entry up front from the declared sizes alone (offsets, which entries
 * need ZIP64, central directory size and total length), so totalSize is exact before any file is
 * opened. next then steps through phases for each entry: local header, data chunks with a running
 * CRC-32, data descriptor, and at the end the central directory and end records. Each file is
 * checked against its declared size when opened and while read, because any difference would break
 * the precomputed offsets.
 */
#include "web/zip_stream.h"

#include "base/platform_errors.h"

#include <QtEndian>
#include <algorithm>
#include <array>

namespace tembrix {

namespace zip_detail {

// Table-driven reflected CRC-32 with polynomial 0xEDB88320; the table is built once, on the first
// call. Inverting before and after lets calls chain, so crc32(crc32(0, a), b) equals the CRC of a
// followed by b.
quint32 crc32(quint32 crc, const char *data, qsizetype size)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (qsizetype i = 0; i < size; ++i)
        crc = table[(crc ^ static_cast<quint8>(data[i])) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

} // namespace zip_detail

namespace {

// Written in a 32-bit field whose real value is in the ZIP64 extra block.
constexpr quint32 kMax32 = 0xFFFFFFFFu;
constexpr quint16 kFlags = 0x0008 | 0x0800; // sizes and CRC follow the data; names are UTF-8

void put16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}
void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}
void put64(QByteArray &out, quint64 v)
{
    char b[8];
    qToLittleEndian(v, b);
    out.append(b, 8);
}

// MS-DOS date and time, the only ones every unzip reads; 1980 is the earliest they hold.
std::pair<quint16, quint16> dosTime(const QDateTime &when)
{
    // An invalid time falls back to now; times are stored as local time, the way unzip tools show
    // them.
    const QDateTime t = when.isValid() ? when.toLocalTime() : QDateTime::currentDateTime();
    const QDate d = t.date();
    // Any date before 1980 becomes time 0 on 1 January 1980 (month 1 at bit 5, day 1).
    if (d.year() < 1980)
        return {0, (1 << 5) | 1};
    // Seconds are stored halved: 13:45:31 becomes (13 << 11) | (45 << 5) | 15.
    const quint16 time = quint16((t.time().hour() << 11) | (t.time().minute() << 5) | (t.time().second() / 2));
    // The year field holds 0 to 127 above 1980, so later years are clamped to 2107.
    const quint16 date = quint16(((std::min(d.year(), 2107) - 1980) << 9) | (d.month() << 5) | d.day());
    return {time, date};
}

// Fixed record sizes without names or extra fields; the constructor's layout and the writers below
// must agree byte for byte.
constexpr qint64 kLocalHeaderBytes = 30;
constexpr qint64 kLocalZip64Extra = 20; // id, length, both sizes
constexpr qint64 kCentralHeaderBytes = 46;
constexpr qint64 kCentralZip64Extra = 28; // id, length, both sizes, offset
constexpr qint64 kEndBytes = 22;
constexpr qint64 kZip64EndBytes = 56 + 20; // the ZIP64 end record and its locator

} // namespace

ZipStream::ZipStream(QList<ZipEntry> entries, qint64 zip64From)
{
    qint64 at = 0;
    for (ZipEntry &e : entries) {
        Placed p;
        p.name = e.name.toUtf8();
        p.offset = at;
        // An entry needs ZIP64 if its size or its start offset reaches the threshold; with the
        // default threshold, that is a file of 4 GiB or more, or any file starting at 4 GiB or
        // later.
        p.zip64 = e.size >= zip64From || at >= zip64From;
        p.entry = std::move(e);
        // Advances past the header, the data, then the descriptor (16 bytes with 32-bit sizes, 24
        // with 64-bit ones). For example, a 100-byte "a.txt" at offset 0 takes 30 + 5 + 100 + 16 =
        // 151 bytes, so the next entry starts at 151.
        at += kLocalHeaderBytes + p.name.size() + (p.zip64 ? kLocalZip64Extra : 0);
        at += p.entry.size;
        at += p.zip64 ? 24 : 16;
        m_entries.append(std::move(p));
    }
    m_centralOffset = at;
    for (const Placed &p : m_entries)
        m_centralSize += kCentralHeaderBytes + p.name.size() + (p.zip64 ? kCentralZip64Extra : 0);
    // The ZIP64 end records are needed when the central directory ends at the threshold or past
    // it, when the count fills 16 bits, or when any entry uses ZIP64.
    const bool zip64End = m_centralOffset + m_centralSize >= zip64From || m_entries.size() >= 0xFFFF ||
                          std::any_of(m_entries.begin(), m_entries.end(), [](const Placed &p) { return p.zip64; });
    m_totalSize = m_centralOffset + m_centralSize + (zip64End ? kZip64EndBytes : 0) + kEndBytes;
    // With no entries, next goes straight to the central directory: an empty archive of 22 bytes.
    if (m_entries.isEmpty())
        m_phase = Phase::central;
}

ZipStream::~ZipStream() = default;

QByteArray ZipStream::localHeader(const Placed &p) const
{
    const auto [time, date] = dosTime(p.entry.modified);
    QByteArray out;
    put32(out, 0x04034b50);
    // Version needed to extract: 4.5 for ZIP64, 2.0 otherwise.
    put16(out, p.zip64 ? 45 : 20);
    put16(out, kFlags);
    put16(out, 0); // stored
    put16(out, time);
    put16(out, date);
    put32(out, 0); // CRC: in the descriptor
    // With ZIP64 both 32-bit sizes are 0xFFFFFFFF and the real sizes follow in the extra block.
    put32(out, p.zip64 ? kMax32 : quint32(p.entry.size));
    put32(out, p.zip64 ? kMax32 : quint32(p.entry.size));
    put16(out, quint16(p.name.size()));
    put16(out, p.zip64 ? quint16(kLocalZip64Extra) : 0);
    out += p.name;
    if (p.zip64) {
        // ZIP64 extra block: header id 1, then 16 bytes holding the uncompressed and the
        // compressed size, which are equal because entries are stored.
        put16(out, 0x0001);
        put16(out, 16);
        put64(out, quint64(p.entry.size));
        put64(out, quint64(p.entry.size));
    }
    return out;
}

QByteArray ZipStream::descriptor(const Placed &p) const
{
    QByteArray out;
    put32(out, 0x08074b50);
    // p.crc is final here only because the data phase has run to the end of this entry.
    put32(out, p.crc);
    if (p.zip64) {
        put64(out, quint64(p.entry.size));
        put64(out, quint64(p.entry.size));
    } else {
        put32(out, quint32(p.entry.size));
        put32(out, quint32(p.entry.size));
    }
    return out;
}

QByteArray ZipStream::centralDirectory() const
{
    QByteArray out;
    for (const Placed &p : m_entries) {
        const auto [time, date] = dosTime(p.entry.modified);
        put32(out, 0x02014b50);
        put16(out, (3 << 8) | 45); // made on Unix, to version 4.5
        put16(out, p.zip64 ? 45 : 20);
        put16(out, kFlags);
        put16(out, 0);
        put16(out, time);
        put16(out, date);
        put32(out, p.crc);
        put32(out, p.zip64 ? kMax32 : quint32(p.entry.size));
        put32(out, p.zip64 ? kMax32 : quint32(p.entry.size));
        put16(out, quint16(p.name.size()));
        put16(out, p.zip64 ? quint16(kCentralZip64Extra) : 0);
        put16(out, 0); // comment
        put16(out, 0); // disk
        put16(out, 0); // internal attributes
        // External attributes: Unix mode 0100644 (regular file, rw-r--r--) in the high 16 bits.
        put32(out, quint32(0100644) << 16);
        put32(out, p.zip64 ? kMax32 : quint32(p.offset));
        out += p.name;
        if (p.zip64) {
            put16(out, 0x0001);
            put16(out, 24);
            put64(out, quint64(p.entry.size));
            put64(out, quint64(p.entry.size));
            put64(out, quint64(p.offset));
        }
    }
    const qint64 endAt = m_centralOffset + m_centralSize;
    // Recovers the constructor's ZIP64-end decision from the laid-out total, so the two cannot
    // disagree.
    const bool zip64End = m_totalSize - endAt > kEndBytes;
    const quint64 count = quint64(m_entries.size());
    if (zip64End) {
        put32(out, 0x06064b50);
        // Size of the rest of the record, not counting the signature and this field: 56 - 12 = 44.
        put64(out, 44);
        put16(out, (3 << 8) | 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, quint64(m_centralSize));
        put64(out, quint64(m_centralOffset));
        // ZIP64 end locator: disk 0, the offset of the ZIP64 end record, and one disk in total.
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, quint64(endAt));
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // With ZIP64 end records, the classic fields hold the 0xFFFF and 0xFFFFFFFF markers and
    // readers take the values from the ZIP64 record.
    put16(out, zip64End ? 0xFFFF : quint16(count));
    put16(out, zip64End ? 0xFFFF : quint16(count));
    put32(out, zip64End ? kMax32 : quint32(m_centralSize));
    put32(out, zip64End ? kMax32 : quint32(m_centralOffset));
    put16(out, 0);
    return out;
}

std::optional<QByteArray> ZipStream::next(qint64 chunk)
{
    switch (m_phase) {
    case Phase::header: {
        Placed &p = m_entries[m_index];
        // Each file is opened only when its header is due, so at most one file is open at a time.
        m_file = std::make_unique<QFile>(p.entry.path);
        if (!m_file->open(QIODevice::ReadOnly))
            throw FileSystemError(QStringLiteral("Cannot open a shared file: %1").arg(m_file->errorString()),
                                  p.entry.path);
        // A size other than the declared one would shift every later offset, so it fails before
        // any byte of this entry is sent.
        if (m_file->size() != p.entry.size)
            throw FileSystemError(QStringLiteral("A shared file changed while it was sent"), p.entry.path);
        m_left = p.entry.size;
        m_phase = Phase::data;
        return localHeader(p);
    }
    case Phase::data: {
        Placed &p = m_entries[m_index];
        if (m_left > 0) {
            // A short read is taken and followed by more reads; only an empty read before the
            // declared size ends the stream, with an error.
            const QByteArray bytes = m_file->read(std::min(chunk, m_left));
            if (bytes.isEmpty())
                throw FileSystemError(QStringLiteral("A shared file changed while it was sent"), p.entry.path);
            p.crc = zip_detail::crc32(p.crc, bytes.constData(), bytes.size());
            m_left -= bytes.size();
            return bytes;
        }
        // Closes the file and recurses once into the descriptor phase, so the caller never gets an
        // empty piece.
        m_file.reset();
        m_phase = Phase::descriptor;
        return next(chunk);
    }
    case Phase::descriptor: {
        const QByteArray out = descriptor(m_entries[m_index]);
        ++m_index;
        m_phase = m_index < m_entries.size() ? Phase::header : Phase::central;
        return out;
    }
    case Phase::central:
        m_phase = Phase::done;
        return centralDirectory();
    // After the central directory every call returns none.
    case Phase::done:
        break;
    }
    return std::nullopt;
}

} // namespace tembrix
