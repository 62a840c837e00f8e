#pragma once

#include <QString>

namespace tembrix::cli {

// "1:05", "1:02:03"; "--:--" for an unknown time.
QString formatDuration(double seconds);
// "12.3 MB/s"; "-- MB/s" before the first measurement.
QString formatSpeed(double bytesPerSecond);

} // namespace tembrix::cli
