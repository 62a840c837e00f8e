#include "transfer/progress_service.h"

#include "model/dto/file_dto.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tembrix {

namespace {

// A fraction of `size` in whole bytes, to the nearest: a fraction the saver worked out from a byte
// count gives that count back.
qint64 bytesOf(double fraction, qint64 size)
{
    if (size <= 0 || !(fraction > 0.0))
        return 0;
    const double bytes = fraction * static_cast<double>(size);
    if (fraction >= 1.0 || bytes >= static_cast<double>(size))
        return size;
    return std::min(size, static_cast<qint64>(std::llround(bytes)));
}

double secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

// The overall figure weighs each file by its size (an empty file weighs 1) and counts its
// progress in whole units of that weight; the bytes moved count each file up to its size.
void ProgressService::Totals::add(const FileProgressEntry &e, int sign)
{
    const qint64 w = e.size > 0 ? e.size : 1;
    weight += Sum(sign) * w;
    progressed += Sum(sign) * bytesOf(e.progress, w);
    moved += Sum(sign) * bytesOf(e.completed ? 1.0 : e.progress, e.size);
}

ProgressService::Totals ProgressService::Totals::of(const FileProgressList &files)
{
    Totals totals;
    for (const FileProgressEntry &e : files)
        totals.add(e, 1);
    return totals;
}

ProgressService::ProgressService()
{
    m_flushTimer.setParent(this);
    m_flushTimer.setSingleShot(true);
    connect(&m_flushTimer, &QTimer::timeout, this, &ProgressService::flushPending);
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
    for (const FileProgressEntry &e : entries)
        next.totalBytes = addSizes(next.totalBytes, e.size);
    next.files = FileProgressList(entries);
    next.overall = 0.0;
    next.active = true;
    m_positions = std::move(positions);
    m_totals = Totals::of(next.files);
    // The clock starts with the first byte: the wait for the receiver's decision is no transfer
    // time.
    m_samples.clear();
    m_state = std::move(next);
    publishNow();
}

void ProgressService::updateFile(const QString &id, double progress)
{
    // A chunk of any of the files lands here, so the entry is found through the index rather
    // than a search of all of them.
    const auto it = m_positions.constFind(id);
    if (it == m_positions.constEnd())
        return;
    replaceEntry(*it, m_state.files[*it].copyWith(std::nullopt, std::nullopt, std::nullopt, progress));
    publishSoon();
}

void ProgressService::completeFile(const QString &id, std::optional<QString> savedPath, std::optional<QString> fileType,
                                   std::optional<qint64> size)
{
    const auto it = m_positions.constFind(id);
    if (it == m_positions.constEnd())
        return;
    // The announced total stays what was announced; the real size reweighs this file alone.
    replaceEntry(*it,
                 m_state.files[*it].copyWith(true, std::nullopt, std::move(fileType), 1.0, std::move(savedPath), size));
    publishNow();
}

void ProgressService::failFile(const QString &id)
{
    const auto it = m_positions.constFind(id);
    if (it == m_positions.constEnd())
        return;
    // What a failed file moved stays counted: those bytes did cross.
    replaceEntry(*it, m_state.files[*it].copyWith(std::nullopt, true), false);
    publishNow();
}

void ProgressService::replaceEntry(qsizetype index, FileProgressEntry entry, bool sample)
{
    m_totals.add(m_state.files[index], -1);
    m_totals.add(entry, 1);
    m_state.files.replace(index, std::move(entry));
    setFigures();
    if (sample && m_state.active)
        measure();
}

void ProgressService::setFigures()
{
    m_state.overall =
        m_totals.weight > 0 ? std::clamp(double(m_totals.progressed) / double(m_totals.weight), 0.0, 1.0) : 0.0;
    m_state.transferredBytes = qint64(std::clamp<Sum>(m_totals.moved, 0, std::max<qint64>(0, m_state.totalBytes)));
}

void ProgressService::measure()
{
    ProgressState &next = m_state;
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
    FileProgressList files = m_state.files;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const FileProgressEntry &e = files[i];
        if (e.completed || e.failed)
            continue;
        files.replace(i, success ? e.copyWith(true, std::nullopt, std::nullopt, 1.0) : e.copyWith(std::nullopt, true));
    }
    ProgressState next;
    next.totalBytes = m_state.totalBytes;
    next.bytesPerSecond = m_state.bytesPerSecond;
    next.secondsLeft = success ? 0.0 : -1.0;
    next.files = std::move(files);
    next.active = false;
    m_totals = Totals::of(next.files);
    m_state = std::move(next);
    setFigures();
    if (success) {
        m_state.overall = 1.0;
        m_state.transferredBytes = m_state.totalBytes;
    }
    m_samples.clear();
    publishNow();
}

void ProgressService::clear()
{
    m_positions.clear();
    m_samples.clear();
    m_totals = {};
    m_state = ProgressState();
    publishNow();
}

void ProgressService::publishNow()
{
    m_flushTimer.stop();
    m_pending = false;
    m_lastPublish = m_clock();
    Q_EMIT stateChanged();
}

void ProgressService::publishSoon()
{
    const auto now = m_clock();
    const auto since = m_lastPublish ? now - *m_lastPublish : std::chrono::steady_clock::duration::max();
    if (since >= kPublishInterval || since < std::chrono::steady_clock::duration::zero()) {
        publishNow();
        return;
    }
    m_pending = true;
    if (!m_flushTimer.isActive())
        m_flushTimer.start(std::chrono::ceil<std::chrono::milliseconds>(kPublishInterval - since));
}

void ProgressService::flushPending()
{
    if (m_pending)
        publishNow();
}

} // namespace tembrix
