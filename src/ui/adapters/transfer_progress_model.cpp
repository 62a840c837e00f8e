/*
 * Presents the incoming or the outgoing transfer as list rows plus overall figures for QML.
 * setServices and setOutgoing both go through attach, which connects to the engine's signal for
 * the chosen direction and calls follow. follow takes a fresh ProgressState, finds the runs of
 * rows that changed, reads saved text messages back once per file id, and then either resets the
 * model when the rows are different files or emits dataChanged for the changed runs only. The
 * title, status, cancel and folder helpers read the snapshot in m_state together with the outcome,
 * cancelling side and sender that follow records.
 */
#include "adapters/transfer_progress_model.h"

#include "app/app_services.h"
#include "model/dto/file_dto.h"
#include "transfer/server_service.h"
#include "transfer/transfer_engine.h"
#include "util/file_category.h"
#include "util/file_saver.h"
#include "util/format_helpers.h"
#include "util/user_messages.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

namespace tembrix {

namespace {

// A text message is read back from its saved file up to this size (the file keeps all of it),
// and shown up to kShownMessageChars: a peer chooses its length.
constexpr qint64 kMaxMessageBytes = 64 * 1024;
// data caps the text it hands to the view at this many characters, while copyMessage puts the
// whole stored text on the clipboard.
constexpr qsizetype kShownMessageChars = 4000;

// A file that cannot be opened gives an empty string; a file longer than kMaxMessageBytes gets an
// ellipsis after the part that was read.
QString readMessage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.read(kMaxMessageBytes));
    if (file.size() > kMaxMessageBytes)
        text += QStringLiteral("…");
    return text;
}

// For example, saved 2 of total 5 gives "2 of 5 files saved", and saved 1 of total 1 gives "1 file
// saved".
QString filesSaved(qsizetype saved, qsizetype total)
{
    if (saved == total)
        return total == 1 ? QStringLiteral("1 file saved") : QStringLiteral("%1 files saved").arg(total);
    return QStringLiteral("%1 of %2 files saved").arg(saved).arg(total);
}

} // namespace

TransferProgressModel::TransferProgressModel(QObject *parent)
    : QAbstractListModel(parent)
{}

void TransferProgressModel::setServices(ServicesHandle *services)
{
    // Setting the same handle again does nothing, so follow is not rerun.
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
    // The outgoing property is declared with servicesChanged as its NOTIFY signal, so that signal
    // is emitted here too.
    Q_EMIT servicesChanged();
}

void TransferProgressModel::attach()
{
    // The old connection is dropped first so that the engine signal for the previous direction no
    // longer calls follow; disconnecting an empty connection does nothing.
    disconnect(m_watch);
    if (m_services) {
        TransferEngine &engine = m_services->services().transfers();
        m_watch = m_outgoing ? connect(&engine, &TransferEngine::outgoingChanged, this, &TransferProgressModel::follow)
                             : connect(&engine, &TransferEngine::incomingChanged, this, &TransferProgressModel::follow);
    }
    // follow runs even without services, and in that case it empties the list.
    follow();
}

void TransferProgressModel::follow()
{
    ProgressState next;
    QString sessionId;
    // Cleared on every pass, so a transfer that has disappeared leaves no stale sender, outcome or
    // cancelling side behind.
    m_senderAlias.clear();
    m_outcome.reset();
    m_cancelledBy.reset();
    if (m_services) {
        const TransferEngine &engine = m_services->services().transfers();
        // The cast gives both branches of the conditional one common pointer type.
        const Transfer *shown =
            m_outgoing ? static_cast<const Transfer *>(engine.outgoing().get()) : engine.incoming().get();
        if (shown) {
            next = shown->progress().state();
            m_outcome = shown->outcome();
            m_cancelledBy = shown->cancelledBy();
        }
        // Only incoming transfers set a session id, so while outgoing, m_sessionId stays empty and
        // canCancel stays false.
        if (!m_outgoing && engine.incoming()) {
            sessionId = engine.incoming()->sessionId();
            m_senderAlias = engine.incoming()->senderAlias();
        }
    }
    // A different session, or the incoming transfer going away (empty id), clears the message
    // cache so that entries from the old transfer are not reused.
    const bool newSession = sessionId != m_sessionId;
    if (newSession) {
        m_sessionId = sessionId;
        m_messages.clear();
    }
    // The rows that differ from the last record, in runs. Parts of the list the two records still
    // share are not read, so a step of a transfer of thousands of files costs about √n here.
    QList<QPair<qsizetype, qsizetype>> runs;
    // Changed runs are compared only when the row counts match, and any changed row whose id
    // differs turns the update into a reset. Example: 1000 rows where only row 7's progress moved
    // gives runs {(7,7)} with the same id, and the view gets dataChanged for row 7 alone.
    bool sameRows = next.files.size() == m_state.files.size();
    if (sameRows)
        next.files.forEachChangedRun(m_state.files, [&runs](qsizetype first, qsizetype last) {
            runs.append({first, last});
        });
    for (const auto &[first, last] : std::as_const(runs)) {
        for (qsizetype i = first; sameRows && i <= last; ++i)
            sameRows = next.files[i].id == m_state.files[i].id;
    }
    // Each saved file is looked at once: a message is read back, any other file gets no text.
    const auto lookAt = [this](const FileProgressEntry &e) {
        // Only completed received files with a saved path are looked at, once per id. A file that
        // is not a message stores an empty string, so it is never read again.
        if (!m_outgoing && e.completed && e.savedPath && !m_messages.contains(e.id))
            m_messages.insert(e.id,
                              isTextMessageFile(e.name, e.fileType, true) ? readMessage(*e.savedPath) : QString());
    };
    // After a reset or in a new session every row may be new, so all rows are scanned; otherwise
    // only the changed runs can hold files that have just completed.
    if (!sameRows || newSession) {
        for (const FileProgressEntry &e : next.files)
            lookAt(e);
    } else {
        for (const auto &[first, last] : std::as_const(runs)) {
            for (qsizetype i = first; i <= last; ++i)
                lookAt(next.files[i]);
        }
    }
    if (!sameRows) {
        // The count is taken before m_state is replaced, so countChanged fires only when the
        // number of rows actually differs.
        const int before = count();
        beginResetModel();
        m_state = next;
        endResetModel();
        if (before != count())
            Q_EMIT countChanged();
        Q_EMIT figuresChanged();
        return;
    }
    // Same rows: tell the view about the changed ones only.
    m_state = next;
    for (const auto &[first, last] : std::as_const(runs))
        Q_EMIT dataChanged(index(int(first)), index(int(last)));
    Q_EMIT figuresChanged();
}

int TransferProgressModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant TransferProgressModel::data(const QModelIndex &index, int role) const
{
    // A row index past the end gives an empty QVariant.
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
    case MessageRole:
        return m_messages.value(entry.id).left(kShownMessageChars);
    default:
        return {};
    }
}

QHash<int, QByteArray> TransferProgressModel::roleNames() const
{
    return {{NameRole, "name"},           {FileTypeRole, "fileType"},   {SizeRole, "size"},
            {ProgressRole, "progress"},   {CompletedRole, "completed"}, {FailedRole, "failed"},
            {SavedPathRole, "savedPath"}, {MessageRole, "message"}};
}

QString TransferProgressModel::title() const
{
    // Outgoing transfers and empty transfers have no title.
    if (m_outgoing || m_state.files.isEmpty())
        return {};
    return m_senderAlias.isEmpty() ? QStringLiteral("From an unnamed device") : QStringLiteral("From ") + m_senderAlias;
}

QString TransferProgressModel::statusText() const
{
    if (m_outgoing || m_state.files.isEmpty())
        return {};
    qsizetype saved = 0;
    qint64 savedBytes = 0;
    for (const FileProgressEntry &e : m_state.files) {
        if (e.completed) {
            ++saved;
            savedBytes = addSizes(savedBytes, e.size);
        }
    }
    const QString files = filesSaved(saved, m_state.files.size()) + QStringLiteral(" · ") + formatFileSize(savedBytes);
    // An unset cancelling side also reads as the sender having cancelled.
    if (m_outcome == TransferOutcome::cancelled) {
        const QString who = m_cancelledBy == Transfer::CancelledBy::thisDevice
                                ? QStringLiteral("You cancelled the transfer. ")
                                : QStringLiteral("The sender cancelled the transfer. ");
        return who + files;
    }
    if (m_outcome == TransferOutcome::failed)
        return QStringLiteral("The transfer failed. ") + files;
    return files;
}

bool TransferProgressModel::canCancel() const
{
    // Cancelling needs an incoming transfer that is running, has no outcome yet and has a session
    // id.
    return !m_outgoing && m_state.active && !m_outcome && !m_sessionId.isEmpty();
}

void TransferProgressModel::cancel()
{
    if (!canCancel() || !m_services)
        return;
    try {
        m_services->services().server().routes().cancelIncoming(m_sessionId);
    } catch (const std::exception &) {
        // The history entry could not be stored; the transfer has ended all the same.
    }
}

QString TransferProgressModel::openFolder() const
{
    if (!m_services)
        return {};
    // The folder all saved files share (one category), else the receive folder above them.
    QString folder;
    for (const FileProgressEntry &e : m_state.files) {
        if (!e.savedPath)
            continue;
        // Files spread over two parent folders, say one saved under pictures and one under
        // documents, fall back to the receive directory.
        const QString parent = QFileInfo(*e.savedPath).absolutePath();
        if (folder.isEmpty())
            folder = parent;
        else if (folder != parent)
            folder = m_services->services().fileSaver().getReceiveDirectory();
    }
    // With no saved files, or with a chosen folder that no longer exists, the receive directory is
    // opened.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = m_services->services().fileSaver().getReceiveDirectory();
    const OpenFileResult result = openReceivedFolder(folder);
    // Success answers an empty string; a failure answers the result's message, or a default
    // sentence when there is none.
    return result.success ? QString() : result.message.value_or(QStringLiteral("Could not open the folder"));
}

void TransferProgressModel::copyMessage(int row) const
{
    if (row < 0 || row >= count())
        return;
    // The whole stored text is copied, not the part capped for display, and an empty text leaves
    // the clipboard as it was.
    const QString text = m_messages.value(m_state.files[row].id);
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

QString TransferProgressModel::rateLine() const
{
    // While nothing runs, the rate line is empty.
    if (!m_state.active)
        return {};
    return transferRateLine(m_state.bytesPerSecond, m_state.secondsLeft);
}

} // namespace tembrix
