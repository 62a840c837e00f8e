#pragma once

#include "model/state/server_state.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace tembrix {

class ServerService;

// The files of the proposal on the prompt, in the sender's order.
class ProposalFilesModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
public:
    // A proposal's "preview" is kept with it but never shown: what a message says is shown
    // once it has arrived (the Receive tab), as the receiver saved it.
    enum Role { NameRole = Qt::UserRole + 1, FileTypeRole, SizeRole };
    using QAbstractListModel::QAbstractListModel;

    void reset(const FileDtoMap &files);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<FileDto> m_files;
};

// The incoming prompt's model: which proposal waits for an answer, the one last presented, and
// the answers. The window has one (App.incoming) and hands it to each prompt page it opens.
class IncomingPrompt : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The window's incoming prompt is App.incoming")

    // The active incoming session: its id (empty when none) and whether it still waits for an
    // answer.
    Q_PROPERTY(QString activeSessionId READ activeSessionId NOTIFY stateChanged)
    Q_PROPERTY(bool activePending READ activePending NOTIFY stateChanged)

    // The proposal last presented.
    Q_PROPERTY(QString proposalSessionId READ proposalSessionId NOTIFY proposalChanged)
    Q_PROPERTY(QString senderAlias READ senderAlias NOTIFY proposalChanged)
    Q_PROPERTY(int proposalFileCount READ proposalFileCount NOTIFY proposalChanged)
    Q_PROPERTY(QString proposalTotalSize READ proposalTotalSize NOTIFY proposalChanged)
    Q_PROPERTY(QAbstractListModel *proposalFiles READ proposalFiles CONSTANT)

public:
    explicit IncomingPrompt(ServerService &server, QObject *parent = nullptr);

    QString activeSessionId() const;
    bool activePending() const;

    QString proposalSessionId() const { return m_proposal ? m_proposal->sessionId : QString(); }
    QString senderAlias() const { return m_proposal ? m_proposal->sender.alias : QString(); }
    int proposalFileCount() const { return m_proposal ? int(m_proposal->files.size()) : 0; }
    QString proposalTotalSize() const;
    QAbstractListModel *proposalFiles() { return &m_proposalFiles; }
    // The proposal last presented, for the alert beside the window.
    const std::optional<ReceiveSessionState> &proposal() const { return m_proposal; }

    Q_INVOKABLE void accept(const QString &sessionId);
    Q_INVOKABLE void decline(const QString &sessionId);
    // The prompt was left without an answer: declines when the proposal still waits.
    Q_INVOKABLE void declineIfPending(const QString &sessionId);

Q_SIGNALS:
    void stateChanged();
    void proposalChanged();
    // A pending proposal to present, once per session id, a turn after it became active.
    void proposalArrived(const QString &sessionId);
    // No proposal waits any more (answered, withdrawn, or the server stopped).
    void proposalGone();

private:
    void follow();
    void present(const QString &sessionId);

    ServerService &m_server;
    std::optional<ReceiveSessionState> m_proposal;
    ProposalFilesModel m_proposalFiles;
    QString m_lastPresented;
};

} // namespace tembrix
