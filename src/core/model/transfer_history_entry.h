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
    TransferOutcome outcome = TransferOutcome::completed;
    std::optional<QString> error;

    bool operator==(const TransferHistoryEntry &) const = default;
    json::Json toJson() const;
    static TransferHistoryEntry fromJson(const json::Json &value);
};

} // namespace tembrix
