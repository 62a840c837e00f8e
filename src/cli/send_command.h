#pragma once

#include "cli/cli.h"
#include "model/state/progress_state.h"

#include <QString>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace tembrix::cli {

// `tembrix send HOST[:PORT] FILE… [--text MESSAGE]`: reaches the address as the pairing page
// does, proposes the files and messages, shows the progress, and exits 0 only when every file
// arrived.
Command sendCommand();

// Shared with `tembrix receive`.

bool isTerminal(int fd);

// Turns SIGINT and SIGTERM into calls on the event loop, one per signal, for as long as it lives.
class InterruptWatcher
{
public:
    explicit InterruptWatcher(std::function<void()> onInterrupt);
    ~InterruptWatcher();
    InterruptWatcher(const InterruptWatcher &) = delete;
    InterruptWatcher &operator=(const InterruptWatcher &) = delete;

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_onInterrupt;
};

// "1:05", "1:02:03"; "--:--" for an unknown time.
QString formatDuration(double seconds);
// "12.3 MB/s"; "-- MB/s" before the first measurement.
QString formatSpeed(double bytesPerSecond);
// "[#######.......]  50%  512.0 MB of 1.0 GB  112.4 MB/s  0:04 left", fitted to `width` columns.
QString progressLine(const ProgressState &state, int width);

// Draws the progress of a transfer: one line redrawn in place on a terminal (at most ten times a
// second), a plain line at every tenth of the way otherwise.
class ProgressPrinter
{
public:
    explicit ProgressPrinter(bool terminal);
    void update(const ProgressState &state);
    // Ends the line in place so that the next text starts on a line of its own.
    void finish();

private:
    bool m_terminal;
    bool m_drawn = false;
    qint64 m_lastDrawMs = -1;
    int m_lastTenth = -1;
};

} // namespace tembrix::cli
