#include "adapters/transfer_progress_model.h"

#include "adapters/app_controller.h"
#include "app/app_services.h"
#include "transfer/progress_service.h"
#include "util/file_category.h"
#include "util/format_helpers.h"
#include "util/user_messages.h"

namespace tembrix {

TransferProgressModel::TransferProgressModel(AppServices &container)
    : m_container(container)
    , m_state(container.progress().state())
{
    connect(&container.progress(), &ProgressService::stateChanged, this, &TransferProgressModel::follow);
}

TransferProgressModel *TransferProgressModel::create(QQmlEngine *, QJSEngine *)
{
    return new TransferProgressModel(AppController::instance().container());
}

void TransferProgressModel::follow()
{
    const ProgressState &next = m_container.progress().state();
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

QString TransferProgressModel::open(const QString &name, const QString &fileType, const QString &savedPath) const
{
    const OpenFileResult result =
        openReceivedFile(name, fileType.isEmpty() ? std::nullopt : std::optional<QString>(fileType),
                         savedPath.isEmpty() ? std::nullopt : std::optional<QString>(savedPath));
    if (result.success)
        return {};
    return result.message.value_or(QStringLiteral("Could not open file"));
}

} // namespace tembrix
