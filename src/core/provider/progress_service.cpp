#include "provider/progress_service.h"

#include <algorithm>

namespace tembrix {

namespace {

// Size-weighted mean of the files' progress; files of size 0 weigh 1. Not clamped, so an
// oversized upload can lift it above 1.
double calculateOverall(const QList<FileProgressEntry> &files)
{
    if (files.isEmpty())
        return 0.0;
    qint64 weightSum = 0;
    double weighted = 0.0;
    for (const FileProgressEntry &e : files) {
        const qint64 weight = e.size > 0 ? e.size : 1;
        weightSum += weight;
        weighted += e.progress * static_cast<double>(weight);
    }
    return weightSum == 0 ? 0.0 : weighted / static_cast<double>(weightSum);
}

} // namespace

std::unique_ptr<ProgressService> ProgressService::create(ServiceContainer &)
{
    return std::make_unique<ProgressService>();
}

void ProgressService::startSession(const QList<ProgressFileInfo> &files)
{
    QList<FileProgressEntry> entries;
    entries.reserve(files.size());
    for (const ProgressFileInfo &f : files) {
        FileProgressEntry entry;
        entry.id = f.id;
        entry.name = f.name;
        entry.fileType = f.fileType;
        entry.size = f.size;
        // A repeated id keeps the place of its first appearance and the values of its last.
        auto it =
            std::find_if(entries.begin(), entries.end(), [&](const FileProgressEntry &e) { return e.id == f.id; });
        if (it != entries.end())
            *it = entry;
        else
            entries.append(entry);
    }
    ProgressState next;
    next.files = std::move(entries);
    next.overall = 0.0;
    next.active = true;
    update(std::move(next));
}

void ProgressService::updateFile(const QString &id, double progress)
{
    if (!m_state.file(id))
        return;
    QList<FileProgressEntry> files = m_state.files;
    for (FileProgressEntry &e : files) {
        if (e.id == id)
            e = e.copyWith(std::nullopt, std::nullopt, std::nullopt, progress);
    }
    const double overall = calculateOverall(files);
    update(m_state.copyWith(std::move(files), overall));
}

void ProgressService::completeFile(const QString &id, std::optional<QString> savedPath, std::optional<QString> fileType,
                                   std::optional<qint64> size)
{
    if (!m_state.file(id))
        return;
    QList<FileProgressEntry> files = m_state.files;
    for (FileProgressEntry &e : files) {
        if (e.id == id)
            e = e.copyWith(true, std::nullopt, fileType, 1.0, savedPath, size);
    }
    const double overall = calculateOverall(files);
    update(m_state.copyWith(std::move(files), overall));
}

void ProgressService::failFile(const QString &id)
{
    if (!m_state.file(id))
        return;
    QList<FileProgressEntry> files = m_state.files;
    for (FileProgressEntry &e : files) {
        if (e.id == id)
            e = e.copyWith(std::nullopt, true);
    }
    update(m_state.copyWith(std::move(files)));
}

void ProgressService::finalizeSession(bool success)
{
    if (m_state.files.isEmpty()) {
        update(ProgressState());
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
    update(ProgressState());
}

void ProgressService::update(ProgressState next)
{
    m_state = std::move(next);
    Q_EMIT stateChanged();
}

} // namespace tembrix
