#include "model/transfer_history_entry.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>
#include <limits>

namespace tembrix {

QString transferDirectionName(TransferDirection d)
{
    return d == TransferDirection::received ? QStringLiteral("received") : QStringLiteral("sent");
}

QString transferOutcomeName(TransferOutcome o)
{
    switch (o) {
    case TransferOutcome::completed:
        return QStringLiteral("completed");
    case TransferOutcome::cancelled:
        return QStringLiteral("cancelled");
    case TransferOutcome::failed:
        return QStringLiteral("failed");
    case TransferOutcome::declined:
        return QStringLiteral("declined");
    }
    return QStringLiteral("completed");
}

LocalTimestamp LocalTimestamp::now()
{
    return {QDateTime::currentDateTime(), 0};
}

QString LocalTimestamp::toIsoString() const
{
    QString s = dateTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (microseconds != 0)
        s += QStringLiteral("%1").arg(microseconds, 3, 10, QLatin1Char('0'));
    return s;
}

LocalTimestamp LocalTimestamp::parse(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,6})\d*)?)?(Z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const auto m = re.match(text.trimmed());
    const auto fail = [&] { return DecodeError(QStringLiteral("Invalid date format ") + text); };
    if (!m.hasMatch())
        throw fail();
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    QString fraction = m.captured(7);
    fraction = fraction.leftJustified(6, QLatin1Char('0'));
    const int micros = fraction.toInt();
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), micros / 1000);
    if (!date.isValid() || !time.isValid())
        throw fail();
    QDateTime dt;
    const QString zone = m.captured(8);
    if (zone.isEmpty()) {
        dt = QDateTime(date, time, Qt::LocalTime);
    } else {
        int offset = 0;
        if (zone != QLatin1String("Z")) {
            const QString digits = QString(zone).remove(QLatin1Char(':'));
            offset = digits.mid(1, 2).toInt() * 3600 + digits.mid(3, 2).toInt() * 60;
            if (zone.startsWith(QLatin1Char('-')))
                offset = -offset;
        }
        dt = QDateTime(date, time, QTimeZone(offset)).toLocalTime();
    }
    return {dt, micros % 1000};
}

json::Json TransferHistoryFile::toJson() const
{
    json::Json j = json::Json::object();
    j["fileName"] = json::utf8(fileName);
    j["size"] = size;
    j["fileType"] = json::utf8(fileType);
    if (path)
        j["path"] = json::utf8(*path);
    return j;
}

TransferHistoryFile TransferHistoryFile::fromJson(const json::Json &value)
{
    json::requireObject(value, "TransferHistoryFile");
    TransferHistoryFile f;
    f.fileName = json::requireString(value, "fileName");
    f.size = json::requireWholeNumberIn(value, "size", 0, std::numeric_limits<qint64>::max());
    f.fileType = json::optionalString(value, "fileType").value_or(QStringLiteral("application/octet-stream"));
    auto it = value.find("path");
    if (it != value.end() && it->is_string())
        f.path = json::text(it->get_ref<const std::string &>());
    return f;
}

json::Json TransferHistoryEntry::toJson() const
{
    json::Json j = json::Json::object();
    j["id"] = json::utf8(id);
    j["direction"] = json::utf8(transferDirectionName(direction));
    j["timestamp"] = json::utf8(timestamp.toIsoString());
    j["peerAlias"] = json::utf8(peerAlias);
    if (peerIp)
        j["peerIp"] = json::utf8(*peerIp);
    if (peerFingerprint)
        j["peerFingerprint"] = json::utf8(*peerFingerprint);
    json::Json arr = json::Json::array();
    for (const auto &f : files)
        arr.push_back(f.toJson());
    j["files"] = std::move(arr);
    j["outcome"] = json::utf8(transferOutcomeName(outcome));
    if (error)
        j["error"] = json::utf8(*error);
    return j;
}

TransferHistoryEntry TransferHistoryEntry::fromJson(const json::Json &value)
{
    json::requireObject(value, "TransferHistoryEntry");
    TransferHistoryEntry e;
    e.id = json::requireString(value, "id");
    e.direction = json::requireString(value, "direction") == QLatin1String("received") ? TransferDirection::received
                                                                                       : TransferDirection::sent;
    e.timestamp = LocalTimestamp::parse(json::requireString(value, "timestamp"));
    e.peerAlias = json::requireString(value, "peerAlias");
    e.peerIp = json::optionalString(value, "peerIp");
    e.peerFingerprint = json::optionalString(value, "peerFingerprint");
    for (const auto &f : json::requireArray(value, "files"))
        e.files.push_back(TransferHistoryFile::fromJson(f));
    const QString outcome = json::requireString(value, "outcome");
    e.outcome = TransferOutcome::completed;
    for (auto o : {TransferOutcome::cancelled, TransferOutcome::failed, TransferOutcome::declined})
        if (outcome == transferOutcomeName(o))
            e.outcome = o;
    e.error = json::optionalString(value, "error");
    return e;
}

} // namespace tembrix
