#pragma once

#include "model/device.h"
#include "model/dto/file_dto.h"
#include "model/dto/register_dto.h"
#include "model/transfer_history_entry.h"

#include <QHash>
#include <QObject>
#include <memory>
#include <optional>
#include <vector>

namespace tembrix {

class ServiceContainer;
class PersistenceService;

// The sum of the sizes of an entry's files.
qint64 totalBytes(const TransferHistoryEntry &entry);

// Finished transfers, sent and received, newest first, at most `maxEntries`. The whole list is
// stored after every change; a store failure raises after the list has been replaced.
class HistoryService : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxEntries = 100;

    // Loads the stored list. An undecodable stored list is set aside under a backup key, logged,
    // and replaced by an empty one.
    static std::unique_ptr<HistoryService> create(ServiceContainer &container);
    HistoryService(PersistenceService &persistence, std::vector<TransferHistoryEntry> initial);

    const std::vector<TransferHistoryEntry> &state() const { return m_state; }

    // Puts the entry first and drops whatever falls beyond `maxEntries`. Nothing is merged.
    void addEntry(TransferHistoryEntry entry);

    // A send that ended: new id, now, the target's alias, address and fingerprint, the files in
    // selection order. `error` is meant for failed sends only.
    void recordSend(const Device &device, std::vector<TransferHistoryFile> files, TransferOutcome outcome,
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
