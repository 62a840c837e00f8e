/*
 * Turns durations, speeds and counts into the short texts that the command-line output shows.
 */
#include "cli/format.h"

#include "util/format_helpers.h"

namespace tembrix::cli {

QString formatDuration(double seconds)
{
    // NaN fails the first comparison as well, and so does any time above 100 hours.
    if (!(seconds >= 0) || seconds > 100 * 3600)
        return QStringLiteral("--:--");
    // Rounds to the nearest second before splitting: 3723.4 gives 3723, printed as 1:02:03, and
    // 64.6 gives 65, printed as 1:05.
    const qint64 s = qint64(seconds + 0.5);
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString formatSpeed(double bytesPerSecond)
{
    if (!(bytesPerSecond > 0))
        return QStringLiteral("-- MB/s");
    return formatFileSize(qint64(bytesPerSecond)) + QStringLiteral("/s");
}

QString plural(qsizetype count, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

} // namespace tembrix::cli
