#pragma once

#include "base/json_read.h"

#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace tembrix {

enum class TransferDirection { sent, received };
enum class TransferOutcome { completed, cancelled, failed, declined };

QString transferDirectionName(TransferDirection d);
QString transferOutcomeName(TransferOutcome o);

// A local date-time with microsecond precision (QDateTime stops at milliseconds).
struct LocalTimestamp
{
    QDateTime dateTime;   // local time, millisecond precision
    int microseconds = 0; // 0..999, below the millisecond

    static LocalTimestamp now();
    // 2026-03-05T09:07:02.480, or 2026-03-05T09:07:02.480125 when microseconds are not zero.
    QString toIsoString() const;
    // Accepts the written form and ISO 8601 variants with fewer fraction digits, a space instead
    // of "T", or a zone designator (converted to local time). DecodeError otherwise.
    static LocalTimestamp parse(const QString &text);
    bool operator==(const LocalTimestamp &) const = default;
};

struct TransferHistoryFile
{
    QString fileName;
    qint64 size = 0;
    QString fileType = QStringLiteral("application/octet-stream");
    std::optional<QString> path;

    bool operator==(const TransferHistoryFile &) const = default;
    json::Json toJson() const;
    static TransferHistoryFile fromJson(const json::Json &value);
};

struct TransferHistoryEntry
{
    QString id;
    TransferDirection direction = TransferDirection::sent;
    LocalTimestamp timestamp;
    QString peerAlias;
    std::optional<QString> peerIp;
    std::optional<QString> peerFingerprint;
    std::vector<TransferHistoryFile> files;
    // Files beyond those kept in `files`, and the sum of their sizes (see boundedHistoryEntry).
    // Stored only when not zero, under keys that readers without them pass over.
    qint64 omittedFiles = 0;
    qint64 omittedBytes = 0;
    TransferOutcome outcome = TransferOutcome::completed;
    std::optional<QString> error;

    bool operator==(const TransferHistoryEntry &) const = default;
    json::Json toJson() const;
    static TransferHistoryEntry fromJson(const json::Json &value);
};

// The history keeps at most this many entries, newest first.
inline constexpr int maxHistoryEntries = 100;

// What one history entry may hold. Most of an entry comes from peers (alias, fingerprint, file
// names and types), and the history lives in the same file as the private key, which is read
// whole at start: whatever a peer proposes, an entry stays a few kilobytes.
namespace history_limits {
inline constexpr qsizetype aliasChars = 256;
inline constexpr qsizetype fingerprintChars = 128;
inline constexpr qsizetype ipChars = 64;
inline constexpr qsizetype errorChars = 512;
inline constexpr qsizetype fileNameChars = 255;
inline constexpr qsizetype fileTypeChars = 255;
// A longer path is no path this system can open; it is dropped rather than cut.
inline constexpr qsizetype pathChars = 4096;
// The stored JSON of one entry; files that do not fit are counted, not kept.
inline constexpr qsizetype entryBytes = 8 * 1024;
} // namespace history_limits

// The entry cut to the limits above: texts shortened (never inside a character), a path too
// long to be real dropped, and files kept in order while the entry's stored form fits, the rest
// only counted in `omittedFiles` and `omittedBytes`. An entry within the limits comes back equal.
TransferHistoryEntry boundedHistoryEntry(TransferHistoryEntry entry);

} // namespace tembrix
