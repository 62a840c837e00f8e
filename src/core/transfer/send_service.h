#pragma once

#include "base/errors.h"
#include "model/cross_file.h"
#include "model/device.h"
#include "model/state/send_state.h"
#include "network/transfer_client.h"
#include "network/upload_queue.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <memory>
#include <optional>

namespace tembrix {

class HistoryService;
class LocalDeviceInfoService;
class OutgoingTransfer;
class TransferEngine;
class SecurityService;
class SettingsService;

// A send was asked for while another one is still running. Its message is written for the user:
// the second send changed nothing, so there is nothing else to report.
class SendInProgressError : public StateError
{
public:
    SendInProgressError()
        : StateError(QStringLiteral("Another transfer is still running. Wait for it to end or cancel it first."))
    {}
};

// Runs the one outgoing transfer from the proposal to its end: proposes the files, waits for
// the receiver's decision, uploads the admitted files six at a time with up to retryAttempts
// attempts each, spread over several seconds (one when the receiver stopped taking bytes or
// answered 4xx; a receiver of ours takes a retry up where the broken attempt stopped), feeds
// the progress model and records the outcome in the history. Cancelling and leaving the progress page both tell the receiver to
// drop the session.
class SendService : public QObject
{
    Q_OBJECT
public:
    SendService(SettingsService &settings, SecurityService &security, HistoryService &history, TransferEngine &engine,
                LocalDeviceInfoService &local);
    ~SendService() override;

    const SendState &state() const { return m_state; }
    // Whether a sendToDevice call is still under way (also while it winds down after a cancel).
    bool isSending() const { return m_sending; }

    // Completes normally for a completed or cancelled send and fails with the error itself for a
    // failed one, after state, history and progress are up to date. An empty list does nothing;
    // a call while another send runs fails with SendInProgressError and changes nothing.
    QCoro::Task<void> sendToDevice(Device device, QList<CrossFile> files);
    // Asks the receiver to drop the session, stops the uploads and publishes `cancelled`.
    QCoro::Task<void> cancelActiveTransfer();
    // Leaving the progress page: a send still running is cancelled at the receiver; then the
    // session is cleared.
    QCoro::Task<void> dismissTransfer(Device device);
    void clearSession();

    // Asks `device` to drop `session` (by its session id once there is one, else by this
    // device's fingerprint, then breaking the waiting proposal). Never fails.
    QCoro::Task<void> releaseRemoteSession(std::optional<Device> device, std::optional<SendSessionState> session);

    TransferClient &transferClient() { return m_client; }
    // Tests record the retry pauses instead of spending them.
    void setRetryPause(PauseFunction pause) { m_pause = std::move(pause); }

Q_SIGNALS:
    void stateChanged();

private:
    // The cancellation flag of one send. clearSession gives later sends a fresh one, so a send
    // that was dismissed keeps seeing its own flag raised.
    using CancelFlag = std::shared_ptr<bool>;

    void publish(std::optional<SendSessionState> session);
    // The current session copied with a new status, or none when it was cleared meanwhile.
    void publishCurrent(SendSessionStatus status, std::optional<double> progress = std::nullopt,
                        std::optional<QString> error = std::nullopt);
    // Which admitted files are all out and await the receiver's answer, and how many were
    // answered: the send is finishing once every admitted file is one or the other.
    struct FinishCount
    {
        qsizetype admitted = 0;
        qsizetype answered = 0;
        QSet<QString> awaiting;
    };
    using SharedFinishCount = std::shared_ptr<FinishCount>;

    QCoro::Task<void> uploadOne(UploadSession &session, std::shared_ptr<OutgoingTransfer> transfer, CancelFlag cancel,
                                SharedFinishCount finish, const CrossFile &file);
    void showFinishing(const FinishCount &finish);
    void stopUploads();

    SettingsService &m_settings;
    HistoryService &m_history;
    TransferEngine &m_engine;
    LocalDeviceInfoService &m_local;
    TransferClient m_client;
    SendState m_state;
    CancelFlag m_cancelRequested = std::make_shared<bool>(false);
    std::optional<Device> m_activeDevice;
    UploadSession *m_uploadSession = nullptr;
    bool m_sending = false;
    PauseFunction m_pause;
};

} // namespace tembrix
