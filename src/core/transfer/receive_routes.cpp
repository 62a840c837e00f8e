/*
 * Serves the receiving side of the transfer protocol over HTTP. A router built in the constructor
 * maps six method-and-path pairs under one prefix to handlers: device info, registration, a
 * proposal of files, each file's upload, the resumption of a broken upload, and a sender's cancel.
 * A proposal becomes a pending entry in m_sessions with a shared Decision, which is settled by the
 * user, by trust, by a timer, by the sender leaving or by a release. Acceptance admits one token
 * per file, puts the incoming transfer on show in the engine and answers the held prepare-upload
 * request. Uploads then stream through the saver and feed the progress record, and the one that
 * finds no work left records the session in the history and clears m_active. receiveInHand takes a
 * proposal whose bodies come with it along the same session path.
 */
#include "transfer/receive_routes.h"

#include "base/platform_errors.h"
#include "discovery/local_device_info_service.h"
#include "discovery/nearby_devices_service.h"
#include "network/http_server.h"
#include "network/upload_resume.h"
#include "store/device_preferences_service.h"
#include "store/history_service.h"
#include "store/settings_service.h"
#include "transfer/transfer_engine.h"
#include "util/file_saver.h"

#include <QPointer>
#include <QStorageInfo>
#include <QTimer>
#include <QUuid>

namespace tembrix {

namespace {

// Shared prefix of the six routes registered in the constructor.
const QString apiPrefix = QStringLiteral("/api/tembrix/v2");

// A register body is one registration payload: a few hundred bytes.
constexpr qint64 kMaxRegisterBodyBytes = 64 * 1024;

// "resumeUploads": 1 in the proposal's "info": a sender of ours that resumes broken uploads.
bool announcesResume(const json::Json &proposal)
{
    // A proposal that is not an object, or whose info is missing, not an object or without the
    // key, counts as a sender that does not resume.
    if (!proposal.is_object())
        return false;
    const auto info = proposal.find("info");
    if (info == proposal.end() || !info->is_object())
        return false;
    const auto resumes = info->find(upload_resume::key);
    // Only an integer equal to upload_resume::version matches: another version, or the same number
    // sent as a string, counts as no announcement.
    return resumes != info->end() && resumes->is_number_integer() && *resumes == upload_resume::version;
}

// Wraps a text in the object with a "message" field that every refusal of these routes answers
// with.
json::Json messageBody(const QString &message)
{
    json::Json body = json::Json::object();
    body["message"] = json::utf8(message);
    return body;
}

// Answers 403 when the fingerprint a caller claims is not its certificate's; registration and
// proposals both use it.
QCoro::Task<void> answerCertificateMismatch(HttpRequest &request)
{
    co_await SimpleServer::writeJson(request, 403, messageBody(QStringLiteral("Certificate does not match")));
}

// Passes the body on while it stays within the proposed size, and fails it when it runs past
// that size or ends short of it: a sender must not fill the disk through one token, nor have a
// truncated file recorded as complete.
class SizedBody
{
public:
    // expected is the number of bytes still owed: the full file size, or for a resumed upload the
    // size less the bytes already kept.
    SizedBody(HttpRequest &request, qint64 expected)
        : m_request(request)
        , m_expected(expected)
    {}

    // Pulls one chunk from the request; a null chunk means the body ended, and it is passed on
    // only once exactly expected bytes have come. Example: expected 1000, chunks of 600 and 500:
    // the second sees 500 > 400 and throws before it is counted, so the saver never gets bytes
    // past the size.
    QCoro::Task<std::optional<QByteArray>> next()
    {
        std::optional<QByteArray> chunk = co_await m_request.readChunk();
        if (!chunk) {
            if (m_received < m_expected)
                throw DecodeError(QStringLiteral("Upload ended after %1 of %2 bytes").arg(m_received).arg(m_expected));
            co_return std::nullopt;
        }
        // The test is against what is still owed rather than a sum, and m_received never passes
        // m_expected, so the difference stays non-negative.
        if (chunk->size() > m_expected - m_received)
            throw DecodeError(QStringLiteral("Upload is longer than the proposed %1 bytes").arg(m_expected));
        m_received += chunk->size();
        co_return chunk;
    }

private:
    HttpRequest &m_request;
    qint64 m_expected;
    qint64 m_received = 0;
};

} // namespace

// Holds references to the services passed in, so each of them must outlive this object; every
// handler in the route table captures this.
ReceiveRoutes::ReceiveRoutes(SettingsService &settings, DevicePreferencesService &preferences, HistoryService &history,
                             FileSaver &saver, NearbyDevicesService &nearby, TransferEngine &engine,
                             LocalDeviceInfoService &local)
    : m_settings(settings)
    , m_preferences(preferences)
    , m_history(history)
    , m_saver(saver)
    , m_nearby(nearby)
    , m_engine(engine)
    , m_local(local)
    , m_router({
          {QStringLiteral("GET"), apiPrefix + QStringLiteral("/info"),
           [this](HttpRequest &r) { return handleInfo(r); }},
          {QStringLiteral("POST"), apiPrefix + QStringLiteral("/register"),
           [this](HttpRequest &r) { return handleRegister(r); }},
          {QStringLiteral("POST"), apiPrefix + QStringLiteral("/prepare-upload"),
           [this](HttpRequest &r) { return handlePrepareUpload(r); }},
          {QStringLiteral("POST"), apiPrefix + QStringLiteral("/upload"),
           [this](HttpRequest &r) { return handleUpload(r); }},
          {QStringLiteral("POST"), apiPrefix + QStringLiteral("/cancel"),
           [this](HttpRequest &r) { return handleCancel(r); }},
          {QStringLiteral("POST"), apiPrefix + QLatin1String(upload_resume::route),
           [this](HttpRequest &r) { return handleUploadResume(r); }},
      })
{}

// Ends with releaseSessionLocks, which hands m_sessions a Cancelled ReceiveSessionEndedError for
// whatever it still holds.
ReceiveRoutes::~ReceiveRoutes()
{
    releaseSessionLocks();
}

QCoro::Task<void> ReceiveRoutes::handle(HttpRequest &request)
{
    return m_router.handle(request);
}

// The only place in these routes where m_active changes, so every change, even to the same value,
// emits activeSessionChanged.
void ReceiveRoutes::setActive(std::optional<ReceiveSessionState> session)
{
    m_active = std::move(session);
    Q_EMIT activeSessionChanged();
}

bool ReceiveRoutes::certificateMatches(const HttpRequest &request, const QString &claimed)
{
    // Over plain HTTP there is no certificate to compare, so any claim passes; over TLS the peer's
    // fingerprint must equal the claimed one exactly.
    return !request.isSecure() || request.peerCertificateFingerprint() == claimed;
}

QCoro::Task<void> ReceiveRoutes::handleInfo(HttpRequest &request)
{
    co_await SimpleServer::writeJson(request, 200, m_local.registerDto().toInfoJson());
}

QCoro::Task<void> ReceiveRoutes::handleRegister(HttpRequest &request)
{
    // Checked after every wait in the handlers: one can wake after the service is gone (its
    // server dropped the connection on the way out) and must then touch nothing of it.
    const QPointer<ReceiveRoutes> self(this);
    // Capped at kMaxRegisterBodyBytes and also counted against m_bodyBudget, which the proposal
    // reads share.
    const QString body = co_await SimpleServer::readBody(request, kMaxRegisterBodyBytes, m_bodyBudget);
    if (!self)
        co_return;
    const RegisterDto caller = RegisterDto::fromJson(json::parse(body));
    // Checked before the device is recorded, so over TLS a caller cannot register under another
    // device's fingerprint.
    if (!certificateMatches(request, caller.fingerprint)) {
        co_await answerCertificateMismatch(request);
        co_return;
    }
    const QString ip = request.remoteAddress().value_or(QStringLiteral("unknown"));
    const QString own = m_settings.state().fingerprint;
    // A caller with this device's own fingerprint is answered but not added to the nearby devices.
    // Its claim is marked certified only over TLS, where the fingerprint was just matched against
    // the certificate.
    if (caller.fingerprint != own)
        m_nearby.dispatch(RegisterDeviceAction{caller.toDevice(ip), own, currentTimeMillis,
                                               request.isSecure() ? DeviceClaim::certified : DeviceClaim::unconfirmed});
    RegisterDto local = m_local.registerDto();
    // The answer names the protocol this server actually runs, whatever the local device info
    // holds.
    local.protocol = m_secure ? QStringLiteral("https") : QStringLiteral("http");
    co_await SimpleServer::writeJson(request, 200, local.toJson());
}

QCoro::Task<void> ReceiveRoutes::handlePrepareUpload(HttpRequest &request)
{
    // Refused before the body is read when it is clear already, and again once it is read: two
    // proposals may arrive together.
    if (isReceivingBusy()) {
        co_await SimpleServer::writeJson(request, 409, messageBody(QStringLiteral("Busy")));
        co_return;
    }
    const QPointer<ReceiveRoutes> self(this);
    // Proposals take the server's default body cap and also draw on the shared m_bodyBudget.
    const QString body = co_await SimpleServer::readBody(request, SimpleServer::kDefaultMaxBodyBytes, m_bodyBudget);
    if (!self)
        co_return;
    const json::Json proposalJson = json::parse(body);
    const PrepareUploadRequestDto proposal =
        PrepareUploadRequestDto::fromJson(json::requireObject(proposalJson, "prepare-upload"));
    // Taken from the raw JSON, where announcesResume looks for the key inside the info object.
    const bool resumesUploads = announcesResume(proposalJson);
    if (!certificateMatches(request, proposal.info.fingerprint)) {
        co_await answerCertificateMismatch(request);
        co_return;
    }
    if (isReceivingBusy()) {
        co_await SimpleServer::writeJson(request, 409, messageBody(QStringLiteral("Busy")));
        co_return;
    }
    // Files that cannot fit are refused before the user is asked and before any byte arrives.
    qint64 needed = 0;
    for (const auto &[id, file] : proposal.files)
        needed = addSizes(needed, file.size);
    const qint64 available = QStorageInfo(m_saver.getReceiveDirectory()).bytesAvailable();
    // A negative bytesAvailable means QStorageInfo could not tell, and the check is skipped.
    // Example: needed 5 000 000 with 4 000 000 free is refused with 507; with -1 free it goes on.
    if (available >= 0 && needed > available) {
        m_log.warning(QStringLiteral("Refused a transfer from %1: it needs %2 bytes, %3 are free")
                          .arg(proposal.info.alias)
                          .arg(needed)
                          .arg(available));
        co_await SimpleServer::writeJson(request, 507, messageBody(QStringLiteral("Not enough storage")));
        co_return;
    }

    // A fresh random id names the session. The sender gets it in the answer and sends it back as
    // the sessionId query of uploads and cancels.
    const QString sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const ReceiveSessionState session{
        sessionId, proposal.info, proposal.files, request.remoteAddress(), {}, ReceiveSessionStatus::pending};
    auto decision = std::make_shared<ReceiveSessions::Decision>();
    // The entry keeps the Decision and its arrival time; healStaleSessions reads that time to
    // cancel proposals left waiting past staleAfter.
    m_sessions.addPending(sessionId, ReceiveSessions::Pending{session, decision, m_timing.now(), resumesUploads});
    // Counts prepare-upload requests held open for a decision; it drops again on every path that
    // returns from the wait while this object still exists.
    ++m_heldRequests;
    setActive(session);
    m_log.info(
        QStringLiteral("Incoming transfer from %1 (%2 files)").arg(proposal.info.alias).arg(proposal.files.size()));

    // The timer keeps only a weak_ptr, so it does not keep the Decision alive; once every owner
    // has let it go, the time-out does nothing.
    QTimer::singleShot(m_timing.decisionTimeout, this, [weak = std::weak_ptr<ReceiveSessions::Decision>(decision)] {
        if (auto d = weak.lock())
            d->fail(std::make_exception_ptr(TimeoutError(QStringLiteral("Timed out"))));
    });
    // A sender that goes away while its proposal waits has given up: the prompt closes and the
    // receiver is free at once, instead of at the time-out.
    const QMetaObject::Connection senderGone =
        connect(&request, &HttpRequest::clientDisconnected, this, [this, sessionId] {
            // Ignored while the server is closing, and once the proposal is no longer pending
            // (accepted, declined or timed out), so a sender leaving after acceptance does not
            // cancel here.
            if (m_closingServer || !m_sessions.findPending(sessionId))
                return;
            try {
                cancelReceiveSession(sessionId);
            } catch (const std::exception &e) {
                m_log.warning(QStringLiteral("Could not record a cancelled session"), errorText(e));
            }
        });

    // A trusted sender is accepted at once, before the wait below, so its Decision already holds
    // the answer when the wait begins.
    if (m_preferences.isTrusted(proposal.info.fingerprint)) {
        acceptSession(sessionId);
        Q_EMIT trustedProposalAccepted();
    }

    std::exception_ptr error;
    bool accepted = false;
    try {
        // Resumes with the answer from acceptSession, or with the error that declineSession,
        // cancelReceiveSession, the time-out or releaseSessionLocks put into the Decision.
        const PrepareUploadResponseDto response = co_await decision->wait();
        accepted = true;
        // An answer to a sender that is gone is dropped without a word; its tokens would then
        // keep this receiver busy with a session nobody can upload to.
        if (!request.isConnected())
            throw ConnectionClosedError(QStringLiteral("Connection closed before the answer"));
        json::Json answer = response.toJson();
        // Told only to a sender that announced it: any other gets the answer it knows.
        if (resumesUploads)
            answer[upload_resume::key] = upload_resume::version;
        co_await SimpleServer::writeJson(request, 200, answer);
    } catch (...) {
        error = std::current_exception();
    }
    // If this object went away during the wait or the write, nothing of it is touched,
    // m_heldRequests and the disconnect included.
    if (!self)
        co_return;
    // Dropped once the wait is over, so a disconnect after the answer no longer cancels the
    // session.
    disconnect(senderGone);
    --m_heldRequests;
    if (!error)
        co_return;

    // Removes the pending entry where nothing else took it, as after a time-out or a failed write.
    m_sessions.takePending(sessionId);
    bool timedOut = false;
    bool cancelled = false;
    try {
        // Rethrown only to sort the error: a time-out, an HttpException whose message is exactly
        // Cancelled, or anything else, which is answered as declined.
        std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        timedOut = true;
    } catch (const HttpException &e) {
        cancelled = e.message() == QLatin1String("Cancelled");
    } catch (...) {
    }
    // A timed-out proposal leaves nothing on show, and the sender is told it timed out.
    if (timedOut) {
        if (isActive(sessionId))
            setActive(std::nullopt);
        co_await SimpleServer::writeJson(request, 403, messageBody(QStringLiteral("Timed out")));
        co_return;
    }
    if (isActive(sessionId)) {
        // The answer to an accepted proposal never reached its sender: nothing will arrive for
        // the progress that acceptance started.
        if (accepted)
            m_engine.clearIncoming();
        // A cancelled proposal clears the screen; any other failure, a decline included, stays on
        // show with the declined status.
        if (cancelled)
            setActive(std::nullopt);
        else
            setActive(session.copyWith(ReceiveSessionStatus::declined));
    }
    co_await SimpleServer::writeJson(request, 403,
                                     messageBody(cancelled ? QStringLiteral("Cancelled") : QStringLiteral("Declined")));
}

QCoro::Task<void> ReceiveRoutes::handleUpload(HttpRequest &request)
{
    // A request without a token is treated as one with an unknown token.
    const auto token = request.queryParameter(QStringLiteral("token"));
    const std::optional<QString> from = request.remoteAddress();
    ReceiveSessions::Target target;
    const auto admission =
        token ? m_sessions.beginUpload(*token, from, target) : ReceiveSessions::UploadAdmission::unknownToken;
    // Answers Cancelled when the sessionId query names one of the last sessions this device
    // cancelled (kept in m_cancelledHere), so the sender can tell a receiver's cancel from a bad
    // token.
    if (admission == ReceiveSessions::UploadAdmission::unknownToken) {
        const bool cancelledHere =
            wasCancelledHere(request.queryParameter(QStringLiteral("sessionId")).value_or(QString()));
        co_await SimpleServer::writeJson(
            request, 403, messageBody(cancelledHere ? QStringLiteral("Cancelled") : QStringLiteral("Invalid token")));
        co_return;
    }
    // A second upload on a token whose first is still running gets 409, and the first goes on.
    if (admission == ReceiveSessions::UploadAdmission::alreadyRunning) {
        co_await SimpleServer::writeJson(request, 409, messageBody(QStringLiteral("Upload already in progress")));
        co_return;
    }
    const QString sessionId = target.sessionId;
    const QString fileId = target.fileId;
    const FileDto file = target.file;

    // A resumed attempt goes on from the bytes this side kept, at the offset the sender proved
    // it has the same bytes for; any other offset is refused and the kept bytes go.
    std::shared_ptr<HeldPart> resumeFrom = std::exchange(target.held, nullptr);
    const std::optional<QByteArray> offsetText = request.header(upload_resume::offsetHeader);
    // The offset header counts only for a session that announced resuming. All checks must hold:
    // the offset parses, a kept part exists, the offset equals the one agreed on the resume route,
    // and the part is exactly that long and no longer than the file. Example: file 10 000, kept 4
    // 096, agreed 4 096, header 4 096 resumes; header 4 000 is refused.
    if (target.resumes && offsetText) {
        const std::optional<qint64> offset = upload_resume::parseOffset(*offsetText);
        if (!offset || !resumeFrom || target.agreedOffset != offset || resumeFrom->size() != *offset ||
            *offset > file.size) {
            resumeFrom.reset();
            // The attempt is ended as failed and the retry watch started, as for a broken upload,
            // before the 409 goes out.
            m_sessions.endUpload(*token, false, from);
            awaitUploadRetry(*token, sessionId, target.attempts);
            co_await SimpleServer::writeJson(request, 409, messageBody(QStringLiteral("Offset not agreed")));
            co_return;
        }
    } else {
        // Without both a resuming session and the header, any kept bytes are let go and the file
        // starts at byte 0.
        resumeFrom.reset();
    }
    // Bytes skipped: 0 for a fresh upload, the kept size for a resumed one; SizedBody then expects
    // only file.size less this.
    const qint64 offset = resumeFrom ? resumeFrom->size() : 0;
    std::shared_ptr<FileSaver::Resume> resume;
    // For a resuming session the saver is asked to keep its partial file, which comes back in
    // resume->kept after the save so that a later attempt can go on from it.
    if (target.resumes) {
        resume = std::make_shared<FileSaver::Resume>();
        resume->from = std::move(resumeFrom);
        resume->keep = true;
    }

    // Shared: the transfer stays whole for this upload even when it is taken off show meanwhile.
    const std::shared_ptr<IncomingTransfer> transfer = transferOf(sessionId);
    const QPointer<ReceiveRoutes> self(this);
    // The callback checks on every chunk that the session is still the active one.
    FileSaver::Progress onProgress = progressFor(transfer, sessionId, fileId);
    auto sized = std::make_shared<SizedBody>(request, file.size - offset);
    FileSaver::ChunkSource body = [sized] { return sized->next(); };
    QString path;
    std::exception_ptr error;
    // Listed so that cancelIncoming can abandon this request's body; removed after the save by key
    // and value, so other uploads of the same session stay listed.
    m_uploadRequests.insert(sessionId, QPointer<HttpRequest>(&request));
    try {
        path = co_await m_saver.saveStream(file.fileName, file.fileType, std::move(onProgress), std::move(body),
                                           file.size, resume);
    } catch (...) {
        error = std::current_exception();
    }
    // If this object went away during the save, the token and the request list are left as they
    // are.
    if (!self)
        co_return;
    m_uploadRequests.remove(sessionId, QPointer<HttpRequest>(&request));
    // The token is ended before any answer: success marks the file done, and failure hands back
    // the kept partial file for a resume.
    m_sessions.endUpload(*token, !error, from, resume ? std::exchange(resume->kept, nullptr) : nullptr);
    if (error && wasCancelledHere(sessionId)) {
        // Stopped by this device's cancel: the partial file is gone with the failed save.
        co_await SimpleServer::writeJson(request, 403, messageBody(QStringLiteral("Cancelled")));
        co_return;
    }
    // Any other failure starts the retry watch and rethrows to the caller.
    if (error) {
        awaitUploadRetry(*token, sessionId, target.attempts);
        std::rethrow_exception(error);
    }

    // A session cancelled or replaced during the save records nothing: the saved file is neither
    // listed nor shown.
    const bool active = isActive(sessionId);
    if (active) {
        m_sessions.addSavedPath(sessionId, fileId, path);
        if (transfer)
            transfer->progress().completeFile(fileId, path, file.fileType, file.size);
    }
    // The sender gets its empty answer before the session may close; that write waits, so m_active
    // is checked again after it.
    co_await SimpleServer::writeEmpty(request);
    if (!self)
        co_return;

    // Only the upload that finds no work left in a still-active session closes it; earlier ones,
    // and those of sessions ended meanwhile, stop here.
    if (!active || !isActive(sessionId) || m_sessions.hasWorkLeft(sessionId))
        co_return;
    const ReceiveSessionState completed = m_active->copyWith(ReceiveSessionStatus::completed);
    std::exception_ptr historyError;
    try {
        m_history.recordReceive(TransferOutcome::completed, completed.sessionId, completed.sender, completed.files,
                                completed.senderIp, m_sessions.takeSavedPaths(sessionId));
    } catch (...) {
        historyError = std::current_exception();
    }
    // The files are in: the session ends even when its history entry could not be stored.
    if (transfer)
        transfer->finish(TransferOutcome::completed);
    setActive(std::nullopt);
    if (historyError)
        std::rethrow_exception(historyError);
}

// self is checked before isActive, which reads a member. The closure keeps the transfer alive for
// as long as the saver holds the callback.
std::function<void(double)> ReceiveRoutes::progressFor(std::shared_ptr<IncomingTransfer> transfer, QString sessionId,
                                                       QString fileId)
{
    // A late upload of an ended session must not move the progress of another one. Every chunk
    // reports: the progress record itself spaces its announcements.
    return [this, self = QPointer<ReceiveRoutes>(this), transfer = std::move(transfer),
            sessionId = std::move(sessionId), fileId = std::move(fileId)](double fraction) {
        if (self && transfer && isActive(sessionId))
            transfer->progress().updateFile(fileId, fraction);
    };
}

// A resuming sender first asks with no offset and no digest and learns how many bytes are kept. It
// then sends that offset with the SHA-256 of its own first offset bytes, and only a matching
// digest is agreed for its next upload.
QCoro::Task<void> ReceiveRoutes::handleUploadResume(HttpRequest &request)
{
    const auto token = request.queryParameter(QStringLiteral("token"));
    const std::optional<QString> from = request.remoteAddress();
    const std::optional<ReceiveSessions::Held> held = token ? m_sessions.heldFor(*token, from) : std::nullopt;
    // Nobody but a sender of a session that resumes learns that this route exists.
    if (!held) {
        co_await SimpleServer::writeJson(request, 404, messageBody(QStringLiteral("Not found")));
        co_return;
    }
    if (held->running) {
        // The broken attempt has not ended on this side yet; it will within moments.
        co_await SimpleServer::writeJson(request, 503, messageBody(QStringLiteral("Upload still in progress")));
        co_return;
    }
    // No kept part counts as zero bytes.
    const qint64 heldSize = held->part ? held->part->size() : 0;
    const std::optional<QString> offsetText = request.queryParameter(QStringLiteral("offset"));
    const std::optional<QString> digestText = request.queryParameter(QStringLiteral("sha256"));
    json::Json answer = json::Json::object();
    // The first step of the exchange: it only reports the kept size and agrees nothing.
    if (!offsetText && !digestText) {
        answer["offset"] = heldSize;
        co_await SimpleServer::writeJson(request, 200, answer);
        co_return;
    }
    const std::optional<qint64> offset = offsetText ? upload_resume::parseOffset(*offsetText) : std::nullopt;
    bool agreed = false;
    // Every check passes before the disk is read: a part is kept, the offset is positive, exactly
    // its size and within the file, and the digest text is well formed. Example: 4 096 kept of a
    // 10 000-byte file with offset 4 096 goes on; offset 0 or 5 000 is refused without hashing.
    if (held->part && offset && *offset == heldSize && *offset > 0 && *offset <= held->fileSize && digestText &&
        upload_resume::isDigestText(*digestText)) {
        const QPointer<ReceiveRoutes> self(this);
        QString ours;
        try {
            // Hashes the first offset bytes of the kept part; a read error is logged and leaves
            // ours empty, which never agrees.
            ours = co_await upload_resume::prefixDigest(std::nullopt, held->part->path(), *offset);
        } catch (const std::exception &e) {
            m_log.warning(QStringLiteral("Could not read the kept part of an upload"), errorText(e));
        }
        if (!self)
            co_return;
        // agreeOffset comes last, so the table records an offset only when the digests match, and
        // it can still refuse.
        agreed = !ours.isEmpty() && ours == *digestText && m_sessions.agreeOffset(*token, held->part, *offset);
    }
    // Bytes that are not the sender's are no start: its next attempt sends the whole file.
    if (!agreed)
        m_sessions.dropHeld(*token, held->part);
    // Always answered 200; offset 0 tells the sender to start from the beginning.
    answer["offset"] = agreed ? *offset : 0;
    co_await SimpleServer::writeJson(request, 200, answer);
}

QCoro::Task<void> ReceiveRoutes::handleCancel(HttpRequest &request)
{
    // A cancel is always answered 200; a history entry that cannot be stored is only logged.
    if (const auto id = m_sessions.resolveCancel(request.queryParameter(QStringLiteral("sessionId")),
                                                 request.queryParameter(QStringLiteral("fingerprint")),
                                                 request.remoteAddress(), m_active)) {
        // resolveCancel picks the session from the sessionId, fingerprint and address given,
        // together with m_active; when it finds none, the cancel is still answered.
        try {
            cancelReceiveSession(*id);
        } catch (const std::exception &e) {
            m_log.warning(QStringLiteral("Could not record a cancelled session"), errorText(e));
        }
    }
    co_await SimpleServer::writeEmpty(request);
}

// ---- receive sessions -----------------------------------------------------------------------

bool ReceiveRoutes::isActive(const QString &sessionId) const
{
    // True only for the session in m_active, whatever its status: pending, accepted, or declined
    // and still on show.
    return m_active && m_active->sessionId == sessionId;
}

std::shared_ptr<IncomingTransfer> ReceiveRoutes::transferOf(const QString &sessionId) const
{
    // The engine shows one incoming transfer, returned only when it belongs to this session, so a
    // stale session never moves another's progress.
    const std::shared_ptr<IncomingTransfer> &shown = m_engine.incoming();
    return shown && shown->sessionId() == sessionId ? shown : nullptr;
}

void ReceiveRoutes::acceptSession(const QString &sessionId)
{
    // Taking the pending entry first means a session is accepted at most once: an accept after
    // another accept, a decline, a cancel or stale removal finds nothing.
    std::optional<ReceiveSessions::Pending> pending = m_sessions.takePending(sessionId);
    if (!pending)
        return;
    // admit issues one token per file, and the session on show carries them from now on.
    const TokenMap tokens = m_sessions.admit(sessionId, pending->state.files, pending->resumesUploads);
    setActive(pending->state.copyWith(ReceiveSessionStatus::accepted, tokens));
    QList<ProgressFileInfo> files;
    files.reserve(pending->state.files.size());
    for (const auto &[id, file] : pending->state.files.entries())
        files.append(ProgressFileInfo{id, file.fileName, file.size, file.fileType});
    const QString &alias = pending->state.sender.alias;
    if (!m_engine.beginIncoming(sessionId, files, alias)) {
        // The session table admits one transfer at a time; a transfer still on show here is a
        // leftover of one that ended without word.
        m_log.warning(QStringLiteral("An incoming transfer was still on show; it is replaced"));
        m_engine.clearIncoming();
        m_engine.beginIncoming(sessionId, files, alias);
    }
    // Delivered last, so when the waiting prepare-upload handler resumes, the tokens, the active
    // state and the progress are all in place.
    pending->decision->deliver(PrepareUploadResponseDto{sessionId, tokens});
}

void ReceiveRoutes::declineSession(const QString &sessionId)
{
    std::optional<ReceiveSessions::Pending> pending = m_sessions.takePending(sessionId);
    if (!pending)
        return;
    const ReceiveSessionState &s = pending->state;
    std::exception_ptr historyError;
    try {
        // A failed store is kept and rethrown only once the sender's answer and the screen are
        // settled.
        m_history.recordReceive(TransferOutcome::declined, s.sessionId, s.sender, s.files, s.senderIp);
    } catch (...) {
        historyError = std::current_exception();
    }
    // The sender gets its answer and the prompt closes even when the history could not be stored.
    pending->decision->fail(std::make_exception_ptr(ReceiveSessionEndedError(QStringLiteral("Declined"))));
    // The screen is cleared only when the declined proposal is the one on show.
    if (isActive(sessionId))
        setActive(std::nullopt);
    if (historyError)
        std::rethrow_exception(historyError);
}

// Not const: each busy check first cancels stale proposals and takes a finished or orphaned
// session off show.
bool ReceiveRoutes::isReceivingBusy()
{
    healStaleSessions();
    return m_sessions.isBusy(m_active);
}

void ReceiveRoutes::healStaleSessions()
{
    // Each proposal pending longer than staleAfter is cancelled; a failure to record one is logged
    // and the others still go.
    for (const QString &id : m_sessions.staleProposals(m_timing.now(), m_timing.staleAfter)) {
        try {
            cancelReceiveSession(id);
        } catch (const std::exception &e) {
            m_log.warning(QStringLiteral("Could not record a stale session"), errorText(e));
        }
    }
    if (!m_active)
        return;
    const ReceiveSessionState &active = *m_active;
    // A pending session on show whose entry is gone, or an accepted one with no work left, is
    // cleared, so neither keeps the receiver busy.
    if (active.status == ReceiveSessionStatus::pending && !m_sessions.findPending(active.sessionId)) {
        setActive(std::nullopt);
    } else if (active.status == ReceiveSessionStatus::accepted && !m_sessions.hasWorkLeft(active.sessionId)) {
        m_engine.clearIncoming();
        setActive(std::nullopt);
    }
}

void ReceiveRoutes::cancelReceiveSession(const QString &sessionId)
{
    // A pending proposal's waiting handler wakes with Cancelled and answers its sender with it.
    if (std::optional<ReceiveSessions::Pending> pending = m_sessions.takePending(sessionId))
        pending->decision->fail(std::make_exception_ptr(ReceiveSessionEndedError(QStringLiteral("Cancelled"))));
    const bool active = isActive(sessionId);
    // Only an accepted session of this side has progress on show; any other progress (another
    // session's, an outgoing send's) is none of this cancel's business.
    const bool showsProgress = active && m_active->status == ReceiveSessionStatus::accepted;
    // Written while m_active still holds the session and before forgetSession; a failure is
    // rethrown only after the screen is settled.
    const std::exception_ptr historyError = active ? recordCancelled(*m_active) : nullptr;
    m_sessions.forgetSession(sessionId);
    // The files stay on show, those saved still openable, with word of who ended it.
    if (showsProgress) {
        if (const std::shared_ptr<IncomingTransfer> transfer = transferOf(sessionId))
            transfer->finishCancelled(Transfer::CancelledBy::peer);
    }
    if (isActive(sessionId))
        setActive(std::nullopt);
    if (historyError)
        std::rethrow_exception(historyError);
}

// Returns the store's error instead of throwing, so that callers finish the cancel first and
// rethrow at the end.
std::exception_ptr ReceiveRoutes::recordCancelled(const ReceiveSessionState &session)
{
    try {
        m_history.recordReceive(TransferOutcome::cancelled, session.sessionId, session.sender, session.files,
                                session.senderIp, m_sessions.takeSavedPaths(session.sessionId));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

void ReceiveRoutes::cancelIncoming(const QString &sessionId)
{
    // Only an accepted session on show can be cancelled from this side.
    if (!isActive(sessionId) || m_active->status != ReceiveSessionStatus::accepted)
        return;
    // Keeps the last 16 ids, so late uploads of those sessions are told Cancelled rather than
    // Invalid token; older ids fall off the front.
    constexpr qsizetype kRememberedCancels = 16;
    m_cancelledHere.append(sessionId);
    if (m_cancelledHere.size() > kRememberedCancels)
        m_cancelledHere.removeFirst();
    // Copied before forgetSession and setActive, because these requests are aborted only after the
    // session has ended.
    const QList<QPointer<HttpRequest>> uploads = m_uploadRequests.values(sessionId);

    const ReceiveSessionState s = *m_active;
    const std::exception_ptr historyError = recordCancelled(s);
    m_sessions.forgetSession(sessionId);
    if (const std::shared_ptr<IncomingTransfer> transfer = transferOf(sessionId))
        transfer->finishCancelled(Transfer::CancelledBy::thisDevice);
    setActive(std::nullopt);
    m_log.info(QStringLiteral("Cancelled the incoming transfer from %1").arg(s.sender.alias));
    // Last: a woken upload handler finds the session already ended.
    for (const QPointer<HttpRequest> &upload : uploads) {
        if (upload)
            upload->abandonBody(QStringLiteral("Cancelled by the receiver"));
    }
    if (historyError)
        std::rethrow_exception(historyError);
}

// The attempt count passed in lets awaitsRetry tell this failure from a later one on the same
// token.
void ReceiveRoutes::awaitUploadRetry(const QString &token, const QString &sessionId, int attempt)
{
    // A sender whose upload broke tries again at once; one that never does is gone, and the
    // file it still owes would keep this receiver busy for good.
    QTimer::singleShot(m_timing.uploadRetryGrace, this, [this, token, sessionId, attempt] {
        if (!m_sessions.awaitsRetry(token, attempt) || !isActive(sessionId))
            return;
        // Other files of the session still arriving: it ends, if it must, once they are in.
        if (m_sessions.hasUploadsInFlight(sessionId)) {
            // Re-arms with the same attempt for another full grace period, as often as uploads of
            // the session are still in flight.
            awaitUploadRetry(token, sessionId, attempt);
            return;
        }
        m_log.warning(QStringLiteral("A failed upload was not tried again; the transfer is cancelled"));
        try {
            cancelReceiveSession(sessionId);
        } catch (const std::exception &e) {
            m_log.warning(QStringLiteral("Could not record a cancelled session"), errorText(e));
        }
    });
}

// Takes the incoming transfer off show and hands the session table a Cancelled error, in that
// order, then clears m_active.
void ReceiveRoutes::clearActiveSession()
{
    m_engine.clearIncoming();
    releaseSessionLocks();
    setActive(std::nullopt);
}

// Also run from the destructor.
void ReceiveRoutes::releaseSessionLocks()
{
    m_sessions.releaseAll(std::make_exception_ptr(ReceiveSessionEndedError(QStringLiteral("Cancelled"))));
}

// ---- proposals in hand ----------------------------------------------------------------------

QCoro::Task<QHash<QString, QString>> ReceiveRoutes::receiveInHand(RegisterDto sender, std::optional<QString> address,
                                                                  std::vector<InHandFile> files)
{
    // The same busy and storage checks as a proposal over HTTP, but a refusal throws
    // HttpStatusError to the caller instead of writing a response.
    if (isReceivingBusy())
        throw HttpStatusError(409, QStringLiteral("Busy"));
    FileDtoMap dtos;
    qint64 needed = 0;
    for (const InHandFile &f : files) {
        dtos.insert(f.file.id, f.file);
        needed = addSizes(needed, f.file.size);
    }
    const qint64 available = QStorageInfo(m_saver.getReceiveDirectory()).bytesAvailable();
    if (available >= 0 && needed > available)
        throw HttpStatusError(507, QStringLiteral("Not enough storage"));

    const QString sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const ReceiveSessionState session{sessionId, sender, dtos, address, {}, ReceiveSessionStatus::pending};
    auto decision = std::make_shared<ReceiveSessions::Decision>();
    // Recorded as not resuming, since the bodies come in hand.
    m_sessions.addPending(sessionId, ReceiveSessions::Pending{session, decision, m_timing.now(), false});
    setActive(session);
    m_log.info(QStringLiteral("Incoming transfer from %1 (%2 files)").arg(sender.alias).arg(files.size()));
    QTimer::singleShot(m_timing.decisionTimeout, this, [weak = std::weak_ptr<ReceiveSessions::Decision>(decision)] {
        if (auto d = weak.lock())
            d->fail(std::make_exception_ptr(TimeoutError(QStringLiteral("Timed out"))));
    });

    const QPointer<ReceiveRoutes> self(this);
    PrepareUploadResponseDto response;
    try {
        // Unlike the HTTP route, nothing watches for the sender leaving; the wait ends by accept,
        // decline, cancel, time-out or release.
        response = co_await decision->wait();
    } catch (...) {
        // Only while this object exists is the pending entry removed and the screen settled: a
        // decline stays on show as declined, and anything else clears it. The error goes on to the
        // caller either way.
        if (self) {
            m_sessions.takePending(sessionId);
            if (isActive(sessionId)) {
                bool declined = false;
                try {
                    throw;
                } catch (const ReceiveSessionEndedError &e) {
                    declined = e.message() == QLatin1String("Declined");
                } catch (...) {
                }
                setActive(declined ? std::optional(session.copyWith(ReceiveSessionStatus::declined)) : std::nullopt);
            }
        }
        throw;
    }

    QHash<QString, QString> saved;
    for (InHandFile &f : files) {
        // Each file uses the token issued for its id, or an empty token when none was issued; any
        // token that beginUpload does not admit ends the receive as Cancelled.
        const QString *given = response.files.find(f.file.id);
        const QString token = given ? *given : QString();
        ReceiveSessions::Target target;
        if (!self || m_sessions.beginUpload(token, address, target) != ReceiveSessions::UploadAdmission::admitted)
            throw ReceiveSessionEndedError(QStringLiteral("Cancelled"));
        const std::shared_ptr<IncomingTransfer> transfer = transferOf(sessionId);
        FileSaver::Progress onProgress = progressFor(transfer, sessionId, f.file.id);
        QString path;
        std::exception_ptr error;
        try {
            path = co_await m_saver.saveStream(f.file.fileName, f.file.fileType, std::move(onProgress), f.body,
                                               f.file.size);
        } catch (...) {
            error = std::current_exception();
        }
        // If this object went away during the save, the save's error, or else Cancelled, goes to
        // the caller without touching the table.
        if (!self)
            std::rethrow_exception(
                error ? error : std::make_exception_ptr(ReceiveSessionEndedError(QStringLiteral("Cancelled"))));
        m_sessions.endUpload(token, !error, address);
        // One failed file cancels the whole session at once, with no grace for a retry.
        if (error) {
            if (isActive(sessionId)) {
                try {
                    cancelReceiveSession(sessionId);
                } catch (const std::exception &e) {
                    m_log.warning(QStringLiteral("Could not record a cancelled session"), errorText(e));
                }
            }
            std::rethrow_exception(error);
        }
        saved.insert(f.file.id, path);
        if (isActive(sessionId)) {
            m_sessions.addSavedPath(sessionId, f.file.id, path);
            if (transfer)
                transfer->progress().completeFile(f.file.id, path, f.file.fileType, f.file.size);
        }
    }
    // A session cancelled or replaced meanwhile returns the paths saved so far without recording
    // completion.
    if (!isActive(sessionId))
        co_return saved;
    const std::shared_ptr<IncomingTransfer> transfer = transferOf(sessionId);
    const ReceiveSessionState completed = m_active->copyWith(ReceiveSessionStatus::completed);
    std::exception_ptr historyError;
    try {
        m_history.recordReceive(TransferOutcome::completed, completed.sessionId, completed.sender, completed.files,
                                completed.senderIp, m_sessions.takeSavedPaths(sessionId));
    } catch (...) {
        historyError = std::current_exception();
    }
    // Follows the history write, so the saved paths are taken before the session is forgotten.
    m_sessions.forgetSession(sessionId);
    if (transfer)
        transfer->finish(TransferOutcome::completed);
    setActive(std::nullopt);
    if (historyError)
        std::rethrow_exception(historyError);
    co_return saved;
}

} // namespace tembrix
