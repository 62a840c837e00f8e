#include "adapters/server_status.h"

#include "adapters/app_controller.h"
#include "app/app_services.h"
#include "transfer/server_service.h"

namespace tembrix {

ServerStatus::ServerStatus(QObject *parent)
    : QObject(parent)
{}

void ServerStatus::setServices(ServicesHandle *handle)
{
    if (!handle || m_handle)
        return;
    m_handle = handle;
    m_services = &handle->services();
    connect(&m_services->server(), &ServerService::stateChanged, this, &ServerStatus::stateChanged);
    Q_EMIT servicesChanged();
    Q_EMIT stateChanged();
}

// Until its services come, the banner shows a server that runs: it takes no room.
bool ServerStatus::running() const
{
    return !m_services || m_services->server().state().running;
}

bool ServerStatus::starting() const
{
    return m_services && m_services->server().state().starting;
}

bool ServerStatus::portBlocked() const
{
    return m_services && m_services->server().state().portBlocked;
}

QString ServerStatus::errorText() const
{
    const auto error = m_services ? m_services->server().state().error : std::nullopt;
    return error.value_or(QStringLiteral("This device cannot accept files until the server starts."));
}

void ServerStatus::retry()
{
    if (!m_services || starting())
        return;
    runGuarded(this, m_services->server().startServer());
}

void ServerStatus::useNextPort()
{
    if (!m_services || starting())
        return;
    runGuarded(this, m_services->server().tryNextPort());
}

} // namespace tembrix
