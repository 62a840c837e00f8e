/*
 * Measures how late the event loop runs a timer. A precise QTimer drives tick, which takes the
 * time since the previous tick beyond one interval and passes it to count; count updates the worst
 * delay and the frame and stall counters.
 */
#include "lateness_timer.h"

#include <algorithm>

namespace tembrix::test {

LatenessTimer::LatenessTimer(std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent)
    , m_intervalNs(qint64(interval.count()) * 1'000'000)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, &LatenessTimer::tick);
}

void LatenessTimer::start()
{
    m_clock.start();
    m_lastNs = 0;
    m_worstNs = 0;
    m_ticks = 0;
    m_overFrame = 0;
    m_overStall = 0;
    m_stalls.clear();
    m_timer.start();
}

void LatenessTimer::stop()
{
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    const qint64 overdue = m_clock.nsecsElapsed() - m_lastNs - m_intervalNs;
    if (overdue > 0)
        count(overdue);
}

void LatenessTimer::tick()
{
    const qint64 now = m_clock.nsecsElapsed();
    ++m_ticks;
    // Example: with a 10 ms interval, a tick 75 ms after the last one counts as 65 ms late, which
    // is a stall.
    count(std::max<qint64>(0, now - m_lastNs - m_intervalNs));
    m_lastNs = now;
}

void LatenessTimer::count(qint64 late)
{
    m_worstNs = std::max(m_worstNs, late);
    if (late > kFrameNs)
        ++m_overFrame;
    if (late <= kStallNs)
        return;
    ++m_overStall;
    const Stall stall{m_lastNs, late};
    // Only the first kMaxStalls stalls are kept, but every one is counted and signalled.
    if (m_stalls.size() < kMaxStalls)
        m_stalls.push_back(stall);
    Q_EMIT stalled(stall);
}

} // namespace tembrix::test
