/*
 * Keeps the receive side's session tables: open proposals in arrival order, upload targets keyed
 * by token, per-session counts of unused tokens and of uploads under way, and the paths saved so
 * far. A proposal is added while its request waits and taken out once decided; admit then hands
 * out tokens. Each upload attempt runs between beginUpload and endUpload, and heldFor, agreeOffset
 * and dropHeld act on a failed attempt's kept bytes between attempts. The per-session counts must
 * move with m_targets: admit raises them, a successful endUpload lowers them, and forgetSession or
 * releaseAll drops them.
 */
#include "transfer/receive_sessions.h"

#include "util/file_saver.h"

#include <QUuid>

namespace tembrix {

TokenMap createFileTokens(const FileDtoMap &files)
{
    TokenMap tokens;
    // Tokens are inserted in the files' own order; admit depends on this to pair the n-th token
    // with the n-th file.
    for (const auto &[id, file] : files.entries())
        tokens.insert(id, QUuid::createUuid().toString(QUuid::WithoutBraces));
    return tokens;
}

void ReceiveSessions::addPending(const QString &sessionId, Pending pending)
{
    // No check for an id already present: a duplicate is kept, and findPending and takePending
    // only ever reach the first one.
    m_pending.emplace_back(sessionId, std::move(pending));
}

const ReceiveSessions::Pending *ReceiveSessions::findPending(const QString &sessionId) const
{
    for (const auto &[id, pending] : m_pending)
        if (id == sessionId)
            return &pending;
    return nullptr;
}

std::optional<ReceiveSessions::Pending> ReceiveSessions::takePending(const QString &sessionId)
{
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (it->first == sessionId) {
            Pending pending = std::move(it->second);
            m_pending.erase(it);
            return pending;
        }
    }
    return std::nullopt;
}

QStringList ReceiveSessions::staleProposals(const QDateTime &now, std::chrono::milliseconds maxAge) const
{
    QStringList stale;
    for (const auto &[id, pending] : m_pending)
        if (pending.createdAt.msecsTo(now) > maxAge.count())
            stale.append(id);
    return stale;
}

void ReceiveSessions::releaseAll(const std::exception_ptr &error)
{
    // Taken out first: a failed decision resumes its request later, never inside this loop, but
    // the tables must already be empty when it does.
    auto pending = std::exchange(m_pending, {});
    m_targets.clear();
    m_targetsPerSession.clear();
    m_uploadsInFlight.clear();
    m_savedPaths.clear();
    for (auto &[id, p] : pending)
        p.decision->fail(error);
}

TokenMap ReceiveSessions::admit(const QString &sessionId, const FileDtoMap &files, bool resumes)
{
    const TokenMap tokens = createFileTokens(files);
    const auto &entries = files.entries();
    const auto &tokenEntries = tokens.entries();
    // Both maps share the proposal's order, so the n-th token belongs to the n-th file.
    for (std::size_t i = 0; i < entries.size(); ++i)
        m_targets.insert(tokenEntries[i].second,
                         Target{sessionId, entries[i].first, entries[i].second, false, {}, 0, resumes, {}, {}});
    // An empty proposal creates no count entry, so hasWorkLeft stays false for it.
    if (!entries.empty())
        m_targetsPerSession[sessionId] += int(entries.size());
    return tokens;
}

ReceiveSessions::UploadAdmission ReceiveSessions::beginUpload(const QString &token, const std::optional<QString> &from,
                                                              Target &target)
{
    const auto it = m_targets.find(token);
    if (it == m_targets.end())
        return UploadAdmission::unknownToken;
    // retryFrom is set only by a failed attempt; a retry from any other address gets the same
    // answer as a token that does not exist.
    if (it->retryFrom && it->retryFrom != from)
        return UploadAdmission::unknownToken;
    if (it->inFlight)
        return UploadAdmission::alreadyRunning;
    it->inFlight = true;
    // Counted before the copy below, so target.attempts is this attempt's number, the one
    // awaitsRetry is later asked about.
    ++it->attempts;
    ++m_uploadsInFlight[it->sessionId];
    target = *it;
    // The held bytes and agreed offset now belong to this attempt through `target`; a later
    // failure hands back new ones through endUpload.
    it->held.reset();
    it->agreedOffset.reset();
    return UploadAdmission::admitted;
}

void ReceiveSessions::endUpload(const QString &token, bool succeeded, const std::optional<QString> &from,
                                std::shared_ptr<HeldPart> kept)
{
    const auto it = m_targets.find(token);
    // Gone when its session was cancelled or forgotten meanwhile.
    if (it == m_targets.end() || !it->inFlight)
        return;
    const QString sessionId = it->sessionId;
    // Erased at zero so the count never stays behind as a zero or negative entry.
    if (auto n = m_uploadsInFlight.find(sessionId); n != m_uploadsInFlight.end() && --n.value() <= 0)
        m_uploadsInFlight.erase(n);
    if (succeeded) {
        m_targets.erase(it);
        if (auto n = m_targetsPerSession.find(sessionId); n != m_targetsPerSession.end() && --n.value() <= 0)
            m_targetsPerSession.erase(n);
        return;
    }
    // A failure frees the token for another try, tied to the address it came from; bytes are kept
    // only when both sides resume.
    it->inFlight = false;
    it->retryFrom = from;
    if (it->resumes)
        it->held = std::move(kept);
}

std::optional<ReceiveSessions::Held> ReceiveSessions::heldFor(const QString &token,
                                                              const std::optional<QString> &from) const
{
    const auto it = m_targets.constFind(token);
    if (it == m_targets.cend() || !it->resumes || (it->retryFrom && it->retryFrom != from))
        return std::nullopt;
    return Held{it->inFlight, it->held, it->file.size};
}

bool ReceiveSessions::agreeOffset(const QString &token, const std::shared_ptr<HeldPart> &part, qint64 offset)
{
    const auto it = m_targets.find(token);
    // The offset must cover the whole kept part: a 4096-byte part is agreed only at offset 4096.
    if (it == m_targets.end() || it->inFlight || !part || it->held != part || part->size() != offset)
        return false;
    it->agreedOffset = offset;
    return true;
}

void ReceiveSessions::dropHeld(const QString &token, const std::shared_ptr<HeldPart> &part)
{
    const auto it = m_targets.find(token);
    if (it == m_targets.end() || it->held != part)
        return;
    it->held.reset();
    it->agreedOffset.reset();
}

bool ReceiveSessions::forgetSession(const QString &sessionId)
{
    // Taken before anything is removed, so the answer reflects the state on entry.
    const bool had = m_targetsPerSession.contains(sessionId) || m_uploadsInFlight.contains(sessionId) ||
                     m_savedPaths.contains(sessionId);
    if (m_targetsPerSession.remove(sessionId) > 0)
        m_targets.removeIf([&](const auto &it) { return it.value().sessionId == sessionId; });
    m_uploadsInFlight.remove(sessionId);
    m_savedPaths.remove(sessionId);
    return had;
}

bool ReceiveSessions::hasWorkLeft(const QString &sessionId) const
{
    return m_targetsPerSession.value(sessionId) > 0 || m_uploadsInFlight.value(sessionId) > 0;
}

bool ReceiveSessions::awaitsRetry(const QString &token, int attempt) const
{
    const auto it = m_targets.constFind(token);
    // Example: attempt 1 fails, so attempts is 1 and not in flight, and asking with 1 gives true;
    // once attempt 2 begins, attempts is 2 and the answer is false.
    return it != m_targets.cend() && !it->inFlight && it->attempts == attempt;
}

void ReceiveSessions::addSavedPath(const QString &sessionId, const QString &fileId, const QString &path)
{
    m_savedPaths[sessionId].insert(fileId, path);
}

QHash<QString, QString> ReceiveSessions::takeSavedPaths(const QString &sessionId)
{
    return m_savedPaths.take(sessionId);
}

bool ReceiveSessions::isBusy(const std::optional<ReceiveSessionState> &active) const
{
    // Any open proposal blocks a new one, whatever the screens show.
    if (!m_pending.empty())
        return true;
    if (!active)
        return false;
    switch (active->status) {
    case ReceiveSessionStatus::completed:
    case ReceiveSessionStatus::declined:
        return false;
    case ReceiveSessionStatus::accepted:
        // An accepted session blocks only while a token is unused or an upload is arriving.
        return hasWorkLeft(active->sessionId);
    case ReceiveSessionStatus::pending:
        return findPending(active->sessionId) != nullptr;
    }
    // Reached only by a status value that none of the cases above name.
    return false;
}

std::optional<QString> ReceiveSessions::resolveCancel(const std::optional<QString> &sessionId,
                                                      const std::optional<QString> &fingerprint,
                                                      const std::optional<QString> &from,
                                                      const std::optional<ReceiveSessionState> &active) const
{
    if (sessionId && !sessionId->isEmpty())
        return sessionId;
    if (!fingerprint || fingerprint->isEmpty())
        return std::nullopt;
    // Open proposals are searched before the active session, in arrival order; both fingerprint
    // and address must match.
    for (const auto &[id, pending] : m_pending)
        if (pending.state.sender.fingerprint == *fingerprint && pending.state.senderIp == from)
            return id;
    if (active && active->sender.fingerprint == *fingerprint && active->senderIp == from)
        return active->sessionId;
    return std::nullopt;
}

} // namespace tembrix
