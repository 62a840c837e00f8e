/*
 * Keeps the list of past transfers, newest first, along with helpers that total an entry's files
 * and bytes. Loading trims the stored list to its cap and bounds each entry; a store that fails to
 * decode is set aside and replaced by an empty history. recordSend and recordReceive build an
 * entry from a finished transfer and pass it to addEntry, which puts it in front and drops
 * whatever goes beyond the cap. Every change goes through update, which swaps the list in,
 * notifies, then saves.
 */
#include "store/history_service.h"

#include "base/logging.h"
#include "store/persistence_service.h"

#include <QUuid>

namespace tembrix {
namespace {

std::vector<TransferHistoryEntry> loadOrRecover(PersistenceService &persistence)
{
    try {
        // A store written before entries were bounded may hold huge ones: they shrink with the
        // next change.
        std::vector<TransferHistoryEntry> entries = persistence.loadHistory();
        // Trimming keeps the front of the stored list, which addEntry fills newest first, so the
        // oldest entries go.
        if (entries.size() > size_t(maxHistoryEntries))
            entries.resize(size_t(maxHistoryEntries));
        for (auto &e : entries)
            e = boundedHistoryEntry(std::move(e));
        return entries;
    } catch (const DecodeError &e) {
        // The unreadable value is kept under the returned backup key, named in the log, and the
        // service starts empty.
        const QString backup = persistence.setAsideUndecodable(keys::transferHistory);
        Logger(QStringLiteral("Init"))
            .warning(QStringLiteral("Stored transfer history could not be read (%1); kept it under %2 and started "
                                    "with an empty history")
                         .arg(e.message(), backup));
        return {};
    }
}

} // namespace

// Sums each listed file's size, then the entry's omittedBytes, through addSizes.
qint64 totalBytes(const TransferHistoryEntry &entry)
{
    qint64 total = 0;
    for (const auto &f : entry.files)
        total = addSizes(total, f.size);
    return addSizes(total, entry.omittedBytes);
}

qint64 fileCount(const TransferHistoryEntry &entry)
{
    // Adds the listed files to omittedFiles; for example, 3 listed and 2 omitted give 5.
    return qint64(entry.files.size()) + entry.omittedFiles;
}

std::unique_ptr<HistoryService> HistoryService::load(PersistenceService &persistence)
{
    return std::make_unique<HistoryService>(persistence, loadOrRecover(persistence));
}

HistoryService::HistoryService(PersistenceService &persistence, std::vector<TransferHistoryEntry> initial)
    : m_persistence(persistence)
    , m_state(std::move(initial))
{}

void HistoryService::update(std::vector<TransferHistoryEntry> next)
{
    m_state = std::move(next);
    Q_EMIT stateChanged();
    m_persistence.saveHistory(m_state);
}

void HistoryService::addEntry(TransferHistoryEntry entry)
{
    std::vector<TransferHistoryEntry> next;
    // Never reserves more than maxEntries, since the loop below stops at that size.
    next.reserve(std::min<size_t>(m_state.size() + 1, maxEntries));
    // The new entry goes first and older ones follow until maxEntries is reached, so with a full
    // list the last, oldest one is dropped.
    next.push_back(boundedHistoryEntry(std::move(entry)));
    for (const auto &e : m_state) {
        if (next.size() >= size_t(maxEntries))
            break;
        next.push_back(e);
    }
    update(std::move(next));
}

void HistoryService::recordSend(const Device &device, const std::vector<CrossFile> &files, SendSessionStatus status,
                                const std::optional<QString> &error)
{
    TransferOutcome outcome;
    // Only these three outcomes are recorded; any other status returns without adding an entry.
    switch (status) {
    case SendSessionStatus::completed:
        outcome = TransferOutcome::completed;
        break;
    case SendSessionStatus::cancelled:
        outcome = TransferOutcome::cancelled;
        break;
    case SendSessionStatus::failed:
        outcome = TransferOutcome::failed;
        break;
    default:
        return;
    }
    TransferHistoryEntry entry;
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.direction = TransferDirection::sent;
    entry.timestamp = LocalTimestamp::now();
    entry.peerAlias = device.alias;
    entry.peerIp = device.ip;
    entry.peerFingerprint = device.fingerprint;
    entry.files.reserve(files.size());
    for (const CrossFile &file : files)
        entry.files.push_back(TransferHistoryFile{file.name, file.size, file.mimeType, file.path});
    entry.outcome = outcome;
    // An error text is kept only for a failed send, even if one is passed for another outcome.
    if (outcome == TransferOutcome::failed)
        entry.error = error;
    addEntry(std::move(entry));
}

void HistoryService::recordReceive(TransferOutcome outcome, const QString &sessionId, const RegisterDto &sender,
                                   const FileDtoMap &files, const std::optional<QString> &senderIp,
                                   const QHash<QString, QString> &savedPaths)
{
    TransferHistoryEntry entry;
    // A received entry takes the session id, while a sent one gets a fresh UUID.
    entry.id = sessionId;
    entry.direction = TransferDirection::received;
    entry.timestamp = LocalTimestamp::now();
    entry.peerAlias = sender.alias;
    entry.peerIp = senderIp;
    entry.peerFingerprint = sender.fingerprint;
    // Files follow the map's iteration order, and a file gets a path only when savedPaths has its
    // id.
    for (const auto &[fileId, file] : files) {
        TransferHistoryFile f;
        f.fileName = file.fileName;
        f.size = file.size;
        f.fileType = file.fileType;
        if (auto it = savedPaths.constFind(fileId); it != savedPaths.constEnd())
            f.path = *it;
        entry.files.push_back(std::move(f));
    }
    entry.outcome = outcome;
    addEntry(std::move(entry));
}

void HistoryService::clearHistory()
{
    // Saves the empty list too, so cleared entries do not come back at the next load.
    update({});
}

} // namespace tembrix
