#pragma once

#include "model/device.h"
#include "model/transfer_history_entry.h"
#include "transfer/progress_service.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tembrix {

// One transfer, in either direction: it owns its progress and, once over, its outcome. The
// engine keeps the newest one of each direction on show until the next one of that direction
// replaces it or it is cleared.
class Transfer : public QObject
{
    Q_OBJECT
public:
    // Who ended a cancelled transfer: this device's user, or the peer (its cancel, or its going
    // away). The screens say which.
    enum class CancelledBy { thisDevice, peer };

    explicit Transfer(QList<ProgressFileInfo> files);

    ProgressService &progress() { return m_progress; }
    const ProgressService &progress() const { return m_progress; }
    std::optional<TransferOutcome> outcome() const { return m_outcome; }
    bool isOver() const { return m_outcome.has_value(); }

    // Records how the transfer ended (the first call counts) and finalises its progress.
    void finish(TransferOutcome outcome);
    // Ends it as cancelled, by whom (the first end counts).
    void finishCancelled(CancelledBy by);
    std::optional<CancelledBy> cancelledBy() const { return m_cancelledBy; }

Q_SIGNALS:
    void finished();

private:
    ProgressService m_progress;
    std::optional<TransferOutcome> m_outcome;
    std::optional<CancelledBy> m_cancelledBy;
};

// A transfer this device receives: an accepted proposal, from its acceptance to its end.
class IncomingTransfer : public Transfer
{
    Q_OBJECT
public:
    IncomingTransfer(QString sessionId, QList<ProgressFileInfo> files, QString senderAlias = {});
    const QString &sessionId() const { return m_sessionId; }
    // As the sender named itself: a peer's text, for display as plain text only.
    const QString &senderAlias() const { return m_senderAlias; }

private:
    QString m_sessionId;
    QString m_senderAlias;
};

// A transfer this device sends, from its proposal to its end.
class OutgoingTransfer : public Transfer
{
    Q_OBJECT
public:
    OutgoingTransfer(Device device, QList<ProgressFileInfo> files);
    const Device &device() const { return m_device; }

private:
    Device m_device;
};

// The transfers of this device: at most one incoming and one outgoing at a time, each the
// owner of its own progress. The receive routes and the send service begin and end them; the
// window, the tray and the command line follow the signals.
class TransferEngine : public QObject
{
    Q_OBJECT
public:
    TransferEngine() = default;
    ~TransferEngine() override;

    // The newest transfer of each direction, running or over; null when none is on show.
    const std::shared_ptr<IncomingTransfer> &incoming() const { return m_incoming; }
    const std::shared_ptr<OutgoingTransfer> &outgoing() const { return m_outgoing; }

    // Starts a transfer in place of the one on show. Null, and nothing changes, while one of
    // the same direction still runs. The caller shares the transfer: one taken off show meanwhile
    // stays whole for the flow still feeding it, only nobody watches it any more.
    std::shared_ptr<IncomingTransfer> beginIncoming(const QString &sessionId, QList<ProgressFileInfo> files,
                                                    const QString &senderAlias = {});
    std::shared_ptr<OutgoingTransfer> beginOutgoing(const Device &device, QList<ProgressFileInfo> files);

    // Takes the transfer off show; a running one is dropped without an outcome.
    void clearIncoming();
    void clearOutgoing();

Q_SIGNALS:
    // A new transfer began (it is the one on show now).
    void incomingStarted(IncomingTransfer *transfer);
    void outgoingStarted(OutgoingTransfer *transfer);
    // The transfer on show changed: began, cleared, or its progress moved.
    void incomingChanged();
    void outgoingChanged();

private:
    template <class T>
    std::shared_ptr<T> replace(std::shared_ptr<T> &slot, std::shared_ptr<T> next, void (TransferEngine::*changed)());
    template <class T> void clear(std::shared_ptr<T> &slot);

    std::shared_ptr<IncomingTransfer> m_incoming;
    std::shared_ptr<OutgoingTransfer> m_outgoing;
};

} // namespace tembrix
