#include "provider/progress_service.h"

#include <algorithm>

namespace tembrix {

namespace {

// Size-weighted mean of the files' progress, within 0 and 1; files of size 0 weigh 1. The weights are summed as reals:
// announced sizes each fit 64 bits but their sum need not, and a sum held at the limit would skew the ratio.
double calculateOverall(const QList<FileProgressEntry> &files)
{
    if (files.isEmpty())
        return 0.0;
    double weightSum = 0.0;
    double weighted = 0.0;
    for (const FileProgressEntry &e : files) {
        const double weight = e.size > 0 ? static_cast<double>(e.size) : 1.0;
        weightSum += weight;
        weighted += e.progress * weight;
    }
    return weightSum == 0.0 ? 0.0 : std::clamp(weighted / weightSum, 0.0, 1.0);
}

} // namespace

std::unique_ptr<ProgressService> ProgressService::create(ServiceContainer &)
{
    return std::make_unique<ProgressService>();
}

void ProgressService::startSession(const QList<ProgressFileInfo> &files)
{
    QList<FileProgressEntry> entries;
    QHash<QString, qsizetype> positions;
    entries.reserve(files.size());
    positions.reserve(files.size());
    for (const ProgressFileInfo &f : files) {
        FileProgressEntry entry;
        entry.id = f.id;
        entry.name = f.name;
        entry.fileType = f.fileType;
        entry.size = f.size;
        // A repeated id keeps the place of its first appearance and the values of its last.
        if (const auto it = positions.constFind(f.id); it != positions.constEnd()) {
            entries[*it] = entry;
        } else {
            positions.insert(f.id, entries.size());
            entries.append(entry);
        }
    }
    ProgressState next;
    next.files = std::move(entries);
    next.overall = 0.0;
    next.active = true;
    m_positions = std::move(positions);
    update(std::move(next));
}

void ProgressService::updateFile(const QString &id, double progress)
{
    replaceEntry(
        id, [&](const FileProgressEntry &e) { return e.copyWith(std::nullopt, std::nullopt, std::nullopt, progress); });
}

void ProgressService::completeFile(const QString &id, std::optional<QString> savedPath, std::optional<QString> fileType,
                                   std::optional<qint64> size)
{
    replaceEntry(
        id, [&](const FileProgressEntry &e) { return e.copyWith(true, std::nullopt, fileType, 1.0, savedPath, size); });
}

void ProgressService::failFile(const QString &id)
{
    replaceEntry(
        id, [](const FileProgressEntry &e) { return e.copyWith(std::nullopt, true); }, false);
}

void ProgressService::replaceEntry(const QString &id,
                                   const std::function<FileProgressEntry(const FileProgressEntry &)> &change,
                                   bool recomputeOverall)
{
    // A chunk of any of the files lands here, so the entry is found through the index rather
    // than a search of all of them.
    const auto it = m_positions.constFind(id);
    if (it == m_positions.constEnd())
        return;
    QList<FileProgressEntry> files = m_state.files;
    files[*it] = change(files[*it]);
    if (!recomputeOverall) {
        update(m_state.copyWith(std::move(files)));
        return;
    }
    const double overall = calculateOverall(files);
    update(m_state.copyWith(std::move(files), overall));
}

void ProgressService::finalizeSession(bool success)
{
    if (m_state.files.isEmpty()) {
        clear();
        return;
    }
    QList<FileProgressEntry> files = m_state.files;
    for (FileProgressEntry &e : files) {
        if (e.completed || e.failed)
            continue;
        e = success ? e.copyWith(true, std::nullopt, std::nullopt, 1.0) : e.copyWith(std::nullopt, true);
    }
    ProgressState next;
    next.overall = success ? 1.0 : calculateOverall(files);
    next.files = std::move(files);
    next.active = false;
    update(std::move(next));
}

void ProgressService::clear()
{
    m_positions.clear();
    update(ProgressState());
}

void ProgressService::update(ProgressState next)
{
    m_state = std::move(next);
    Q_EMIT stateChanged();
}

} // namespace tembrix
