#include "adapters/receive_server.h"

#include "adapters/app_controller.h"
#include "app/app_services.h"
#include "host/desktop_notifier.h"
#include "transfer/server_service.h"
#include "util/format_helpers.h"

#include <QGuiApplication>
#include <QQuickWindow>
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

ReceiveServer::ReceiveServer(AppServices &container)
    : m_container(container)
    , m_notifier(new DesktopNotifier(this))
{
    connect(&container.server(), &ServerService::stateChanged, this, &ReceiveServer::follow);
    connect(m_notifier, &DesktopNotifier::activated, this, [] { AppController::instance().bringToFront(); });
    follow();
}

ReceiveServer::~ReceiveServer() = default;

ReceiveServer *ReceiveServer::create(QQmlEngine *, QJSEngine *)
{
    return new ReceiveServer(AppController::instance().container());
}

namespace {

const ServerState &serverState(AppServices &container)
{
    return container.server().state();
}

} // namespace

bool ReceiveServer::running() const
{
    return serverState(m_container).running;
}

bool ReceiveServer::starting() const
{
    return serverState(m_container).starting;
}

bool ReceiveServer::portBlocked() const
{
    return serverState(m_container).portBlocked;
}

QString ReceiveServer::errorText() const
{
    return serverState(m_container)
        .error.value_or(QStringLiteral("This device cannot accept files until the server starts."));
}

QString ReceiveServer::activeSessionId() const
{
    const auto &session = serverState(m_container).activeSession;
    return session ? session->sessionId : QString();
}

bool ReceiveServer::activePending() const
{
    const auto &session = serverState(m_container).activeSession;
    return session && session->status == ReceiveSessionStatus::pending;
}

QString ReceiveServer::proposalTotalSize() const
{
    qint64 sum = 0;
    if (m_proposal) {
        for (const auto &entry : m_proposal->files)
            sum += entry.second.size;
    }
    return formatFileSize(sum);
}

void ReceiveServer::follow()
{
    Q_EMIT stateChanged();
    const auto &session = serverState(m_container).activeSession;
    if (!session || session->status != ReceiveSessionStatus::pending) {
        m_lastPresented.clear();
        m_notifier->withdraw();
        return;
    }
    if (session->sessionId == m_lastPresented)
        return;
    // Presented after the current turn, so a proposal accepted at once (a trusted sender)
    // never reaches the prompt.
    const QString id = session->sessionId;
    QTimer::singleShot(0, this, [this, id] { present(id); });
}

void ReceiveServer::present(const QString &sessionId)
{
    const auto &session = serverState(m_container).activeSession;
    if (!session || session->sessionId != sessionId || session->status != ReceiveSessionStatus::pending ||
        sessionId == m_lastPresented)
        return;
    m_lastPresented = sessionId;
    m_proposal = *session;
    m_proposalFiles.reset(session->files);
    Q_EMIT proposalChanged();
    Q_EMIT proposalArrived(sessionId);

    // Someone working in another window learns of it without losing the keyboard to it: a peer
    // may send proposals at will, and a key meant for that window must not answer one. The
    // notification (a click brings the window) and the task bar's attention mark tell.
    QQuickWindow *window = AppController::instance().window();
    if (window && !window->isActive()) {
        m_notifier->notify(QStringLiteral("Incoming transfer"),
                           boundedText(session->sender.alias, kNotifiedAliasLength) +
                               QStringLiteral(" wants to send you ") + QString::number(session->files.size()) +
                               QStringLiteral(" file(s)"));
        if (!window->isVisible()) {
            // Closed to the tray: the prompt comes back, but the keyboard stays where it is. The
            // property is what Qt's own "show without activating" sets for the window system.
            window->setProperty("_q_showWithoutActivating", true);
            window->show();
            window->setProperty("_q_showWithoutActivating", QVariant());
        }
        window->alert(0);
    }
}

void ReceiveServer::accept(const QString &sessionId)
{
    m_container.server().acceptSession(sessionId);
}

void ReceiveServer::decline(const QString &sessionId)
{
    m_container.server().declineSession(sessionId);
}

void ReceiveServer::declineIfPending(const QString &sessionId)
{
    if (activeSessionId() == sessionId && activePending())
        decline(sessionId);
}

void ReceiveServer::retry()
{
    if (starting())
        return;
    runGuarded(this, m_container.server().startServer());
}

void ReceiveServer::useNextPort()
{
    if (starting())
        return;
    runGuarded(this, m_container.server().tryNextPort());
}

void ReceiveServer::restartApp()
{
    if (m_restarting)
        return;
    m_restarting = true;
    Q_EMIT restartingChanged();
    // The window goes and the process ends, as a close would without a tray; the user starts
    // Tembrix again.
    AppController::instance().requestQuit();
}

} // namespace tembrix
