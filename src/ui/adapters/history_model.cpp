/*
 * Presents the history service's entries as a filterable list for QML. Both a service stateChanged
 * and a new filter run rebuild, which copies the matching entries into m_rows under a full model
 * reset. data derives every role from the copied entry on demand, including the per-file maps and
 * the error sentence.
 */
#include "adapters/history_model.h"

#include "app/app_services.h"
#include "store/history_service.h"
#include "util/file_category.h"
#include "util/format_helpers.h"
#include "util/user_messages.h"

namespace tembrix {
namespace {

QString outcomeText(TransferOutcome outcome)
{
    // declined breaks out to the shared return below, which also answers for any value outside the
    // listed cases.
    switch (outcome) {
    case TransferOutcome::completed:
        return QStringLiteral("Completed");
    case TransferOutcome::cancelled:
        return QStringLiteral("Cancelled");
    case TransferOutcome::failed:
        return QStringLiteral("Failed");
    case TransferOutcome::declined:
        break;
    }
    return QStringLiteral("Declined");
}

} // namespace

HistoryModel::HistoryModel(QObject *parent)
    : QAbstractListModel(parent)
{}

void HistoryModel::setServices(ServicesHandle *handle)
{
    if (!handle || m_handle)
        return;
    m_handle = handle;
    m_container = &handle->services();
    connect(&m_container->history(), &HistoryService::stateChanged, this, &HistoryModel::rebuild);
    Q_EMIT servicesChanged();
    rebuild();
}

void HistoryModel::setFilter(const QString &filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    Q_EMIT filterChanged();
    rebuild();
}

bool HistoryModel::anyEntries() const
{
    // Reads the service's whole list rather than the filtered rows, so it can be true while the
    // filter shows nothing.
    return m_container && !m_container->history().state().empty();
}

void HistoryModel::rebuild()
{
    if (!m_container)
        return;
    beginResetModel();
    m_rows.clear();
    for (const TransferHistoryEntry &entry : m_container->history().state()) {
        // "sending" keeps only sent entries and "receiving" only received ones; any other filter
        // text, the empty one included, keeps every entry.
        if ((m_filter == QLatin1String("sending") && entry.direction != TransferDirection::sent) ||
            (m_filter == QLatin1String("receiving") && entry.direction != TransferDirection::received))
            continue;
        m_rows.push_back(entry);
    }
    endResetModel();
    // Also when only the unfiltered list changed: anyEntries follows it.
    Q_EMIT countChanged();
}

int HistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant HistoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const TransferHistoryEntry &entry = m_rows[size_t(index.row())];
    const bool sent = entry.direction == TransferDirection::sent;
    switch (role) {
    case SentRole:
        return sent;
    case AliasRole:
        return entry.peerAlias;
    case SubtitleRole:
        // Joins the file count, the formatted total size and the formatted time with " · ", as in
        // "3 file(s) · " followed by size and time.
        return QString::number(fileCount(entry)) + QStringLiteral(" file(s) · ") + formatFileSize(totalBytes(entry)) +
               QStringLiteral(" · ") + formatHistoryTimestamp(entry.timestamp.dateTime);
    case OutcomeRole:
        return transferOutcomeName(entry.outcome);
    case OutcomeTextRole:
        return outcomeText(entry.outcome);
    case WhenRole:
        return formatHistoryTimestamp(entry.timestamp.dateTime);
    case PeerIpRole:
        return entry.peerIp.value_or(QString());
    case FilesRole: {
        QVariantList files;
        for (const auto &f : entry.files) {
            // A file saved before its transfer was cancelled is as complete as any other.
            const bool saved = !sent && canOpenReceivedFile(f.path);
            // A file counts as completed when the whole transfer completed or, for a received
            // entry, when the file can still be opened; failed is always the opposite.
            const bool completed = entry.outcome == TransferOutcome::completed || saved;
            files.append(QVariantMap{{QStringLiteral("name"), f.fileName},
                                     {QStringLiteral("fileType"), f.fileType},
                                     {QStringLiteral("size"), f.size},
                                     {QStringLiteral("savedPath"), f.path.value_or(QString())},
                                     {QStringLiteral("completed"), completed},
                                     {QStringLiteral("failed"), !completed}});
        }
        return files;
    }
    case OpenHintRole: {
        // A sent entry never offers opening; a received one offers it when at least one of its
        // files can still be opened.
        if (sent)
            return false;
        for (const auto &f : entry.files) {
            if (canOpenReceivedFile(f.path))
                return true;
        }
        return false;
    }
    case ErrorTextRole:
        // Only an entry with an error gets a sentence, worded for sending or receiving by its
        // direction.
        return entry.error
                   ? friendlyErrorMessage(entry.error, sent ? UserMessageContext::send : UserMessageContext::receive)
                   : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> HistoryModel::roleNames() const
{
    return {{SentRole, "sent"},
            {AliasRole, "alias"},
            {SubtitleRole, "subtitle"},
            {OutcomeRole, "outcome"},
            {OutcomeTextRole, "outcomeText"},
            {WhenRole, "when"},
            {PeerIpRole, "peerIp"},
            {FilesRole, "files"},
            {OpenHintRole, "openHint"},
            {ErrorTextRole, "errorText"}};
}

void HistoryModel::clearHistory()
{
    if (!m_container)
        return;
    // The rows change only through rebuild, when the service reports new state.
    m_container->history().clearHistory();
}

} // namespace tembrix
