#pragma once

#include "model/state/progress_state.h"

#include <QHash>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace tembrix {

// Per-file and overall progress of the one transfer this device runs, sent or received. A new
// transfer in either direction replaces the previous one's entries; calls for ids that are not
// in the record are ignored.
//
// Chunks land here many hundred times a second in either direction, and every `stateChanged`
// redraws the screens and reprints the terminal. `state()` is always current, but a file's
// fraction alone is announced at most once per kPublishInterval: the first after a quiet spell at
// once, the rest together when the interval is up. Every other change (a file completed or
// failed, a transfer started, finished or cleared) is announced at once, together with whatever
// fractions were still waiting, so nothing is announced out of order.
class ProgressService : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Speed is measured over this span, from a sample taken at most every kSampleInterval.
    static constexpr std::chrono::milliseconds kSpeedWindow{3000};
    static constexpr std::chrono::milliseconds kSampleInterval{200};
    static constexpr std::chrono::milliseconds kPublishInterval{50};

    ProgressService();

    // Tests drive the speed figures and the spacing of announcements with a clock of their own;
    // the trailing announcement still waits on a real timer of at most kPublishInterval.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    const ProgressState &state() const { return m_state; }

    void startSession(const QList<ProgressFileInfo> &files);
    void updateFile(const QString &id, double progress);
    void completeFile(const QString &id, std::optional<QString> savedPath = std::nullopt,
                      std::optional<QString> fileType = std::nullopt, std::optional<qint64> size = std::nullopt);
    void failFile(const QString &id);
    void finalizeSession(bool success);
    void clear();

Q_SIGNALS:
    void stateChanged();

private:
    // Exact sums over the files, so one entry's change adjusts them by its difference without
    // drift: the weights (the size, or 1 for an empty file), the progress in the same units, and
    // the bytes moved. 128 bits: each size fits 64 bits but their sum need not.
    __extension__ typedef __int128 Sum;
    struct Totals
    {
        Sum weight = 0;
        Sum progressed = 0;
        Sum moved = 0;

        void add(const FileProgressEntry &e, int sign);
        static Totals of(const FileProgressList &files);
    };

    // Replaces the entry at `index`, adjusting the totals and the overall figures, and takes a
    // speed sample when `sample` says bytes may have moved.
    void replaceEntry(qsizetype index, FileProgressEntry entry, bool sample = true);
    void setFigures();
    // Adds the byte count of the state to the speed samples and sets its speed and time left.
    void measure();
    void publishNow();
    void publishSoon();
    void flushPending();

    ProgressState m_state;
    Totals m_totals;
    QHash<QString, qsizetype> m_positions; // file id → its place in m_state.files

    struct Sample
    {
        std::chrono::steady_clock::time_point at;
        qint64 bytes = 0;
    };
    Clock m_clock = [] { return std::chrono::steady_clock::now(); };
    // Oldest first; the first is the newest sample at least kSpeedWindow old, when there is one.
    std::deque<Sample> m_samples;

    std::optional<std::chrono::steady_clock::time_point> m_lastPublish;
    bool m_pending = false; // state() holds a change not yet announced
    QTimer m_flushTimer;
};

} // namespace tembrix
