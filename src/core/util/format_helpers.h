#pragma once

#include "model/cross_file.h"
#include "model/device.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace tembrix {

// "512 B", "1.5 KB", "1024.0 KB", "4.7 GB": binary units, one decimal from KB up.
QString formatFileSize(qint64 bytes);

// A text message travels as an in-memory "message.txt" of type text/plain; screens show its
// text instead of a file row.
bool isTextMessageFile(const QString &name, const QString &mimeType, bool hasBytes);

// A platform name for display: "Android", "iOS", "Windows", "macOS", "Linux" in any letter
// case; "Unknown" for nothing; anything else with its first character upper-cased.
QString formatOsLabel(const std::optional<QString> &os);

// The second line of a device row: the peer's model when it says more than the alias, else its
// platform label; then " · " and the address.
QString deviceSubtitle(const Device &device);

// The preview line of a text message in the selection.
QString textPreview(const CrossFile &file);

// "1 file ready", "3 files ready".
QString filesReadyTitle(qsizetype count);

// A fraction as a whole percentage for display: held to 0..100, halves rounded up.
int percentOf(double fraction);

// "2.4 MB/s · 12 s left" from the progress model's figures; the speed alone while the time left
// is unknown, and nothing until a speed has been measured.
QString transferRateLine(double bytesPerSecond, double secondsLeft);

// "Today 09:05", "Yesterday 23:59", else "2026-03-05 09:05"; local time, 24-hour clock.
// Yesterday is the date 24 hours before today's midnight.
QString formatHistoryTimestamp(const QDateTime &time, const QDateTime &now = QDateTime::currentDateTime());

} // namespace tembrix
