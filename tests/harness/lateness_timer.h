#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <vector>

namespace tembrix::test {

// How late the event loop of this thread runs a timer: ticks every interval and keeps the worst
// delay between when a tick was due and when it ran. Each tick is due one interval after the
// previous one ran, so a stall counts once, by its own length, and does not spill into the
// ticks after it. Shared by the UI probe and the benchmark receiver.
class LatenessTimer : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kStallNs = 50'000'000;
    static constexpr qint64 kFrameNs = 16'000'000;
    static constexpr std::size_t kMaxStalls = 50;

    struct Stall
    {
        qint64 atNs = 0; // when the late tick's wait began, since start()
        qint64 ns = 0;   // how late it ran
    };

    explicit LatenessTimer(std::chrono::milliseconds interval, QObject *parent = nullptr);

    // Starts afresh: every count and stall of an earlier run is dropped.
    void start();
    // Stops ticking; a tick overdue now counts too, as the stall it measures is not over yet.
    void stop();
    bool isActive() const { return m_timer.isActive(); }

    qint64 intervalNs() const { return m_intervalNs; }
    qint64 worstNs() const { return m_worstNs; }
    long long ticks() const { return m_ticks; }
    long long lateOverFrame() const { return m_overFrame; }
    long long lateOverStall() const { return m_overStall; }
    // The first kMaxStalls ticks late by more than kStallNs.
    const std::vector<Stall> &stalls() const { return m_stalls; }

Q_SIGNALS:
    // Every tick late by more than kStallNs, as it happens.
    void stalled(const tembrix::test::LatenessTimer::Stall &stall);

private:
    void tick();
    void count(qint64 late);

    qint64 m_intervalNs;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_worstNs = 0;
    long long m_ticks = 0;
    long long m_overFrame = 0;
    long long m_overStall = 0;
    std::vector<Stall> m_stalls;
};

} // namespace tembrix::test
