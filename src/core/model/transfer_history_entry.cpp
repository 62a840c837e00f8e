/*
 * Turns transfer history entries and their files into JSON and back, and keeps each entry within
 * the limits of history_limits. Timestamps are written as local ISO text with up to six fraction
 * digits, and are parsed from that form or from looser ISO 8601 forms. Required keys are read
 * strictly, and the rest leniently: an unknown direction reads as sent, an unknown outcome as
 * completed, and unreadable omitted counts as 0. boundedHistoryEntry shortens the texts, then
 * measures the stored JSON to decide how many files to keep.
 */
#include "model/transfer_history_entry.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace tembrix {
namespace {

// A count that is only a summary: anything but a number reads as 0, a fraction is dropped.
qint64 countAt(const json::Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return 0;
    // An unsigned value above qint64's maximum, such as 2^64-1, is clamped to that maximum.
    if (it->is_number_unsigned())
        return qint64(std::min<std::uint64_t>(it->get<std::uint64_t>(), std::numeric_limits<qint64>::max()));
    // A negative integer such as -5 reads as 0.
    if (it->is_number_integer())
        return std::max<qint64>(it->get<std::int64_t>(), 0);
    const double d = it->get<double>();
    // The negated test also sends NaN to 0, since NaN > 0 is false.
    if (!(d > 0))
        return 0;
    // From 9.2e18 up, just under qint64's maximum of about 9.223e18, the value clamps so the cast
    // stays in range; below that the fraction is dropped, so 3.7 reads as 3.
    return d >= 9.2e18 ? std::numeric_limits<qint64>::max() : qint64(d);
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    // For a non-negative b, as both callers pass: a sum that would pass the maximum gives the
    // maximum instead, so the maximum plus 1 stays at the maximum.
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

// At most `maxChars` UTF-16 units, without splitting a surrogate pair.
QString cut(const QString &text, qsizetype maxChars)
{
    if (text.size() <= maxChars)
        return text;
    qsizetype end = maxChars;
    // With maxChars 3 and "ab" followed by a surrogate pair, unit 2 is a high surrogate, so the
    // cut falls at 2 and gives "ab".
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

std::optional<QString> cut(const std::optional<QString> &text, qsizetype maxChars)
{
    if (!text)
        return std::nullopt;
    return cut(*text, maxChars);
}

qsizetype storedSize(const json::Json &value)
{
    return json::dumpUtf8(value).size();
}

} // namespace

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
    // currentDateTime carries only milliseconds, so the sub-millisecond part starts at 0.
    return {QDateTime::currentDateTime(), 0};
}

QString LocalTimestamp::toIsoString() const
{
    QString s = dateTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // Three more zero-padded digits, so 480 ms and 5 µs give ".480005".
    if (microseconds != 0)
        s += QStringLiteral("%1").arg(microseconds, 3, 10, QLatin1Char('0'));
    return s;
}

LocalTimestamp LocalTimestamp::parse(const QString &text)
{
    // Groups 1 to 3 hold the date and 4 to 5 the hour and minute. Group 6 holds optional seconds,
    // and group 7 up to six fraction digits; further digits match but are dropped. Group 8 holds Z
    // or a ±hh, ±hhmm or ±hh:mm zone.
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,6})\d*)?)?(Z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const auto m = re.match(text.trimmed());
    const auto fail = [&] { return DecodeError(QStringLiteral("Invalid date format ") + text); };
    if (!m.hasMatch())
        throw fail();
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    QString fraction = m.captured(7);
    // Padding to six digits makes the fraction microseconds: "48" becomes 480000, which is 480 ms
    // and 0 µs. Missing seconds or fraction read as 0 through toInt on empty text.
    fraction = fraction.leftJustified(6, QLatin1Char('0'));
    const int micros = fraction.toInt();
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), micros / 1000);
    // Fields such as month 13 or hour 25 pass the pattern but fail here.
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
            // "+05:30" becomes "+0530", giving 5·3600 + 30·60 = 19800 seconds. "-08" has no
            // minutes, so mid(3, 2) is empty and the result is -28800.
            offset = digits.mid(1, 2).toInt() * 3600 + digits.mid(3, 2).toInt() * 60;
            if (zone.startsWith(QLatin1Char('-')))
                offset = -offset;
        }
        // Read at the given offset, then shifted, so every parsed value is in local time.
        dt = QDateTime(date, time, QTimeZone(offset)).toLocalTime();
    }
    // The milliseconds went into the QTime; only the remaining microseconds are kept here.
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
    // A missing fileType falls back to the same default as the field.
    f.fileType = json::optionalString(value, "fileType").value_or(QStringLiteral("application/octet-stream"));
    auto it = value.find("path");
    // A path that is not a string is passed over, not rejected.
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
    // Both counts are written only when files were omitted; when the keys are absent they read
    // back as 0.
    if (omittedFiles > 0) {
        j["omittedFiles"] = omittedFiles;
        j["omittedBytes"] = omittedBytes;
    }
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
    // Any direction text but "received" reads as sent.
    e.direction = json::requireString(value, "direction") == QLatin1String("received") ? TransferDirection::received
                                                                                       : TransferDirection::sent;
    e.timestamp = LocalTimestamp::parse(json::requireString(value, "timestamp"));
    e.peerAlias = json::requireString(value, "peerAlias");
    e.peerIp = json::optionalString(value, "peerIp");
    e.peerFingerprint = json::optionalString(value, "peerFingerprint");
    for (const auto &f : json::requireArray(value, "files"))
        e.files.push_back(TransferHistoryFile::fromJson(f));
    e.omittedFiles = countAt(value, "omittedFiles");
    e.omittedBytes = countAt(value, "omittedBytes");
    const QString outcome = json::requireString(value, "outcome");
    // A text matching none of the other three names, including an unknown one, reads as completed.
    e.outcome = TransferOutcome::completed;
    for (auto o : {TransferOutcome::cancelled, TransferOutcome::failed, TransferOutcome::declined})
        if (outcome == transferOutcomeName(o))
            e.outcome = o;
    e.error = json::optionalString(value, "error");
    return e;
}

TransferHistoryEntry boundedHistoryEntry(TransferHistoryEntry entry)
{
    using namespace history_limits;
    entry.peerAlias = cut(entry.peerAlias, aliasChars);
    entry.peerIp = cut(entry.peerIp, ipChars);
    entry.peerFingerprint = cut(entry.peerFingerprint, fingerprintChars);
    entry.error = cut(entry.error, errorChars);

    // Taken out so the size below covers the entry with an empty files array, along with any
    // omitted counts it already holds.
    std::vector<TransferHistoryFile> files = std::move(entry.files);
    entry.files.clear();
    const qsizetype withoutFiles = storedSize(entry.toJson());
    // Files are measured one by one, and only until the budget is spent: a proposal may list
    // thousands.
    const auto fitting = [&](qsizetype budget) {
        qsizetype size = withoutFiles;
        size_t n = 0;
        for (; n < files.size(); ++n) {
            TransferHistoryFile &f = files[n];
            f.fileName = cut(f.fileName, fileNameChars);
            f.fileType = cut(f.fileType, fileTypeChars);
            if (f.path && f.path->size() > pathChars)
                f.path.reset();
            size += storedSize(f.toJson()) + (n > 0 ? 1 : 0); // and its comma
            // The file that overflows is not counted, so n is the number that fit. Files after it
            // stay uncut, since they are dropped.
            if (size > budget)
                break;
        }
        return n;
    };
    // Example: the entry without files takes 300 bytes and each file adds 100 with its comma. Then
    // 78 files reach 8100 ≤ 8192, while a 79th would reach 8200, so 78 are kept.
    size_t kept = fitting(entryBytes);
    if (kept < files.size()) {
        // Room for the two counts, whatever their values.
        constexpr qsizetype countsRoom = 64;
        // The measure without files did not include the omitted keys while they were zero, so this
        // pass leaves room for them. Against 8128 the example still keeps 78 files, and the rest
        // are counted.
        kept = fitting(entryBytes - countsRoom);
        for (size_t i = kept; i < files.size(); ++i) {
            entry.omittedFiles = saturatingAdd(entry.omittedFiles, 1);
            // A negative size counts as 0.
            entry.omittedBytes = saturatingAdd(entry.omittedBytes, std::max<qint64>(files[i].size, 0));
        }
        files.erase(files.begin() + std::ptrdiff_t(kept), files.end());
    }
    entry.files = std::move(files);
    return entry;
}

} // namespace tembrix
