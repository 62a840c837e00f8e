/*
 * Turns the group send service's members into list rows for the progress page, and drives the
 * send's start, cancel and dismissal. setServices connects three signals: a membership change
 * resets the whole model through rebuild, a single member's change only records its index through
 * mark, and the group's end calls refresh directly. refresh recomputes only the marked rows with
 * rowOf and emits dataChanged with just the roles that differ. prepare must run before start: it
 * captures the devices and files that start hands, once, to the send coroutine.
 */
#include "adapters/group_send_progress.h"

#include "adapters/app_controller.h"
#include "app/app_services.h"
#include "discovery/nearby_devices_service.h"
#include "model/device_type.h"
#include "selection/file_selection_service.h"
#include "transfer/group_send_service.h"
#include "transfer/send_service.h"
#include "transfer/transfer_engine.h"
#include "util/user_messages.h"

namespace tembrix {

namespace {

// The sentence a receiver's "no" ends a send with: such a row reads "Declined", which is the
// user's answer rather than a fault.
const QString &declinedSentence()
{
    // Built on first use and then kept; rowOf compares a failure's sentence with it to tell a
    // decline from other failures.
    static const QString sentence =
        friendlyErrorMessage(std::optional<QString>(QStringLiteral("declined")), UserMessageContext::send);
    return sentence;
}

} // namespace

GroupSendProgress::GroupSendProgress(QObject *parent)
    : QAbstractListModel(parent)
{
    // Single-shot, and mark starts it only when idle, so a burst of member changes within 100 ms
    // gives one refresh.
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &GroupSendProgress::refresh);
}

GroupSendProgress::~GroupSendProgress() = default;

void GroupSendProgress::setServices(ServicesHandle *handle)
{
    if (!handle || m_handle)
        return;
    m_handle = handle;
    m_container = &handle->services();
    GroupSendService &group = m_container->groupSend();
    connect(&group, &GroupSendService::membersChanged, this, &GroupSendProgress::rebuild);
    connect(&group, &GroupSendService::memberChanged, this, &GroupSendProgress::mark);
    // The end is shown at once, not at the next refresh.
    connect(&group, &GroupSendService::finished, this, &GroupSendProgress::refresh);
    Q_EMIT servicesChanged();
    // Fills the rows from any members the service already holds, so a page opened on a running
    // group shows it at once.
    rebuild();
}

GroupSendProgress::Row GroupSendProgress::rowOf(GroupSendMember &member)
{
    Row row;
    row.alias = member.device().alias;
    row.deviceType = deviceTypeName(member.device().deviceType);
    const auto &session = member.state().session;
    const auto &transfer = member.transfers().outgoing();
    // A live transfer's overall progress takes precedence over the session's stored value; with
    // neither, the row starts at 0.
    row.progress = transfer ? transfer->progress().state().overall : (session ? session->progress : 0.0);
    // With no session yet the member counts as preparing and reads "Waiting for decision".
    const SendSessionStatus status = session ? session->status : SendSessionStatus::preparing;
    switch (status) {
    case SendSessionStatus::preparing:
        row.status = QStringLiteral("waiting");
        row.statusText = QStringLiteral("Waiting for decision");
        row.running = true;
        break;
    case SendSessionStatus::uploading:
        row.status = session->finishing ? QStringLiteral("finishing") : QStringLiteral("uploading");
        row.statusText = session->finishing ? QStringLiteral("Finishing") : QStringLiteral("Sending");
        row.running = true;
        break;
    case SendSessionStatus::completed:
        row.status = QStringLiteral("completed");
        row.statusText = QStringLiteral("Done");
        row.progress = 1.0;
        break;
    case SendSessionStatus::cancelled:
        row.status = QStringLiteral("cancelled");
        row.statusText = QStringLiteral("Cancelled");
        break;
    case SendSessionStatus::failed: {
        // The send stores the friendly sentence already.
        const QString sentence = session->error.value_or(QStringLiteral("Transfer failed. Please try again."));
        // Exact match against the decline sentence: a decline shows no error text, while any other
        // failure carries its sentence in errorText.
        if (sentence == declinedSentence()) {
            row.status = QStringLiteral("declined");
            row.statusText = QStringLiteral("Declined");
        } else {
            row.status = QStringLiteral("failed");
            row.statusText = QStringLiteral("Failed");
            row.errorText = sentence;
        }
        break;
    }
    }
    return row;
}

void GroupSendProgress::rebuild()
{
    // A pending refresh and its marks refer to the old rows, so both are dropped before the reset.
    m_refresh.stop();
    m_marked.clear();
    beginResetModel();
    m_rows.clear();
    if (m_container)
        for (const auto &member : m_container->groupSend().members())
            m_rows.push_back(rowOf(*member));
    endResetModel();
    Q_EMIT countChanged();
    updateSummary();
}

void GroupSendProgress::mark(qsizetype index)
{
    m_marked.insert(index);
    if (!m_refresh.isActive())
        m_refresh.start();
}

void GroupSendProgress::refresh()
{
    m_refresh.stop();
    if (!m_container)
        return;
    const auto &members = m_container->groupSend().members();
    // The marks are taken out before the loop, so a mark made during it waits for the next refresh
    // instead of being lost.
    const QSet<qsizetype> marked = std::exchange(m_marked, {});
    for (qsizetype i : marked) {
        // An index can be stale after the members changed, so it is skipped rather than read past
        // either list.
        if (i < 0 || i >= qsizetype(m_rows.size()) || i >= qsizetype(members.size()))
            continue;
        Row next = rowOf(*members[size_t(i)]);
        Row &shown = m_rows[size_t(i)];
        QList<int> roles;
        if (next.status != shown.status)
            roles << StatusRole;
        if (next.statusText != shown.statusText)
            roles << StatusTextRole;
        // Exact comparison: any progress step, however small, is sent on.
        if (next.progress != shown.progress)
            roles << ProgressRole;
        if (next.errorText != shown.errorText)
            roles << ErrorTextRole;
        if (next.running != shown.running)
            roles << RunningRole;
        if (roles.isEmpty())
            continue;
        shown = std::move(next);
        // Example: a row moving from 0.4 to 0.5 while still uploading emits dataChanged for that
        // row with ProgressRole alone.
        Q_EMIT dataChanged(index(int(i)), index(int(i)), roles);
    }
    updateSummary();
}

void GroupSendProgress::updateSummary()
{
    bool running = false;
    for (const Row &row : m_rows)
        running = running || row.running;
    // finished comes from the service rather than the rows, so it is false before services are
    // set.
    const bool finished = m_container && m_container->groupSend().isOver();
    // summaryChanged fires only when running or finished flips, not on every refresh.
    if (running == m_running && finished == m_finished)
        return;
    m_running = running;
    m_finished = finished;
    Q_EMIT summaryChanged();
}

int GroupSendProgress::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant GroupSendProgress::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(m_rows.size()))
        return {};
    const Row &row = m_rows[size_t(index.row())];
    switch (role) {
    case AliasRole:
        return row.alias;
    case DeviceTypeRole:
        return row.deviceType;
    case StatusRole:
        return row.status;
    case StatusTextRole:
        return row.statusText;
    case ProgressRole:
        return row.progress;
    case ErrorTextRole:
        return row.errorText;
    case RunningRole:
        return row.running;
    default:
        return {};
    }
}

QHash<int, QByteArray> GroupSendProgress::roleNames() const
{
    return {{AliasRole, "alias"},           {DeviceTypeRole, "deviceType"}, {StatusRole, "status"},
            {StatusTextRole, "statusText"}, {ProgressRole, "progress"},     {ErrorTextRole, "errorText"},
            {RunningRole, "running"}};
}

QString GroupSendProgress::title() const
{
    return m_rows.size() == 1 ? QStringLiteral("Sending to 1 device")
                              : QStringLiteral("Sending to %1 devices").arg(m_rows.size());
}

QString GroupSendProgress::summary() const
{
    if (!m_finished)
        return {};
    qsizetype done = 0;
    // Only completed rows count as done; declined, failed and cancelled rows count only toward the
    // total. Example: 2 completed of 3 rows reads "Sent to 2 of 3 devices".
    for (const Row &row : m_rows)
        done += row.status == QLatin1String("completed") ? 1 : 0;
    return QStringLiteral("Sent to %1 of %2 devices").arg(done).arg(m_rows.size());
}

bool GroupSendProgress::prepare(const QStringList &fingerprints)
{
    if (!m_container)
        return false;
    if (m_container->groupSend().isSending()) {
        Q_EMIT notice(QStringLiteral("A send to several devices is still running"));
        // Answering true reopens the page on the running group and leaves the stored devices and
        // files untouched.
        return true;
    }
    if (m_container->send().isSending()) {
        Q_EMIT notice(QStringLiteral("Wait until the current send ends, or cancel it"));
        return false;
    }
    const QList<CrossFile> files = m_container->selectedFiles().state();
    if (files.isEmpty()) {
        Q_EMIT notice(QStringLiteral("Select files or a message first"));
        return false;
    }
    // The list may have changed between the ticks and the press.
    QList<Device> devices;
    const std::vector<Device> listed = m_container->nearbyDevices().deviceList();
    // Devices keep the order of the fingerprints; a fingerprint no longer listed is dropped, and
    // prepare refuses only when none remain.
    for (const QString &fingerprint : fingerprints) {
        for (const Device &d : listed) {
            if (d.fingerprint == fingerprint) {
                devices.append(d);
                break;
            }
        }
    }
    if (devices.isEmpty()) {
        Q_EMIT notice(QStringLiteral("These devices are no longer available. Refresh the list and try again."));
        return false;
    }
    m_devices = devices;
    m_files = files;
    // Cleared so that the next start() begins this new send.
    m_started = false;
    return true;
}

void GroupSendProgress::start()
{
    if (m_started || m_devices.isEmpty() || !m_container)
        return;
    m_started = true;
    // std::exchange empties m_devices and m_files, so a second start without a new prepare finds
    // nothing and returns.
    runGuarded(this, send(std::exchange(m_devices, {}), std::exchange(m_files, {})));
}

QCoro::Task<> GroupSendProgress::send(QList<Device> devices, QList<CrossFile> files)
{
    // The object can be destroyed while the send runs; the guard is checked after the await,
    // before members are touched.
    const QPointer<GroupSendProgress> self(this);
    GroupSendService &group = m_container->groupSend();
    co_await group.sendToDevices(std::move(devices), std::move(files));
    if (!self)
        co_return;
    // The selection goes once every device has it; otherwise it stays for another try.
    bool allCompleted = !group.members().empty();
    for (const auto &member : group.members()) {
        const auto &session = member->state().session;
        allCompleted = allCompleted && session && session->status == SendSessionStatus::completed;
    }
    if (allCompleted)
        m_container->selectedFiles().clear();
}

void GroupSendProgress::cancel(int row)
{
    if (m_container)
        runGuarded(this, m_container->groupSend().cancelMember(row));
}

void GroupSendProgress::cancelAll()
{
    if (m_container)
        runGuarded(this, m_container->groupSend().cancelAll());
}

void GroupSendProgress::close()
{
    // Without services there is nothing to dismiss, so the page is asked to close at once.
    if (!m_container) {
        Q_EMIT closeRequested();
        return;
    }
    runGuarded(this, dismiss());
}

QCoro::Task<> GroupSendProgress::dismiss()
{
    const QPointer<GroupSendProgress> self(this);
    co_await m_container->groupSend().dismiss();
    // closeRequested goes out only if this object outlived the dismissal.
    if (self)
        Q_EMIT closeRequested();
}

} // namespace tembrix
