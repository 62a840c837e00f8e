/*
 * Turns sizes, fractions, rates, durations, platform names, device rows, text messages and
 * timestamps into the short strings screens show. Each function works only from its arguments,
 * except that formatHistoryTimestamp's clock defaults to the current time. transferRateLine reuses
 * formatFileSize for the speed and durationText for the time left.
 */
#include "util/format_helpers.h"

#include <QStringList>
#include <cmath>

namespace tembrix {

QString formatFileSize(qint64 bytes)
{
    constexpr qint64 kib = 1024;
    constexpr qint64 mib = kib * 1024;
    constexpr qint64 gib = mib * 1024;
    // Negative counts land here too and read "-5 B". There is no unit past GB, so 2048 GiB reads
    // "2048.0 GB".
    if (bytes < kib)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < mib)
        return QString::number(double(bytes) / double(kib), 'f', 1) + QStringLiteral(" KB");
    if (bytes < gib)
        return QString::number(double(bytes) / double(mib), 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(bytes) / double(gib), 'f', 1) + QStringLiteral(" GB");
}

bool isTextMessageFile(const QString &name, const QString &mimeType, bool hasBytes)
{
    // All three must hold and the strings compare exactly, so "Message.txt" or "text/plain;
    // charset=utf-8" stays an ordinary file.
    return hasBytes && mimeType == QLatin1String("text/plain") && name == QLatin1String("message.txt");
}

QString formatOsLabel(const std::optional<QString> &os)
{
    if (!os || os->isEmpty())
        return QStringLiteral("Unknown");
    static const QStringList known = {QStringLiteral("Android"), QStringLiteral("iOS"), QStringLiteral("Windows"),
                                      QStringLiteral("macOS"), QStringLiteral("Linux")};
    for (const QString &name : known) {
        if (os->compare(name, Qt::CaseInsensitive) == 0)
            return name;
    }
    // Only the first UTF-16 unit is upper-cased: "freebsd" reads "Freebsd".
    return os->left(1).toUpper() + os->mid(1);
}

QString deviceSubtitle(const Device &device)
{
    const QString model = device.deviceModel.value_or(QString()).trimmed();
    const QString first = !model.isEmpty() && model != device.alias ? model : formatOsLabel(device.deviceModel);
    return first + QStringLiteral(" · ") + device.ip;
}

QString textPreview(const CrossFile &file)
{
    // A file with no bytes in memory shows its size instead of text.
    if (!file.bytes || file.bytes->isEmpty())
        return formatFileSize(file.size);
    const QString text = QString::fromUtf8(*file.bytes).trimmed();
    if (text.isEmpty())
        return QStringLiteral("Empty message");
    if (text.size() > 80)
        return text.left(80) + QStringLiteral("…");
    return text;
}

QString filesReadyTitle(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 file ready") : QString::number(count) + QStringLiteral(" files ready");
}

int percentOf(double fraction)
{
    if (!(fraction > 0)) // also NaN
        return 0;
    if (fraction >= 1)
        return 100;
    // 0.125: 12.5 + 0.5 = 13.0, floored to 13.
    return int(std::floor(fraction * 100 + 0.5));
}

namespace {

QString durationText(double seconds)
{
    // A partial second counts as a whole one, so 0.2 s reads "1 s".
    const qint64 s = qint64(std::ceil(seconds));
    if (s < 60)
        return QString::number(s) + QStringLiteral(" s");
    // Minutes round to nearest: 89 s gives (89 + 30) / 60 = 1 min, 90 s gives 2 min, and 3599 s
    // reads "60 min".
    if (s < 3600)
        return QString::number((s + 30) / 60) + QStringLiteral(" min");
    // 5399 s: (5399 + 30) / 60 = 90 minutes, read as "1 h 30 min".
    const qint64 minutes = (s + 30) / 60;
    return QString::number(minutes / 60) + QStringLiteral(" h ") + QString::number(minutes % 60) +
           QStringLiteral(" min");
}

} // namespace

QString transferRateLine(double bytesPerSecond, double secondsLeft)
{
    if (!(bytesPerSecond > 0))
        return {};
    const QString speed = formatFileSize(qint64(bytesPerSecond)) + QStringLiteral("/s");
    // 360000 s is 100 hours. A longer or unknown estimate, NaN included, shows the speed alone.
    if (!(secondsLeft > 0) || secondsLeft > 360000)
        return speed;
    return speed + QStringLiteral(" · ") + durationText(secondsLeft) + QStringLiteral(" left");
}

QString formatHistoryTimestamp(const QDateTime &time, const QDateTime &now)
{
    const QString clock = time.toString(QStringLiteral("HH:mm"));
    const QDate date = time.date();
    if (date == now.date())
        return QStringLiteral("Today ") + clock;
    const QDateTime midnight(now.date(), QTime(0, 0));
    // Dates are compared as given, with no conversion between time zones. Below, the month and day
    // are padded to two digits and the year is not.
    if (date == midnight.addSecs(-24 * 3600).date())
        return QStringLiteral("Yesterday ") + clock;
    return QString::number(date.year()) + QLatin1Char('-') +
           QStringLiteral("%1").arg(date.month(), 2, 10, QLatin1Char('0')) + QLatin1Char('-') +
           QStringLiteral("%1").arg(date.day(), 2, 10, QLatin1Char('0')) + QLatin1Char(' ') + clock;
}

} // namespace tembrix
