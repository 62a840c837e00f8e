#pragma once

#include <QString>

namespace tembrix::cli {

// "1:05", "1:02:03"; "--:--" for an unknown time.
QString formatDuration(double seconds);
// "12.3 MB/s"; "-- MB/s" before the first measurement.
QString formatSpeed(double bytesPerSecond);
// "1 file", "3 files".
QString plural(qsizetype count, const char *one, const char *many);

} // namespace tembrix::cli
