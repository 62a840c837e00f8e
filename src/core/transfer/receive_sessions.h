#pragma once

#include "base/async_event.h"
#include "base/errors.h"
#include "model/state/server_state.h"

#include <QDateTime>
#include <QHash>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tembrix {

class HeldPart;

// How a held proposal ends when this side refuses it: "Cancelled" (cancel, stop, reset, the
// sender gone) or "Declined".
class ReceiveSessionEndedError : public HttpException
{
public:
    explicit ReceiveSessionEndedError(const QString &message)
        : HttpException(message, QString())
    {}
};

// The receive server's bookkeeping of sessions, without sockets, timers or services: proposals
// held open, upload tokens, uploads under way and the paths saved so far. ServerService drives
// it; the rules of who is busy and whose cancel names what live here so tables can test them.
class ReceiveSessions
{
public:
    using Decision = AsyncResult<PrepareUploadResponseDto>;

    // A proposal whose request is still held open.
    struct Pending
    {
        ReceiveSessionState state;
        std::shared_ptr<Decision> decision;
        QDateTime createdAt;
        // The sender announced that it resumes broken uploads (network/upload_resume.h).
        bool resumesUploads = false;
    };

    // What one upload token admits. The token stays valid until its upload succeeds, so a
    // sender may try again after a broken attempt, but only from the address of that attempt
    // and never while another attempt with the same token runs.
    struct Target
    {
        QString sessionId;
        QString fileId; // the key in the proposal's "files"
        FileDto file;
        bool inFlight = false;
        std::optional<QString> retryFrom;
        int attempts = 0; // uploads begun with this token
        // Both sides resume broken uploads: a failed attempt's bytes are kept in `held` (taken
        // out by the next attempt), and `agreedOffset` is the length of them whose digest the
        // sender has matched.
        bool resumes = false;
        std::shared_ptr<HeldPart> held;
        std::optional<qint64> agreedOffset;
    };

    enum class UploadAdmission { admitted, unknownToken, alreadyRunning };

    // What a token keeps for a sender that asks to resume.
    struct Held
    {
        bool running = false; // an attempt with the token is still arriving
        std::shared_ptr<HeldPart> part;
        qint64 fileSize = 0;
    };

    // ---- proposals
    void addPending(const QString &sessionId, Pending pending);
    const Pending *findPending(const QString &sessionId) const;
    std::optional<Pending> takePending(const QString &sessionId);
    bool hasPending() const { return !m_pending.empty(); }
    // Ids of proposals older than `maxAge`, oldest first.
    QStringList staleProposals(const QDateTime &now, std::chrono::milliseconds maxAge) const;
    // Fails every open proposal with `error` and forgets all sessions.
    void releaseAll(const std::exception_ptr &error);

    // ---- tokens and uploads
    // One new token per file, in the proposal's order; each admits that file's upload.
    TokenMap admit(const QString &sessionId, const FileDtoMap &files, bool resumes = false);
    // Claims the token for an upload from `from`; on success `target` is what it admits, with
    // the held bytes and agreed offset, which the token itself no longer keeps.
    UploadAdmission beginUpload(const QString &token, const std::optional<QString> &from, Target &target);
    // Ends a claimed upload: a success uses the token up, a failure frees it for another try and
    // keeps `kept` (what the attempt wrote) for it.
    void endUpload(const QString &token, bool succeeded, const std::optional<QString> &from,
                   std::shared_ptr<HeldPart> kept = nullptr);
    // What the token keeps for a resume asked from `from`; none for a token that is unknown, of
    // a session that does not resume, or tried last from another address.
    std::optional<Held> heldFor(const QString &token, const std::optional<QString> &from) const;
    // The sender's digest of the first `offset` bytes matched `part`: the next attempt may go on
    // from there. False when the token keeps another part by now.
    bool agreeOffset(const QString &token, const std::shared_ptr<HeldPart> &part, qint64 offset);
    // Drops `part` if the token still keeps it: the next attempt starts from the first byte.
    void dropHeld(const QString &token, const std::shared_ptr<HeldPart> &part);
    // Drops every token and saved path of the session; true when it had any.
    bool forgetSession(const QString &sessionId);
    // A session has work while one of its tokens is unused or one of its uploads is arriving.
    bool hasWorkLeft(const QString &sessionId) const;
    bool hasUploadsInFlight(const QString &sessionId) const { return m_uploadsInFlight.value(sessionId) > 0; }
    // Whether the token's upload failed on its attempt number `attempt` and no other attempt has
    // begun since.
    bool awaitsRetry(const QString &token, int attempt) const;

    void addSavedPath(const QString &sessionId, const QString &fileId, const QString &path);
    QHash<QString, QString> takeSavedPaths(const QString &sessionId);

    // ---- rules
    // Whether a new proposal must be refused, given the session the screens show. Stale
    // proposals are expected to be gone already.
    bool isBusy(const std::optional<ReceiveSessionState> &active) const;
    // The session a cancel names: a non-empty "sessionId" as given; else the first proposal,
    // then the active session, whose sender has that fingerprint and that address.
    std::optional<QString> resolveCancel(const std::optional<QString> &sessionId,
                                         const std::optional<QString> &fingerprint, const std::optional<QString> &from,
                                         const std::optional<ReceiveSessionState> &active) const;

private:
    std::vector<std::pair<QString, Pending>> m_pending; // arrival order
    QHash<QString, Target> m_targets;                   // token → target
    QHash<QString, int> m_targetsPerSession;
    QHash<QString, int> m_uploadsInFlight;
    QHash<QString, QHash<QString, QString>> m_savedPaths; // session → file id → path
};

// A new version-4 UUID per file id, in order.
TokenMap createFileTokens(const FileDtoMap &files);

} // namespace tembrix
