#pragma once

#include "model/cross_file.h"
#include "model/device.h"
#include "model/dto/file_dto.h"
#include "model/dto/register_dto.h"
#include "model/state/send_state.h"
#include "model/transfer_history_entry.h"

#include <QHash>
#include <QObject>
#include <memory>
#include <optional>
#include <vector>

namespace tembrix {

class PersistenceService;

// The sum of the sizes of an entry's files, those only counted included.
qint64 totalBytes(const TransferHistoryEntry &entry);
// How many files the transfer had, those only counted included.
qint64 fileCount(const TransferHistoryEntry &entry);

// Finished transfers, sent and received, newest first, at most `maxEntries`, each cut to what one
// entry may hold (boundedHistoryEntry), also when read from the store. The whole list is handed
// to the store after every change; the store reports its own write failures and merges the
// change with what other processes wrote meanwhile.
class HistoryService : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxEntries = maxHistoryEntries;

    // Loads the stored list. An undecodable stored list is set aside under a backup key, logged,
    // and replaced by an empty one.
    static std::unique_ptr<HistoryService> load(PersistenceService &persistence);
    HistoryService(PersistenceService &persistence, std::vector<TransferHistoryEntry> initial);

    const std::vector<TransferHistoryEntry> &state() const { return m_state; }

    // Puts the entry, bounded, first and drops whatever falls beyond `maxEntries`. Nothing is
    // merged.
    void addEntry(TransferHistoryEntry entry);

    // A send that ended as completed, cancelled or failed: new id, now, the target's alias,
    // address and fingerprint, the files in selection order with their local paths. `error` is
    // kept for a failed send only. A send still under way records nothing.
    void recordSend(const Device &device, const std::vector<CrossFile> &files, SendSessionStatus status,
                    const std::optional<QString> &error = std::nullopt);

    // A receive session that ended: the session's id, the sender's alias and fingerprint from its
    // payload, the address the server saw, and the proposed files in order, each with the path it
    // was saved under when it was saved (`savedPaths` by file id).
    void recordReceive(TransferOutcome outcome, const QString &sessionId, const RegisterDto &sender,
                       const FileDtoMap &files, const std::optional<QString> &senderIp,
                       const QHash<QString, QString> &savedPaths = {});

    void clearHistory();

Q_SIGNALS:
    void stateChanged();

private:
    void update(std::vector<TransferHistoryEntry> next);

    PersistenceService &m_persistence;
    std::vector<TransferHistoryEntry> m_state;
};

} // namespace tembrix
