#pragma once

#include "model/state/progress_state.h"

#include <QHash>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace tembrix {

class ServiceContainer;

// Per-file and overall progress of the one transfer this device runs, sent or received. A new
// transfer in either direction replaces the previous one's entries; calls for ids that are not
// in the record are ignored.
class ProgressService : public QObject
{
    Q_OBJECT
public:
    static std::unique_ptr<ProgressService> create(ServiceContainer &container);
    ProgressService() = default;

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
    void replaceEntry(const QString &id, const std::function<FileProgressEntry(const FileProgressEntry &)> &change,
                      bool recomputeOverall = true);

    ProgressState m_state;
    QHash<QString, qsizetype> m_positions; // file id → its place in m_state.files
};

} // namespace tembrix
