/*
 * Puts the running app back to defaults without a restart. It first ends any active send. It then
 * has the store reset itself and copies the returned defaults into the security and settings
 * services. After that it empties history, nearby devices, device preferences, progress and both
 * sessions, and finally restarts the server and discovery.
 */
#include "config/reset.h"

#include "provider/device_preferences_service.h"
#include "provider/history_service.h"
#include "provider/network/discovery.h"
#include "provider/network/nearby_devices_service.h"
#include "provider/network/send_service.h"
#include "provider/network/server_service.h"
#include "provider/persistence_service.h"
#include "provider/progress_service.h"
#include "provider/security_service.h"
#include "provider/service_container.h"
#include "provider/settings_service.h"

namespace tembrix {

QCoro::Task<void> resetApp(ServiceContainer &container)
{
    // Not in the original order of things, but a peer must not be left waiting on a send
    // whose state is about to vanish.
    auto &send = container.get<SendService>();
    if (send.isSending())
        co_await send.cancelActiveTransfer();

    auto &persistence = container.get<PersistenceService>();
    // The defaults come back from the store itself, so the in-memory security and settings states
    // match what was just written.
    const PersistenceService::Defaults defaults = persistence.resetToDefaults();
    container.get<SecurityService>().setState(defaults.security);
    container.get<SettingsService>().replace(defaults.settings);
    container.get<HistoryService>().clearHistory();
    container.get<NearbyDevicesService>().dispatch(ClearDevicesAction{});
    persistence.clearDevicePreferences();
    container.get<DevicePreferencesService>().reset();
    container.get<ProgressService>().clear();
    send.clearSession();
    auto &server = container.get<ServerService>();
    server.clearActiveSession();
    // The server is restarted only after the identity and settings have been replaced, so the new
    // one starts from the reset state.
    co_await server.stopServer();
    co_await server.startServer();
    co_await container.dispatch(StartDiscoveryAction{});
}

} // namespace tembrix
