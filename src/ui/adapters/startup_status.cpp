/*
 * Picks the splash's line from the server and nearby-devices state, refreshing on their signals.
 * The server's portBusy signal records the port a start waits on, and onServerChanged marks that a
 * start has been seen and clears that port once starting ends. text() checks in order: a wait on a
 * busy port, the receiver starting or not yet tried, a discovery scan, and otherwise a generic
 * line.
 */
#include "adapters/startup_status.h"

#include "app/app_services.h"
#include "discovery/nearby_devices_service.h"
#include "transfer/server_service.h"

namespace tembrix {

StartupStatus::StartupStatus(QObject *parent)
    : QObject(parent)
{}

void StartupStatus::setServices(ServicesHandle *handle)
{
    if (!handle || m_handle)
        return;
    m_handle = handle;
    m_services = &handle->services();
    ServerService &server = m_services->server();
    connect(&server, &ServerService::stateChanged, this, &StartupStatus::onServerChanged);
    // Kept until the server leaves its starting state.
    connect(&server, &ServerService::portBusy, this, [this](int port) {
        m_busyPort = port;
        Q_EMIT textChanged();
    });
    connect(&m_services->nearbyDevices(), &NearbyDevicesService::stateChanged, this, &StartupStatus::textChanged);
    Q_EMIT servicesChanged();
    Q_EMIT textChanged();
}

void StartupStatus::onServerChanged()
{
    const ServerState &state = m_services->server().state();
    // Until a start has been seen, the line stays on "Starting the receiver…" rather than jumping
    // ahead.
    if (state.starting)
        m_serverTried = true;
    else
        m_busyPort = 0;
    Q_EMIT textChanged();
}

QString StartupStatus::text() const
{
    if (!m_services)
        return {};
    const ServerState &server = m_services->server().state();
    // Example: portBusy(8080) during a start gives "Port 8080 is in use…"; when starting ends,
    // onServerChanged sets the port back to 0.
    if (server.starting && m_busyPort != 0)
        return QStringLiteral("Port %1 is in use. Waiting for it to come free…").arg(m_busyPort);
    if (server.starting || !m_serverTried)
        return QStringLiteral("Starting the receiver…");
    // Reached only once a start has been seen and has ended.
    if (m_services->nearbyDevices().state().scanning)
        return QStringLiteral("Looking for nearby devices…");
    return QStringLiteral("Getting ready…");
}

} // namespace tembrix
