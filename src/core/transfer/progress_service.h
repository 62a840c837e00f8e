#pragma once

#include "model/state/progress_state.h"

#include <QHash>
#include <QObject>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace tembrix {

// Per-file and overall progress of the one transfer this device runs, sent or received. A new
// transfer in either direction replaces the previous one's entries; calls for ids that are not
// in the record are ignored.
class ProgressService : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Speed is measured over this span, from a sample taken at most every kSampleInterval.
    static constexpr std::chrono::milliseconds kSpeedWindow{3000};
    static constexpr std::chrono::milliseconds kSampleInterval{200};

    ProgressService() = default;

    // Tests drive the speed figures with a clock of their own.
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
    void update(ProgressState next);
    // Adds the byte count of `next` to the speed samples and sets its speed and time left.
    void measure(ProgressState &next);
    void replaceEntry(const QString &id, const std::function<FileProgressEntry(const FileProgressEntry &)> &change,
                      bool recomputeOverall = true);

    ProgressState m_state;
    QHash<QString, qsizetype> m_positions; // file id → its place in m_state.files

    struct Sample
    {
        std::chrono::steady_clock::time_point at;
        qint64 bytes = 0;
    };
    Clock m_clock = [] { return std::chrono::steady_clock::now(); };
    // Oldest first; the first is the newest sample at least kSpeedWindow old, when there is one.
    std::deque<Sample> m_samples;
};

} // namespace tembrix
