#pragma once

#include "model/cross_file.h"
#include "model/device.h"
#include "model/state/send_state.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace tembrix {

class HistoryService;
class LocalDeviceInfoService;
class SecurityService;
class SendService;
class SettingsService;
class TransferEngine;

// Who a device is for a send to several: its fingerprint, or its address and port where none
// was learnt. The same device given twice (by two names or addresses) is sent to once.
QString deviceIdentity(const Device &device);

// One device of a send to several: its own send (proposal, the receiver's prompt, uploads,
// history entry) and its own engine, whose outgoing transfer owns this device's progress, cancel
// and outcome.
class GroupSendMember : public QObject
{
    Q_OBJECT
public:
    GroupSendMember(Device device, SettingsService &settings, SecurityService &security, HistoryService &history,
                    LocalDeviceInfoService &local);
    ~GroupSendMember() override;

    const Device &device() const { return m_device; }
    SendService &send() { return *m_send; }
    const SendState &state() const;
    // This member's transfers: outgoing() is its transfer while the group is on show.
    TransferEngine &transfers() { return *m_transfers; }
    // Over: completed, failed (declined included) or cancelled.
    bool isOver() const;
    // What made this member's send fail, for the detail its sentence leaves out; none while it
    // runs and after it completed or was cancelled.
    std::exception_ptr error() const { return m_error; }

Q_SIGNALS:
    // The send's state or its progress moved.
    void changed();

private:
    friend class GroupSendService;

    Device m_device;
    std::unique_ptr<TransferEngine> m_transfers;
    std::unique_ptr<SendService> m_send;
    std::exception_ptr m_error;
};

// Sends one selection to several devices at once: one proposal per device, all in parallel,
// each with its own prompt at its receiver, progress, outcome, history entry and cancel. One
// device declining, failing or being cancelled never stops the others.
class GroupSendService : public QObject
{
    Q_OBJECT
public:
    GroupSendService(SettingsService &settings, SecurityService &security, HistoryService &history,
                     LocalDeviceInfoService &local);
    ~GroupSendService() override;

    // The devices of the group on show, in the order they were given; empty when none is.
    const std::vector<std::unique_ptr<GroupSendMember>> &members() const { return m_members; }
    // Whether a sendToDevices call is still under way.
    bool isSending() const { return m_sending; }
    // Every member is over (false while there is no group).
    bool isOver() const;
    // Runs on each new member before its proposal leaves: the command line's decision time-out,
    // tests' short time-outs and recorded retry pauses.
    void setMemberSetup(std::function<void(GroupSendMember &)> setup) { m_memberSetup = std::move(setup); }

    // Sends `files` to each device (a device given twice counts once) and completes when every
    // member's send is over, whatever its outcome: read each member's state for it. Replaces
    // the group on show. Empty devices or files do nothing; a call while a group runs fails
    // with SendInProgressError and changes nothing.
    QCoro::Task<void> sendToDevices(QList<Device> devices, QList<CrossFile> files);
    // Cancels one member's send (at its receiver too); the others go on. Out of range: nothing.
    QCoro::Task<void> cancelMember(qsizetype index);
    // Cancels every member still running, all at once: a receiver that does not answer its
    // cancel holds up only its own member.
    QCoro::Task<void> cancelAll();
    // Takes the group off show: members still running are cancelled first.
    QCoro::Task<void> dismiss();

Q_SIGNALS:
    // A group began or was taken off show.
    void membersChanged();
    // One member's state or progress moved.
    void memberChanged(qsizetype index);
    // The last running member ended.
    void finished();

private:
    SettingsService &m_settings;
    SecurityService &m_security;
    HistoryService &m_history;
    LocalDeviceInfoService &m_local;
    std::function<void(GroupSendMember &)> m_memberSetup;
    std::vector<std::unique_ptr<GroupSendMember>> m_members;
    bool m_sending = false;
};

} // namespace tembrix
