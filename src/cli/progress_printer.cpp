/*
 * Builds the command line's view of transfer progress. progressLine() renders one line made of a
 * bar and figures. ProgressPrinter reads the current progress of one direction from the transfer
 * engine and relays that direction's change signal through a QObject created for each watch. It
 * prints either a line redrawn in place on a terminal or a plain line for each tenth of the way.
 * finish() should follow the last in-place draw so that later text starts on a line of its own.
 */
#include "cli/progress_printer.h"

#include "cli/console.h"
#include "cli/format.h"
#include "transfer/transfer_engine.h"
#include "util/format_helpers.h"

#include <QDateTime>
#include <algorithm>

namespace tembrix::cli {

QString progressLine(const ProgressState &state, int width)
{
    const double overall = std::clamp(state.overall, 0.0, 1.0);
    const QString percent = QStringLiteral("%1%").arg(int(overall * 100), 3);
    const QString amounts =
        QStringLiteral("%1 of %2").arg(formatFileSize(state.transferredBytes), formatFileSize(state.totalBytes));
    const QString time = state.active ? QStringLiteral("%1 left").arg(formatDuration(state.secondsLeft))
                                      : formatDuration(0) + QStringLiteral(" left");
    const QString tail =
        QStringLiteral(" %1  %2  %3  %4").arg(percent, amounts, formatSpeed(state.bytesPerSecond), time);
    // The bar gets the columns that the tail and brackets leave of `width`, kept between 10 and
    // 50; for example, width 79 and a 45-character tail give 79 - 45 - 3 = 31.
    const int barWidth = std::clamp(width - int(tail.size()) - 3, 10, 50);
    const int filled = int(overall * barWidth);
    return QLatin1Char('[') + QString(filled, QLatin1Char('#')) + QString(barWidth - filled, QLatin1Char('.')) +
           QLatin1Char(']') + tail;
}

ProgressPrinter::ProgressPrinter(Console &console, TransferEngine &transfers, Direction direction)
    : m_console(console)
    , m_transfers(transfers)
    , m_direction(direction)
    , m_terminal(console.outputIsTerminal())
{}

void ProgressPrinter::watch(std::function<void(const ProgressState &)> onChange)
{
    // Replacing the context object disconnects any earlier watch, and resetting it in
    // stopWatching() ends this one.
    m_watch = std::make_unique<QObject>();
    const auto changed =
        m_direction == Direction::incoming ? &TransferEngine::incomingChanged : &TransferEngine::outgoingChanged;
    QObject::connect(&m_transfers, changed, m_watch.get(),
                     [this, onChange = std::move(onChange)] { onChange(state()); });
}

void ProgressPrinter::stopWatching()
{
    m_watch.reset();
}

ProgressState ProgressPrinter::state() const
{
    const Transfer *transfer = m_direction == Direction::incoming
                                   ? static_cast<const Transfer *>(m_transfers.incoming().get())
                                   : static_cast<const Transfer *>(m_transfers.outgoing().get());
    return transfer ? transfer->progress().state() : ProgressState();
}

void ProgressPrinter::update(const ProgressState &state)
{
    if (state.files.isEmpty())
        return;
    if (m_terminal) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const bool last = state.overall >= 1.0 || !state.active;
        // Redraws at most once every 100 ms, but the final frame (complete or inactive) bypasses
        // the limit, so the bar does not stop short of its end.
        if (!last && m_lastDrawMs >= 0 && now - m_lastDrawMs < 100)
            return;
        m_lastDrawMs = now;
        // \r returns to column 0 and ESC[K erases the old text; one column is held back from the
        // terminal width.
        m_console.out(QStringLiteral("\r\033[K") + progressLine(state, m_console.columns() - 1));
        m_drawn = true;
        return;
    }
    const int tenth = int(std::clamp(state.overall, 0.0, 1.0) * 10);
    // Plain output prints once for each new tenth; m_lastTenth starts at -1, so the first call
    // prints even at 0%, and later calls print only at 10%, 20% and so on.
    if (tenth <= m_lastTenth)
        return;
    m_lastTenth = tenth;
    m_console.out(QStringLiteral("Progress: %1% of %2, %3, %4 left\n")
                      .arg(tenth * 10)
                      .arg(formatFileSize(state.totalBytes), formatSpeed(state.bytesPerSecond),
                           formatDuration(state.secondsLeft)));
}

void ProgressPrinter::finish()
{
    if (m_drawn)
        m_console.out(QStringLiteral("\n"));
    m_drawn = false;
    m_lastDrawMs = -1;
}

} // namespace tembrix::cli
