#pragma once

#include "base/logging.h"
#include "model/state/server_state.h"
#include "network/simple_server.h"
#include "transfer/receive_sessions.h"

#include <QDateTime>
#include <QMultiHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tembrix {

class DevicePreferencesService;
class FileSaver;
class HistoryService;
class IncomingTransfer;
class LocalDeviceInfoService;
class NearbyDevicesService;
class SettingsService;
class TransferEngine;

// The routes of the receive server (info, register, prepare-upload, upload and cancel) and the
// sessions they hold: each proposal is held open while the user decides, an accepted one becomes
// an incoming transfer of the engine, upload tokens are handed out and checked, and accepted
// files stream to disk. The server that binds the port hands every request here.
class ReceiveRoutes : public QObject
{
    Q_OBJECT
public:
    // Waits and limits; tests shorten them.
    struct Timing
    {
        std::chrono::milliseconds decisionTimeout{300'000};
        std::chrono::milliseconds staleAfter{360'000};
        std::chrono::milliseconds bindRetryStep{250};
        // How long a failed upload's token (and the bytes kept for a resume) waits for the
        // sender to try again before the session counts as abandoned. A sender of ours tries
        // for 6.75 s (retryPauses), so that a break of the link of a few seconds passes.
        std::chrono::milliseconds uploadRetryGrace{10'000};
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    };

    ReceiveRoutes(SettingsService &settings, DevicePreferencesService &preferences, HistoryService &history,
                  FileSaver &saver, NearbyDevicesService &nearby, TransferEngine &engine,
                  LocalDeviceInfoService &local);
    ~ReceiveRoutes() override;

    QCoro::Task<void> handle(HttpRequest &request);

    void setTiming(Timing timing) { m_timing = std::move(timing); }
    // Whether requests arrive over TLS: what register answers as this device's protocol.
    void setSecure(bool secure) { m_secure = secure; }
    // The server is closing its connections: held proposals that lose theirs now were not given
    // up by their senders.
    void setClosing(bool closing) { m_closingServer = closing; }

    // The session on show: a proposal waiting for the user, or the accepted transfer.
    const std::optional<ReceiveSessionState> &activeSession() const { return m_active; }
    // Proposal requests whose answer is still to be written.
    int heldRequests() const { return m_heldRequests; }

    void acceptSession(const QString &sessionId);
    void declineSession(const QString &sessionId);
    // This device's user ends an accepted transfer while it runs: uploads under way stop and
    // their partial files go, files already saved stay (and are in the history entry), and the
    // sender's uploads of it are answered 403 "Cancelled", as a cancelled proposal is.
    void cancelIncoming(const QString &sessionId);
    // Ends every session without history entries (reset, server stop).
    void clearActiveSession();
    // Fails every held decision with "Cancelled".
    void releaseSessionLocks();

    // A file of a proposal that reaches this device another way than through these routes,
    // with its bytes in hand.
    struct InHandFile
    {
        FileDto file;
        std::function<QCoro::Task<std::optional<QByteArray>>()> body;
    };
    // Such a proposal (a browser's upload through the web share) goes through the same decision
    // as a peer's (the prompt, the time-out, a cancel) and its files are saved as uploads are,
    // with progress and a history entry. Answers the saved paths by file id. Raises
    // HttpStatusError 409 "Busy" or 507 "Not enough storage" before anyone is asked,
    // ReceiveSessionEndedError "Declined" or "Cancelled", TimeoutError, or what a save raised.
    QCoro::Task<QHash<QString, QString>> receiveInHand(RegisterDto sender, std::optional<QString> address,
                                                       std::vector<InHandFile> files);

Q_SIGNALS:
    void activeSessionChanged();
    // A proposal from a trusted device was accepted without asking: the window shows it.
    void trustedProposalAccepted();

private:
    QCoro::Task<void> handleInfo(HttpRequest &request);
    QCoro::Task<void> handleRegister(HttpRequest &request);
    QCoro::Task<void> handlePrepareUpload(HttpRequest &request);
    QCoro::Task<void> handleUpload(HttpRequest &request);
    QCoro::Task<void> handleCancel(HttpRequest &request);
    // How much of a broken upload this side keeps, and whether the sender has the same bytes
    // (network/upload_resume.h).
    QCoro::Task<void> handleUploadResume(HttpRequest &request);
    // Over TLS a claimed fingerprint must be the one of the certificate the peer presented.
    static bool certificateMatches(const HttpRequest &request, const QString &claimed);

    void setActive(std::optional<ReceiveSessionState> session);
    bool isReceivingBusy();
    void healStaleSessions();
    void cancelReceiveSession(const QString &sessionId);
    void awaitUploadRetry(const QString &token, const QString &sessionId, int attempt);
    bool isActive(const QString &sessionId) const;
    // History's entry for a session ended by a cancel, with the paths of the files saved so far;
    // a failure to write it is handed back, to be raised once the session is cleaned up.
    std::exception_ptr recordCancelled(const ReceiveSessionState &session);
    bool wasCancelledHere(const QString &sessionId) const { return m_cancelledHere.contains(sessionId); }
    // The incoming transfer of `sessionId` while it is the one on show; null otherwise.
    std::shared_ptr<IncomingTransfer> transferOf(const QString &sessionId) const;
    // What a saving upload reports its fraction to: the file's entry in the session's progress.
    std::function<void(double)> progressFor(std::shared_ptr<IncomingTransfer> transfer, QString sessionId,
                                            QString fileId);

    SettingsService &m_settings;
    DevicePreferencesService &m_preferences;
    HistoryService &m_history;
    FileSaver &m_saver;
    NearbyDevicesService &m_nearby;
    TransferEngine &m_engine;
    LocalDeviceInfoService &m_local;
    Logger m_log{QStringLiteral("ServerService")};
    Timing m_timing;
    SimpleServer m_router;
    // Proposal and register bodies held while they arrive: a proposal may be 16 MiB, so many
    // sent slowly at once would otherwise hold gigabytes. One address gets one such body.
    std::shared_ptr<BodyBudget> m_bodyBudget =
        std::make_shared<BodyBudget>(SimpleServer::kDefaultMaxBodyBytes, 4 * SimpleServer::kDefaultMaxBodyBytes);
    ReceiveSessions m_sessions;
    std::optional<ReceiveSessionState> m_active;
    // Upload requests whose bodies are arriving, by session: a cancel here stops them.
    QMultiHash<QString, QPointer<HttpRequest>> m_uploadRequests;
    // The last few sessions this device cancelled: a sender still uploading to one is told so.
    QStringList m_cancelledHere;
    int m_heldRequests = 0;
    bool m_closingServer = false;
    bool m_secure = false;
};

} // namespace tembrix
