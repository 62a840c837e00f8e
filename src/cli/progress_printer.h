#pragma once

#include "model/state/progress_state.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace tembrix {
class TransferEngine;
}

namespace tembrix::cli {

class Console;

// "[#######.......]  50%  512.0 MB of 1.0 GB  112.4 MB/s  0:04 left", fitted to `width` columns.
QString progressLine(const ProgressState &state, int width);

// The progress of the transfer on show in one direction: the one place the command line reads
// it from, and its drawing, one line redrawn in place on a terminal (at most ten times a second),
// a plain line at every tenth of the way otherwise.
class ProgressPrinter
{
public:
    enum class Direction { incoming, outgoing };

    ProgressPrinter(Console &console, TransferEngine &transfers, Direction direction);
    ProgressPrinter(const ProgressPrinter &) = delete;
    ProgressPrinter &operator=(const ProgressPrinter &) = delete;

    // `onChange` gets every new progress until stopWatching().
    void watch(std::function<void(const ProgressState &)> onChange);
    void stopWatching();
    // The progress as it is now; empty when no transfer is on show.
    ProgressState state() const;

    void update(const ProgressState &state);
    // Ends the line in place so that the next text starts on a line of its own.
    void finish();

private:
    Console &m_console;
    TransferEngine &m_transfers;
    Direction m_direction;
    std::unique_ptr<QObject> m_watch;
    bool m_terminal;
    bool m_drawn = false;
    qint64 m_lastDrawMs = -1;
    int m_lastTenth = -1;
};

} // namespace tembrix::cli
