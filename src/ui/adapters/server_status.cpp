/*
 * Mirrors the server service's state for the receive banner. follow() runs on every state change
 * and remembers the block flag and error of the last start that ended without the server running.
 * While a new start runs, portBlocked() and errorText() fall back on those remembered values. A
 * running server wipes them. retry() and useNextPort() hand the work to the server service.
 */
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
    connect(&m_services->server(), &ServerService::stateChanged, this, &ServerStatus::follow);
    Q_EMIT servicesChanged();
    follow();
}

void ServerStatus::follow()
{
    const ServerState &state = m_services->server().state();
    if (state.running) {
        // Once the server runs, the remembered failure no longer applies.
        m_lastBlocked = false;
        m_lastError.reset();
    } else if (!state.starting) {
        m_lastBlocked = state.portBlocked;
        m_lastError = state.error;
    }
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
    if (!m_services)
        return false;
    const ServerState &state = m_services->server().state();
    // Example: a start fails on a blocked port, so m_lastBlocked becomes true; during the retry's
    // start state.portBlocked may be false, yet this still answers true.
    return state.portBlocked || (state.starting && m_lastBlocked);
}

QString ServerStatus::errorText() const
{
    if (!m_services)
        return QStringLiteral("This device cannot accept files until the server starts.");
    const ServerState &state = m_services->server().state();
    // During a start without an error of its own, the last failure's text is shown; otherwise the
    // current error, or the default sentence when there is none.
    const auto error = state.starting && !state.error ? m_lastError : state.error;
    return error.value_or(QStringLiteral("This device cannot accept files until the server starts."));
}

void ServerStatus::retry()
{
    // A start already underway counts as the retry.
    if (!m_services || starting())
        return;
    runGuarded(this, m_services->server().startServer());
}

void ServerStatus::useNextPort()
{
    if (!m_services)
        return;
    runGuarded(this, m_services->server().tryNextPort());
}

} // namespace tembrix
