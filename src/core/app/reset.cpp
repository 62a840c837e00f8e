#include "app/reset.h"

#include "app/app_services.h"
#include "discovery/discovery.h"
#include "discovery/nearby_devices_service.h"
#include "store/device_preferences_service.h"
#include "store/history_service.h"
#include "store/persistence_service.h"
#include "store/security_service.h"
#include "store/settings_service.h"
#include "transfer/group_send_service.h"
#include "transfer/send_service.h"
#include "transfer/server_service.h"
#include "transfer/transfer_engine.h"
#include "web/web_share_service.h"

namespace tembrix {

QCoro::Task<void> resetApp(AppServices &services)
{
    // Not in the original order of things, but a peer must not be left waiting on a send
    // whose state is about to vanish.
    auto &send = services.send();
    if (send.isSending())
        co_await send.cancelActiveTransfer();
    co_await services.groupSend().dismiss();
    // The link was made with the identity and settings that go now.
    co_await services.webShare().stop();

    auto &persistence = services.persistence();
    const PersistenceService::Defaults defaults = persistence.resetToDefaults();
    services.security().setState(defaults.security);
    services.settings().replace(defaults.settings);
    services.history().clearHistory();
    services.nearbyDevices().dispatch(ClearDevicesAction{});
    persistence.clearDevicePreferences();
    services.devicePreferences().reset();
    services.transfers().clearIncoming();
    services.transfers().clearOutgoing();
    send.clearSession();
    auto &server = services.server();
    server.clearActiveSession();
    co_await server.stopServer();
    co_await server.startServer();
    co_await services.discovery().run();
}

} // namespace tembrix
