#include "transfer/send_service.h"

#include "discovery/local_device_info_service.h"
#include "store/history_service.h"
#include "store/security_service.h"
#include "store/settings_service.h"
#include "transfer/transfer_engine.h"
#include "util/user_messages.h"

#include <QPointer>
#include <QUuid>
#include <vector>

namespace tembrix {

namespace {

bool isCancellation(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SessionCancelledException &) {
        return true;
    } catch (...) {
        return false;
    }
}

// A receiver that answered the proposal with a status (busy, declined, an error of its own)
// holds nothing of this send.
bool isAnsweredRefusal(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HttpTransportException &) {
        return false;
    } catch (const HttpException &e) {
        return e.statusCode().has_value() && *e.statusCode() != 200;
    } catch (...) {
        return false;
    }
}

std::vector<CrossFile> asVector(const QList<CrossFile> &files)
{
    return std::vector<CrossFile>(files.begin(), files.end());
}

// Clears the running mark on every way out of a send.
class SendingMark
{
public:
    explicit SendingMark(bool &flag)
        : m_flag(flag)
    {
        m_flag = true;
    }
    ~SendingMark() { m_flag = false; }
    SendingMark(const SendingMark &) = delete;
    SendingMark &operator=(const SendingMark &) = delete;

private:
    bool &m_flag;
};

} // namespace

SendService::SendService(SettingsService &settings, SecurityService &security, HistoryService &history,
                         TransferEngine &engine, LocalDeviceInfoService &local)
    : m_settings(settings)
    , m_history(history)
    , m_engine(engine)
    , m_local(local)
    , m_client([&security]() -> std::optional<StoredSecurityContext> {
        const StoredSecurityContext &context = security.state();
        if (context.certificate.isEmpty() || context.privateKey.isEmpty())
            return std::nullopt;
        return context;
    })
{}

SendService::~SendService() = default;

void SendService::publish(std::optional<SendSessionState> session)
{
    m_state = SendState{std::move(session)};
    Q_EMIT stateChanged();
}

void SendService::publishCurrent(SendSessionStatus status, std::optional<double> progress, std::optional<QString> error)
{
    if (!m_state.session) {
        publish(std::nullopt);
        return;
    }
    publish(m_state.session->copyWith(status, progress, std::move(error)));
}

void SendService::stopUploads()
{
    // Uploads stuck behind a receiver that stopped reading would never reach their next chunk.
    if (m_uploadSession)
        m_uploadSession->close(true);
}

QCoro::Task<void> SendService::sendToDevice(Device device, QList<CrossFile> files)
{
    if (files.isEmpty())
        co_return;
    if (m_sending)
        throw SendInProgressError();
    const QPointer<SendService> self(this);
    SendingMark sending(m_sending);

    CancelFlag cancel = std::make_shared<bool>(false);
    m_cancelRequested = cancel;
    m_activeDevice = device;
    auto &history = m_history;

    QList<ProgressFileInfo> entries;
    entries.reserve(files.size());
    for (const CrossFile &f : files)
        entries.append(ProgressFileInfo{f.id, f.name, f.size, f.mimeType});
    // The previous send is over (this one is the only one running): the engine always takes it.
    const std::shared_ptr<OutgoingTransfer> transfer = m_engine.beginOutgoing(device, entries);

    SendSessionState started;
    started.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    started.status = SendSessionStatus::preparing;
    publish(started);

    std::exception_ptr error;
    try {
        const RegisterDto info = m_local.registerDto();
        std::unique_ptr<UploadSession> session = co_await m_client.openUploadSession(files, info, device);
        if (*cancel) {
            session->close(true);
            throw SessionCancelledException();
        }
        SendSessionState uploading = started;
        uploading.sessionId = session->sessionId();
        uploading.fileTokens = session->files();
        uploading.status = SendSessionStatus::uploading;
        publish(uploading);

        m_uploadSession = session.get();
        auto finish = std::make_shared<FinishCount>();
        for (const CrossFile &f : files)
            finish->admitted += session->files().find(f.id) ? 1 : 0;
        std::exception_ptr queueError;
        try {
            UploadSession &open = *session;
            // Named locals: g++ 12 destroys capturing temporaries inside a co_await expression
            // twice.
            std::function<QCoro::Task<void>(const CrossFile &)> worker = [this, &open, transfer, cancel,
                                                                          finish](const CrossFile &f) {
                return uploadOne(open, transfer, cancel, finish, f);
            };
            std::function<bool()> shouldCancel = [cancel] { return *cancel; };
            co_await runWithConcurrency<CrossFile>(files, std::move(worker), std::move(shouldCancel));
        } catch (...) {
            queueError = std::current_exception();
        }
        m_uploadSession = nullptr;
        session->close(*cancel);
        if (queueError)
            std::rethrow_exception(queueError);

        publishCurrent(SendSessionStatus::completed, 1.0);
        history.recordSend(device, asVector(files), SendSessionStatus::completed);
        transfer->finish(TransferOutcome::completed);
        m_activeDevice.reset();
        co_return;
    } catch (...) {
        error = std::current_exception();
    }
    m_uploadSession = nullptr;

    if (*cancel || isCancellation(error)) {
        publishCurrent(SendSessionStatus::cancelled);
        history.recordSend(device, asVector(files), SendSessionStatus::cancelled);
        transfer->finish(TransferOutcome::cancelled);
        m_activeDevice.reset();
        co_return;
    }

    // A refused proposal needs no cancel, and one by fingerprint would withdraw another
    // proposal of this device that waits there (a second send answered "busy").
    const bool refused = m_state.session && m_state.session->sessionId.isEmpty() && isAnsweredRefusal(error);
    if (!refused)
        co_await releaseRemoteSession(device, m_state.session);
    if (!self)
        co_return;
    const QString sentence = friendlyErrorMessage(error, UserMessageContext::send);
    publishCurrent(SendSessionStatus::failed, std::nullopt, sentence);
    history.recordSend(device, asVector(files), SendSessionStatus::failed, sentence);
    transfer->finish(TransferOutcome::failed);
    m_activeDevice.reset();
    std::rethrow_exception(error);
}

void SendService::showFinishing(const FinishCount &finish)
{
    const bool finishing = !finish.awaiting.isEmpty() && finish.awaiting.size() + finish.answered >= finish.admitted;
    if (!m_state.session || m_state.session->status != SendSessionStatus::uploading ||
        m_state.session->finishing == finishing)
        return;
    SendSessionState next = *m_state.session;
    next.finishing = finishing;
    publish(std::move(next));
}

QCoro::Task<void> SendService::uploadOne(UploadSession &session, std::shared_ptr<OutgoingTransfer> transfer,
                                         CancelFlag cancel, SharedFinishCount finish, const CrossFile &file)
{
    if (*cancel)
        throw SessionCancelledException();
    const QString *token = session.files().find(file.id);
    ProgressService &progress = transfer->progress();
    if (!token) {
        // Not admitted by the receiver: shown as failed, and the send goes on.
        progress.failFile(file.id);
        co_return;
    }
    const QString id = file.id;
    std::function<QCoro::Task<void>()> attempt = [this, &session, &progress, cancel, finish, file, token = *token] {
        return session.uploadFile(
            file, [&progress, id = file.id](double fraction) { progress.updateFile(id, fraction); },
            [cancel] { return *cancel; }, token,
            [this, finish, id = file.id] {
                finish->awaiting.insert(id);
                showFinishing(*finish);
            });
    };
    std::function<void()> beforeAttempt = [this, cancel, finish, id] {
        // Another attempt sends the bytes again.
        if (finish->awaiting.remove(id))
            showFinishing(*finish);
        if (*cancel)
            throw SessionCancelledException();
    };
    std::function<bool(const std::exception &)> isFatal = [](const std::exception &e) {
        if (dynamic_cast<const SessionCancelledException *>(&e))
            return true;
        // A receiver that answered 4xx (an unknown or used token, another upload of the file
        // under way, a refused offset) has said no; asking again gets the same answer. A 5xx
        // is its own trouble of the moment and may pass.
        if (const auto *answered = dynamic_cast<const HttpException *>(&e);
            answered && !dynamic_cast<const HttpTransportException *>(&e) && answered->statusCode() &&
            *answered->statusCode() >= 400 && *answered->statusCode() < 500)
            return true;
        // An upload that stalled has lost its peer: another attempt would only wait out a
        // connect time-out before failing the same way.
        const auto *transport = dynamic_cast<const HttpTransportException *>(&e);
        return transport && transport->failure() == HttpFailure::responseTimeout;
    };
    std::exception_ptr failure;
    try {
        co_await retryWithBackoff(std::move(attempt), std::move(beforeAttempt), std::move(isFatal), m_pause);
    } catch (...) {
        failure = std::current_exception();
    }
    finish->awaiting.remove(id);
    if (failure) {
        showFinishing(*finish);
        std::rethrow_exception(failure);
    }
    ++finish->answered;
    progress.completeFile(id);
}

QCoro::Task<void> SendService::releaseRemoteSession(std::optional<Device> device,
                                                    std::optional<SendSessionState> session)
{
    if (!device || !session)
        co_return;
    try {
        if (!session->sessionId.isEmpty()) {
            co_await m_client.cancelSession(*device, session->sessionId, std::nullopt);
        } else {
            const QString own = m_settings.state().fingerprint;
            try {
                co_await m_client.cancelSession(*device, std::nullopt, own);
            } catch (...) {
                // Told or not, the proposal must end here: a receiver that could not be told
                // sees its sender go when the waiting request is dropped.
            }
            // After the receiver dropped the proposal, where it could: the waiting request ends.
            m_client.abortPrepareUpload();
        }
    } catch (...) {
        // Best effort: the receiver's own time-outs end what it was not told about.
    }
}

QCoro::Task<void> SendService::cancelActiveTransfer()
{
    *m_cancelRequested = true;
    const QPointer<SendService> self(this);
    co_await releaseRemoteSession(m_activeDevice, m_state.session);
    if (!self)
        co_return;
    stopUploads();
    publishCurrent(SendSessionStatus::cancelled);
    m_engine.clearOutgoing();
}

QCoro::Task<void> SendService::dismissTransfer(Device device)
{
    if (m_state.session && (m_state.session->status == SendSessionStatus::preparing ||
                            m_state.session->status == SendSessionStatus::uploading)) {
        *m_cancelRequested = true;
        const QPointer<SendService> self(this);
        co_await releaseRemoteSession(device, m_state.session);
        if (!self)
            co_return;
        stopUploads();
    }
    clearSession();
}

void SendService::clearSession()
{
    m_cancelRequested = std::make_shared<bool>(false);
    m_activeDevice.reset();
    m_engine.clearOutgoing();
    publish(std::nullopt);
}

} // namespace tembrix
