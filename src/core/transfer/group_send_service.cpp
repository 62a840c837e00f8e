#include "transfer/group_send_service.h"

#include "base/async_event.h"
#include "transfer/send_service.h"
#include "transfer/transfer_engine.h"

#include <QPointer>
#include <QSet>

namespace tembrix {

namespace {

bool isRunning(const SendState &state)
{
    return state.session && (state.session->status == SendSessionStatus::preparing ||
                             state.session->status == SendSessionStatus::uploading);
}

} // namespace

QString deviceIdentity(const Device &device)
{
    return device.fingerprint.isEmpty() ? device.ip + QLatin1Char(':') + QString::number(device.port)
                                        : device.fingerprint;
}

GroupSendMember::GroupSendMember(Device device, SettingsService &settings, SecurityService &security,
                                 HistoryService &history, LocalDeviceInfoService &local)
    : m_device(std::move(device))
    , m_transfers(std::make_unique<TransferEngine>())
    , m_send(std::make_unique<SendService>(settings, security, history, *m_transfers, local))
{
    connect(m_send.get(), &SendService::stateChanged, this, &GroupSendMember::changed);
    connect(m_transfers.get(), &TransferEngine::outgoingChanged, this, &GroupSendMember::changed);
}

GroupSendMember::~GroupSendMember()
{
    // The send goes before the engine it feeds.
    m_send.reset();
}

const SendState &GroupSendMember::state() const
{
    return m_send->state();
}

bool GroupSendMember::isOver() const
{
    return m_send->state().session && !isRunning(m_send->state()) && !m_send->isSending();
}

GroupSendService::GroupSendService(SettingsService &settings, SecurityService &security, HistoryService &history,
                                   LocalDeviceInfoService &local)
    : m_settings(settings)
    , m_security(security)
    , m_history(history)
    , m_local(local)
{}

GroupSendService::~GroupSendService() = default;

bool GroupSendService::isOver() const
{
    if (m_members.empty() || m_sending)
        return false;
    for (const auto &member : m_members)
        if (!member->isOver())
            return false;
    return true;
}

QCoro::Task<void> GroupSendService::sendToDevices(QList<Device> devices, QList<CrossFile> files)
{
    if (devices.isEmpty() || files.isEmpty())
        co_return;
    if (m_sending)
        throw SendInProgressError();
    m_sending = true;
    const QPointer<GroupSendService> self(this);

    std::vector<std::unique_ptr<GroupSendMember>> members;
    QSet<QString> seen;
    for (Device &device : devices) {
        if (seen.contains(deviceIdentity(device)))
            continue;
        seen.insert(deviceIdentity(device));
        members.push_back(std::make_unique<GroupSendMember>(std::move(device), m_settings, m_security, m_history,
                                                            m_local));
    }
    m_members = std::move(members);
    if (m_memberSetup) {
        for (const auto &member : m_members)
            m_memberSetup(*member);
    }
    for (qsizetype i = 0; i < qsizetype(m_members.size()); ++i)
        connect(m_members[size_t(i)].get(), &GroupSendMember::changed, this, [this, i] { Q_EMIT memberChanged(i); });
    Q_EMIT membersChanged();

    // Every member's send starts at once (tasks run eagerly up to their first wait); each one
    // keeps its own outcome, so a failure is read from its state and not thrown here.
    std::vector<QCoro::Task<void>> running;
    running.reserve(m_members.size());
    for (const auto &member : m_members) {
        running.push_back([](GroupSendMember *m, QList<CrossFile> list) -> QCoro::Task<void> {
            m->m_error = nullptr;
            try {
                co_await m->send().sendToDevice(m->device(), std::move(list));
            } catch (...) {
                // The member's state and history already say how it failed; the error is kept
                // for its detail.
                m->m_error = std::current_exception();
            }
        }(member.get(), files));
    }
    for (QCoro::Task<void> &task : running)
        co_await task;
    if (!self)
        co_return;
    m_sending = false;
    Q_EMIT finished();
}

QCoro::Task<void> GroupSendService::cancelMember(qsizetype index)
{
    if (index < 0 || index >= qsizetype(m_members.size()))
        co_return;
    GroupSendMember &member = *m_members[size_t(index)];
    if (isRunning(member.state()) || member.send().isSending())
        co_await member.send().cancelActiveTransfer();
}

QCoro::Task<void> GroupSendService::cancelAll()
{
    // Each cancel raises its member's flag before its first wait, so starting them one after
    // the other cancels them all at once; the members are those of this group even if another
    // one replaces it meanwhile.
    std::vector<QCoro::Task<void>> cancelling;
    for (const auto &member : m_members) {
        if (isRunning(member->state()) || member->send().isSending())
            cancelling.push_back(member->send().cancelActiveTransfer());
    }
    for (QCoro::Task<void> &task : cancelling)
        co_await task;
}

QCoro::Task<void> GroupSendService::dismiss()
{
    const QPointer<GroupSendService> self(this);
    co_await cancelAll();
    // The members' flows must end before the members go: wait for the group's last one.
    while (self && m_sending) {
        AsyncEvent ended;
        const QMetaObject::Connection c = connect(this, &GroupSendService::finished, this, [&ended] { ended.set(); });
        co_await ended.wait();
        disconnect(c);
    }
    if (!self)
        co_return;
    m_members.clear();
    Q_EMIT membersChanged();
}

} // namespace tembrix
