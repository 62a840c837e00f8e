#include "adapters/transfer_progress_model.h"

#include "app/app_services.h"
#include "transfer/transfer_engine.h"
#include "util/file_category.h"
#include "util/format_helpers.h"
#include "util/user_messages.h"

namespace tembrix {

TransferProgressModel::TransferProgressModel(QObject *parent)
    : QAbstractListModel(parent)
{}

void TransferProgressModel::setServices(ServicesHandle *services)
{
    if (m_services == services)
        return;
    m_services = services;
    attach();
    Q_EMIT servicesChanged();
}

void TransferProgressModel::setOutgoing(bool outgoing)
{
    if (m_outgoing == outgoing)
        return;
    m_outgoing = outgoing;
    attach();
    Q_EMIT servicesChanged();
}

void TransferProgressModel::attach()
{
    disconnect(m_watch);
    if (m_services) {
        TransferEngine &engine = m_services->services().transfers();
        m_watch = m_outgoing ? connect(&engine, &TransferEngine::outgoingChanged, this, &TransferProgressModel::follow)
                             : connect(&engine, &TransferEngine::incomingChanged, this, &TransferProgressModel::follow);
    }
    follow();
}

void TransferProgressModel::follow()
{
    ProgressState next;
    if (m_services) {
        const TransferEngine &engine = m_services->services().transfers();
        const Transfer *shown =
            m_outgoing ? static_cast<const Transfer *>(engine.outgoing().get()) : engine.incoming().get();
        if (shown)
            next = shown->progress().state();
    }
    const bool sameRows =
        next.files.size() == m_state.files.size() &&
        std::equal(next.files.begin(), next.files.end(), m_state.files.begin(),
                   [](const FileProgressEntry &a, const FileProgressEntry &b) { return a.id == b.id; });
    if (!sameRows) {
        const int before = count();
        beginResetModel();
        m_state = next;
        endResetModel();
        if (before != count())
            Q_EMIT countChanged();
        Q_EMIT figuresChanged();
        return;
    }
    // Same rows: tell the view about the changed ones only, in runs.
    const ProgressState previous = std::exchange(m_state, next);
    int runStart = -1;
    for (int i = 0; i <= count(); ++i) {
        const bool changed = i < count() && !(previous.files[i] == m_state.files[i]);
        if (changed && runStart < 0)
            runStart = i;
        if (!changed && runStart >= 0) {
            Q_EMIT dataChanged(index(runStart), index(i - 1));
            runStart = -1;
        }
    }
    Q_EMIT figuresChanged();
}

int TransferProgressModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant TransferProgressModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const FileProgressEntry &entry = m_state.files[index.row()];
    switch (role) {
    case NameRole:
        return entry.name;
    case FileTypeRole:
        return entry.fileType;
    case SizeRole:
        return entry.size;
    case ProgressRole:
        return entry.progress;
    case CompletedRole:
        return entry.completed;
    case FailedRole:
        return entry.failed;
    case SavedPathRole:
        return entry.savedPathText();
    default:
        return {};
    }
}

QHash<int, QByteArray> TransferProgressModel::roleNames() const
{
    return {{NameRole, "name"},          {FileTypeRole, "fileType"},   {SizeRole, "size"},
            {ProgressRole, "progress"},  {CompletedRole, "completed"}, {FailedRole, "failed"},
            {SavedPathRole, "savedPath"}};
}

QString TransferProgressModel::rateLine() const
{
    if (!m_state.active)
        return {};
    return transferRateLine(m_state.bytesPerSecond, m_state.secondsLeft);
}

} // namespace tembrix
