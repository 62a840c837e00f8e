#pragma once

#include "model/state/server_state.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace tembrix {

class AppServices;
class DesktopNotifier;

// The files of the proposal on the prompt, in the sender's order.
class ProposalFilesModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { NameRole = Qt::UserRole + 1, FileTypeRole, SizeRole };
    using QAbstractListModel::QAbstractListModel;

    void reset(const FileDtoMap &files);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<FileDto> m_files;
};

// The receive server as the banner and the incoming prompt see it.
class ReceiveServer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool running READ running NOTIFY stateChanged)
    Q_PROPERTY(bool starting READ starting NOTIFY stateChanged)
    Q_PROPERTY(bool portBlocked READ portBlocked NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(bool restarting READ restarting NOTIFY restartingChanged)
    // The active incoming session: its id (empty when none) and whether it still waits for an
    // answer.
    Q_PROPERTY(QString activeSessionId READ activeSessionId NOTIFY stateChanged)
    Q_PROPERTY(bool activePending READ activePending NOTIFY stateChanged)

    // The proposal last presented on the prompt.
    Q_PROPERTY(QString proposalSessionId READ proposalSessionId NOTIFY proposalChanged)
    Q_PROPERTY(QString senderAlias READ senderAlias NOTIFY proposalChanged)
    Q_PROPERTY(int proposalFileCount READ proposalFileCount NOTIFY proposalChanged)
    Q_PROPERTY(QString proposalTotalSize READ proposalTotalSize NOTIFY proposalChanged)
    Q_PROPERTY(QAbstractListModel *proposalFiles READ proposalFiles CONSTANT)

public:
    explicit ReceiveServer(AppServices &container);
    ~ReceiveServer() override;
    static ReceiveServer *create(QQmlEngine *, QJSEngine *);

    bool running() const;
    bool starting() const;
    bool portBlocked() const;
    QString errorText() const;
    bool restarting() const { return m_restarting; }
    QString activeSessionId() const;
    bool activePending() const;

    QString proposalSessionId() const { return m_proposal ? m_proposal->sessionId : QString(); }
    QString senderAlias() const { return m_proposal ? m_proposal->sender.alias : QString(); }
    int proposalFileCount() const { return m_proposal ? int(m_proposal->files.size()) : 0; }
    QString proposalTotalSize() const;
    QAbstractListModel *proposalFiles() { return &m_proposalFiles; }

    Q_INVOKABLE void accept(const QString &sessionId);
    Q_INVOKABLE void decline(const QString &sessionId);
    // The prompt was left without an answer: declines when the proposal still waits.
    Q_INVOKABLE void declineIfPending(const QString &sessionId);

    Q_INVOKABLE void retry();
    Q_INVOKABLE void useNextPort();
    // Closes the window, as the system's own close would; the user starts Tembrix again.
    Q_INVOKABLE void restartApp();

Q_SIGNALS:
    void stateChanged();
    void restartingChanged();
    void proposalChanged();
    // A pending proposal to present, once per session id, a turn after it became active.
    void proposalArrived(const QString &sessionId);

private:
    void follow();
    void present(const QString &sessionId);

    AppServices &m_container;
    DesktopNotifier *m_notifier;
    std::optional<ReceiveSessionState> m_proposal;
    ProposalFilesModel m_proposalFiles;
    QString m_lastPresented;
    bool m_restarting = false;
};

} // namespace tembrix
