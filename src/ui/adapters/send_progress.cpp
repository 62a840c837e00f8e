#include "adapters/send_progress.h"

#include "adapters/app_controller.h"
#include "provider/file_selection_service.h"
#include "provider/network/nearby_devices_service.h"
#include "provider/network/send_service.h"
#include "provider/service_container.h"

namespace tembrix {

SendProgress::SendProgress(ServiceContainer &container)
    : m_container(container)
{
    connect(&container.get<SendService>(), &SendService::stateChanged, this, &SendProgress::stateChanged);
}

SendProgress *SendProgress::create(QQmlEngine *, QJSEngine *)
{
    return new SendProgress(AppController::instance().container());
}

QString SendProgress::status() const
{
    const auto &session = m_container.get<SendService>().state().session;
    return session ? sendSessionStatusName(session->status) : QStringLiteral("none");
}

bool SendProgress::running() const
{
    const auto &session = m_container.get<SendService>().state().session;
    return session &&
           (session->status == SendSessionStatus::preparing || session->status == SendSessionStatus::uploading);
}

bool SendProgress::finishing() const
{
    const auto &session = m_container.get<SendService>().state().session;
    return session && session->status == SendSessionStatus::uploading && session->finishing;
}

bool SendProgress::finished() const
{
    const auto &session = m_container.get<SendService>().state().session;
    return session && !running();
}

QString SendProgress::errorText() const
{
    const auto &session = m_container.get<SendService>().state().session;
    if (!session || session->status != SendSessionStatus::failed)
        return {};
    // The send stores the friendly sentence already.
    return session->error.value_or(QStringLiteral("Transfer failed. Please try again."));
}

QString SendProgress::closeLabel() const
{
    return status() == QLatin1String("completed") ? QStringLiteral("Done") : QStringLiteral("Close");
}

bool SendProgress::prepare(const QString &fingerprint)
{
    const QList<CrossFile> files = m_container.get<SelectedFilesService>().state();
    if (files.isEmpty()) {
        Q_EMIT notice(QStringLiteral("Select files or a message first"));
        return false;
    }
    // The list may have changed between drawing the tile and the click.
    std::optional<Device> device;
    for (const Device &d : m_container.get<NearbyDevicesService>().deviceList()) {
        if (d.fingerprint == fingerprint)
            device = d;
    }
    if (!device) {
        Q_EMIT notice(QStringLiteral("This device is no longer available. Refresh the list and try again."));
        return false;
    }
    m_device = device;
    m_files = files;
    m_started = false;
    Q_EMIT pageChanged();
    return true;
}

void SendProgress::start()
{
    if (m_started || !m_device)
        return;
    m_started = true;
    runGuarded(this, send(*m_device, m_files));
}

QCoro::Task<> SendProgress::send(Device device, QList<CrossFile> files)
{
    QPointer<SendProgress> self(this);
    try {
        co_await m_container.get<SendService>().sendToDevice(std::move(device), std::move(files));
    } catch (...) {
        // A failed send is in the send state already; the selection stays for another try.
        co_return;
    }
    if (self)
        m_container.get<SelectedFilesService>().clear();
}

void SendProgress::cancel()
{
    runGuarded(this, m_container.get<SendService>().cancelActiveTransfer());
}

void SendProgress::close()
{
    if (!m_device) {
        Q_EMIT closeRequested();
        return;
    }
    runGuarded(this, dismiss(*m_device));
}

QCoro::Task<> SendProgress::dismiss(Device device)
{
    QPointer<SendProgress> self(this);
    co_await m_container.get<SendService>().dismissTransfer(std::move(device));
    if (self)
        Q_EMIT closeRequested();
}

} // namespace tembrix
