/*
 * Tracks the server's active incoming session and turns each newly pending one into a single
 * presentation of its proposal. follow runs on every server state change and defers present by one
 * event-loop turn. present snapshots the session into m_proposal and the file list.
 * m_lastPresented keeps a session from being presented twice and is cleared once nothing is
 * pending. The answers go straight back to the server.
 */
#include "adapters/incoming_prompt.h"

#include "transfer/server_service.h"
#include "util/format_helpers.h"

#include <QTimer>

namespace tembrix {

void ProposalFilesModel::reset(const FileDtoMap &files)
{
    beginResetModel();
    m_files = files.values();
    endResetModel();
}

int ProposalFilesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_files.size());
}

QVariant ProposalFilesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const FileDto &file = m_files[size_t(index.row())];
    switch (role) {
    case NameRole:
        return file.fileName;
    case FileTypeRole:
        return file.fileType;
    case SizeRole:
        return file.size;
    default:
        return {};
    }
}

QHash<int, QByteArray> ProposalFilesModel::roleNames() const
{
    return {{NameRole, "name"}, {FileTypeRole, "fileType"}, {SizeRole, "size"}};
}

IncomingPrompt::IncomingPrompt(ServerService &server, QObject *parent)
    : QObject(parent)
    , m_server(server)
{
    connect(&server, &ServerService::stateChanged, this, &IncomingPrompt::follow);
    follow();
}

QString IncomingPrompt::activeSessionId() const
{
    const auto &session = m_server.state().activeSession;
    return session ? session->sessionId : QString();
}

bool IncomingPrompt::activePending() const
{
    const auto &session = m_server.state().activeSession;
    return session && session->status == ReceiveSessionStatus::pending;
}

QString IncomingPrompt::proposalTotalSize() const
{
    // Sums the sizes of all proposal files, e.g. 1000 and 2500 bytes give formatFileSize(3500);
    // with no proposal it formats 0.
    qint64 sum = 0;
    if (m_proposal) {
        for (const auto &entry : m_proposal->files)
            sum += entry.second.size;
    }
    return formatFileSize(sum);
}

void IncomingPrompt::follow()
{
    // Emitted first, on every server change, so activeSessionId and activePending stay current
    // even when nothing is presented.
    Q_EMIT stateChanged();
    const auto &session = m_server.state().activeSession;
    if (!session || session->status != ReceiveSessionStatus::pending) {
        m_lastPresented.clear();
        Q_EMIT proposalGone();
        return;
    }
    if (session->sessionId == m_lastPresented)
        return;
    // Presented after the current turn, so a proposal accepted at once (a trusted sender)
    // never reaches the prompt.
    const QString id = session->sessionId;
    QTimer::singleShot(0, this, [this, id] { present(id); });
}

void IncomingPrompt::present(const QString &sessionId)
{
    const auto &session = m_server.state().activeSession;
    // During the deferred turn the session may have been accepted, replaced or withdrawn, or a
    // second timer for the same id may have run first; any of these cancels this one.
    if (!session || session->sessionId != sessionId || session->status != ReceiveSessionStatus::pending ||
        sessionId == m_lastPresented)
        return;
    m_lastPresented = sessionId;
    // A copy, so the prompt's fields stay fixed while the server's state moves on.
    m_proposal = *session;
    m_proposalFiles.reset(session->files);
    Q_EMIT proposalChanged();
    Q_EMIT proposalArrived(sessionId);
}

void IncomingPrompt::accept(const QString &sessionId)
{
    m_server.acceptSession(sessionId);
}

void IncomingPrompt::decline(const QString &sessionId)
{
    m_server.declineSession(sessionId);
}

void IncomingPrompt::declineIfPending(const QString &sessionId)
{
    // Checked against the active session, so a stale prompt never declines a newer proposal.
    if (activeSessionId() == sessionId && activePending())
        decline(sessionId);
}

} // namespace tembrix
