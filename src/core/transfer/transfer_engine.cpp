/*
 * Implements the transfer objects and the engine that keeps one per direction on show. A Transfer
 * starts its progress session when it is built and ends it once, on its first finish. The engine
 * passes on progress changes of the transfer on show as incomingChanged or outgoingChanged. It
 * cuts that link when the transfer is replaced or cleared, so a flow still holding the old
 * transfer can keep feeding it unseen.
 */
#include "transfer/transfer_engine.h"

namespace tembrix {

Transfer::Transfer(QList<ProgressFileInfo> files)
{
    m_progress.startSession(files);
}

void Transfer::finish(TransferOutcome outcome)
{
    // Later calls are ignored, so the progress is finalised and finished is emitted exactly once.
    if (m_outcome)
        return;
    m_outcome = outcome;
    // Only completed is finalised as a success; any other outcome passes false.
    m_progress.finalizeSession(outcome == TransferOutcome::completed);
    Q_EMIT finished();
}

void Transfer::finishCancelled(CancelledBy by)
{
    // Checked here too, so a late cancel does not overwrite who ended a transfer that is already
    // over.
    if (m_outcome)
        return;
    // Set first: whoever follows the progress's last change reads who ended it.
    m_cancelledBy = by;
    finish(TransferOutcome::cancelled);
}

IncomingTransfer::IncomingTransfer(QString sessionId, QList<ProgressFileInfo> files, QString senderAlias)
    : Transfer(std::move(files))
    , m_sessionId(std::move(sessionId))
    , m_senderAlias(std::move(senderAlias))
{}

OutgoingTransfer::OutgoingTransfer(Device device, QList<ProgressFileInfo> files)
    : Transfer(std::move(files))
    , m_device(std::move(device))
{}

TransferEngine::~TransferEngine()
{
    // A flow may outlive the engine with its transfer: its changes must not reach this one.
    clear(m_incoming);
    clear(m_outgoing);
}

template <class T>
std::shared_ptr<T> TransferEngine::replace(std::shared_ptr<T> &slot, std::shared_ptr<T> next,
                                           void (TransferEngine::*changed)())
{
    // Only the old transfer's connections to this engine are cut below; others watching it stay
    // connected.
    connect(&next->progress(), &ProgressService::stateChanged, this, changed);
    std::shared_ptr<T> old = std::exchange(slot, std::move(next));
    if (old)
        old->progress().disconnect(this);
    // Returns the slot's new value, which is the transfer just installed.
    return slot;
}

template <class T> void TransferEngine::clear(std::shared_ptr<T> &slot)
{
    if (std::shared_ptr<T> old = std::exchange(slot, nullptr))
        old->progress().disconnect(this);
}

std::shared_ptr<IncomingTransfer> TransferEngine::beginIncoming(const QString &sessionId, QList<ProgressFileInfo> files,
                                                                const QString &senderAlias)
{
    // A running incoming transfer blocks a new one; one that is over is replaced.
    if (m_incoming && !m_incoming->isOver())
        return nullptr;
    auto transfer = replace(m_incoming, std::make_shared<IncomingTransfer>(sessionId, std::move(files), senderAlias),
                            &TransferEngine::incomingChanged);
    // incomingStarted comes before incomingChanged. The raw pointer stays valid at least while the
    // engine's slot holds the transfer.
    Q_EMIT incomingStarted(transfer.get());
    Q_EMIT incomingChanged();
    return transfer;
}

std::shared_ptr<OutgoingTransfer> TransferEngine::beginOutgoing(const Device &device, QList<ProgressFileInfo> files)
{
    if (m_outgoing && !m_outgoing->isOver())
        return nullptr;
    auto transfer = replace(m_outgoing, std::make_shared<OutgoingTransfer>(device, std::move(files)),
                            &TransferEngine::outgoingChanged);
    Q_EMIT outgoingStarted(transfer.get());
    Q_EMIT outgoingChanged();
    return transfer;
}

void TransferEngine::clearIncoming()
{
    if (!m_incoming)
        return;
    // The progress is detached without finishing the transfer, so a running one gets no outcome
    // here.
    clear(m_incoming);
    Q_EMIT incomingChanged();
}

void TransferEngine::clearOutgoing()
{
    if (!m_outgoing)
        return;
    clear(m_outgoing);
    Q_EMIT outgoingChanged();
}

} // namespace tembrix
