#include "transfer/progress_service.h"

#include "model/dto/file_dto.h"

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

// Bytes moved so far, each file counted up to its announced size.
qint64 transferredBytesOf(const QList<FileProgressEntry> &files, qint64 total)
{
    double sum = 0.0;
    for (const FileProgressEntry &e : files)
        sum += std::clamp(e.completed ? 1.0 : e.progress, 0.0, 1.0) * static_cast<double>(e.size);
    return std::min(total, static_cast<qint64>(std::min(sum, 9.2e18)));
}

double secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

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
    for (const FileProgressEntry &e : entries)
        next.totalBytes = addSizes(next.totalBytes, e.size);
    next.files = std::move(entries);
    next.overall = 0.0;
    next.active = true;
    m_positions = std::move(positions);
    // The clock starts with the first byte: the wait for the receiver's decision is no transfer
    // time.
    m_samples.clear();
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
    ProgressState next = m_state.copyWith(std::move(files), overall);
    next.transferredBytes = transferredBytesOf(next.files, next.totalBytes);
    if (next.active)
        measure(next);
    update(std::move(next));
}

void ProgressService::measure(ProgressState &next)
{
    const auto now = m_clock();
    if (m_samples.empty() || now - m_samples.back().at >= kSampleInterval) {
        m_samples.push_back({now, next.transferredBytes});
        // The base stays the newest sample that is a whole window old, so a stall shows as a
        // falling speed rather than as no figure at all.
        while (m_samples.size() > 1 && now - m_samples[1].at >= kSpeedWindow)
            m_samples.pop_front();
        const Sample &first = m_samples.front();
        const Sample &last = m_samples.back();
        const double span = secondsBetween(first.at, last.at);
        // Half a second of samples at least: the first chunks say little about the speed.
        next.bytesPerSecond = span >= 0.5 ? std::max(0.0, double(last.bytes - first.bytes) / span) : 0.0;
    }
    next.secondsLeft =
        next.bytesPerSecond > 0 ? double(next.totalBytes - next.transferredBytes) / next.bytesPerSecond : -1.0;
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
    next.totalBytes = m_state.totalBytes;
    next.transferredBytes = success ? m_state.totalBytes : transferredBytesOf(files, m_state.totalBytes);
    next.bytesPerSecond = m_state.bytesPerSecond;
    next.secondsLeft = success ? 0.0 : -1.0;
    next.files = std::move(files);
    next.active = false;
    m_samples.clear();
    update(std::move(next));
}

void ProgressService::clear()
{
    m_positions.clear();
    m_samples.clear();
    update(ProgressState());
}

void ProgressService::update(ProgressState next)
{
    m_state = std::move(next);
    Q_EMIT stateChanged();
}

} // namespace tembrix
