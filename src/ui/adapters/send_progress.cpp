/*
 * Drives one send from the progress page. prepare() refuses while a group send runs, when nothing
 * is selected or when the tapped device is no longer nearby; otherwise it keeps that device and a
 * copy of the selection. start() then launches the send once, and close() dismisses it before
 * asking the screen to close. The state getters read the send service's current session on every
 * call, so the relayed stateChanged is all they need to refresh. A send that succeeds clears the
 * shared selection; one that throws leaves it for another try.
 */
#include "adapters/send_progress.h"

#include "adapters/app_controller.h"
#include "app/app_services.h"
#include "discovery/nearby_devices_service.h"
#include "selection/file_selection_service.h"
#include "transfer/group_send_service.h"
#include "transfer/send_service.h"

namespace tembrix {

SendProgress::SendProgress(QObject *parent)
    : QObject(parent)
{}

void SendProgress::setServices(ServicesHandle *handle)
{
    // A null handle or a second handle is ignored, so the connection below is made at most once.
    if (!handle || m_handle)
        return;
    m_handle = handle;
    m_container = &handle->services();
    connect(&m_container->send(), &SendService::stateChanged, this, &SendProgress::stateChanged);
    Q_EMIT servicesChanged();
    // Bindings read right away, so a page made while a send is already underway shows its session
    // at once.
    Q_EMIT stateChanged();
}

QString SendProgress::status() const
{
    if (!m_container)
        return QStringLiteral("none");
    const auto &session = m_container->send().state().session;
    // With no session the status is "none", the same as before services arrive.
    return session ? sendSessionStatusName(session->status) : QStringLiteral("none");
}

bool SendProgress::running() const
{
    if (!m_container)
        return false;
    const auto &session = m_container->send().state().session;
    // Only these two statuses count as running; a page with no session is neither running nor
    // finished.
    return session &&
           (session->status == SendSessionStatus::preparing || session->status == SendSessionStatus::uploading);
}

bool SendProgress::finishing() const
{
    if (!m_container)
        return false;
    const auto &session = m_container->send().state().session;
    return session && session->status == SendSessionStatus::uploading && session->finishing;
}

bool SendProgress::finished() const
{
    if (!m_container)
        return false;
    const auto &session = m_container->send().state().session;
    // Any session not preparing or uploading counts as finished, so failed and cancelled sessions
    // do too, not only completed ones.
    return session && !running();
}

QString SendProgress::errorText() const
{
    if (!m_container)
        return {};
    const auto &session = m_container->send().state().session;
    if (!session || session->status != SendSessionStatus::failed)
        return {};
    // The send stores the friendly sentence already.
    return session->error.value_or(QStringLiteral("Transfer failed. Please try again."));
}

QString SendProgress::closeLabel() const
{
    // "Done" only after a completed send; a failed or cancelled one, or none, offers "Close".
    return status() == QLatin1String("completed") ? QStringLiteral("Done") : QStringLiteral("Close");
}

bool SendProgress::prepare(const QString &fingerprint)
{
    if (!m_container)
        return false;
    // One send at a time: the group's uploads would share the link and the receivers with it.
    if (m_container->groupSend().isSending()) {
        Q_EMIT notice(QStringLiteral("Wait until the send to several devices ends, or cancel it"));
        return false;
    }
    // A copy taken now: selection edits made after this do not change what the page sends.
    const QList<CrossFile> files = m_container->selectedFiles().state();
    if (files.isEmpty()) {
        Q_EMIT notice(QStringLiteral("Select files or a message first"));
        return false;
    }
    // The list may have changed between drawing the tile and the click.
    std::optional<Device> device;
    // With several entries of one fingerprint, the last match wins.
    for (const Device &d : m_container->nearbyDevices().deviceList()) {
        if (d.fingerprint == fingerprint)
            device = d;
    }
    if (!device) {
        Q_EMIT notice(QStringLiteral("This device is no longer available. Refresh the list and try again."));
        return false;
    }
    m_device = device;
    m_files = files;
    // Cleared so the coming start() may run once for this new preparation.
    m_started = false;
    Q_EMIT pageChanged();
    return true;
}

void SendProgress::start()
{
    // Without a prepared device nothing starts, and a second start() for the same prepare() is
    // ignored.
    if (m_started || !m_device || !m_container)
        return;
    m_started = true;
    runGuarded(this, send(*m_device, m_files));
}

QCoro::Task<> SendProgress::send(Device device, QList<CrossFile> files)
{
    // Tells whether this object still exists once the send has ended.
    QPointer<SendProgress> self(this);
    try {
        co_await m_container->send().sendToDevice(std::move(device), std::move(files));
    } catch (...) {
        // A failed send is in the send state already; the selection stays for another try.
        co_return;
    }
    // Only after a send that did not throw, and only while this object exists.
    if (self)
        m_container->selectedFiles().clear();
}

void SendProgress::cancel()
{
    if (!m_container)
        return;
    // The send service decides which transfer is active; this only forwards the request.
    runGuarded(this, m_container->send().cancelActiveTransfer());
}

void SendProgress::close()
{
    // Nothing was prepared, so there is no transfer to dismiss: the page closes at once.
    if (!m_device || !m_container) {
        Q_EMIT closeRequested();
        return;
    }
    runGuarded(this, dismiss(*m_device));
}

QCoro::Task<> SendProgress::dismiss(Device device)
{
    QPointer<SendProgress> self(this);
    // The dismissal finishes before closeRequested, and no signal comes from a destroyed object.
    co_await m_container->send().dismissTransfer(std::move(device));
    if (self)
        Q_EMIT closeRequested();
}

} // namespace tembrix
