/*
 * Builds every service of the application and owns it. Each service is created in the
 * member-initializer list and handed references to services built before it. Members are
 * initialized in declaration order, so the header's member list must place each service after
 * everything it uses: m_webShare takes m_server, which in turn takes m_fileSaver and m_transfers.
 * One link, from nearby devices to device preferences, is made after everything is built.
 * Destruction relies on the reverse of that same order.
 */
#include "app/app_services.h"

#include "discovery/discovery.h"
#include "discovery/local_device_info_service.h"
#include "discovery/nearby_devices_service.h"
#include "selection/file_selection_service.h"
#include "selection/share_intent_service.h"
#include "store/device_preferences_service.h"
#include "store/history_service.h"
#include "store/persistence_service.h"
#include "store/security_service.h"
#include "store/settings_service.h"
#include "transfer/group_send_service.h"
#include "transfer/send_service.h"
#include "transfer/server_service.h"
#include "transfer/transfer_engine.h"
#include "util/file_saver.h"
#include "web/web_share_service.h"

namespace tembrix {

// Delegates with default Options: an empty downloads directory and default multicast options.
AppServices::AppServices(std::unique_ptr<PersistenceService> persistence, const StoredSecurityContext &identity)
    : AppServices(std::move(persistence), identity, Options{})
{}

// options is taken by value, so its multicast options can be moved into MulticastService while the
// downloads directory goes to FileSaver.
AppServices::AppServices(std::unique_ptr<PersistenceService> persistence, const StoredSecurityContext &identity,
                         Options options)
    : m_persistence(std::move(persistence))
    , m_security(std::make_unique<SecurityService>(identity))
    , m_settings(SettingsService::load(*m_persistence, *m_security))
    , m_devicePreferences(DevicePreferencesService::load(*m_persistence))
    , m_history(HistoryService::load(*m_persistence))
    , m_fileSaver(std::make_unique<FileSaver>(options.downloadsDirectory))
    , m_localIps(std::make_unique<LocalIpService>())
    , m_localDeviceInfo(std::make_unique<LocalDeviceInfoService>(*m_settings))
    , m_nearbyDevices(std::make_unique<NearbyDevicesService>())
    , m_multicast(std::make_unique<MulticastService>(*m_settings, *m_security, *m_localDeviceInfo, *m_nearbyDevices,
                                                     std::move(options.multicast)))
    , m_discovery(std::make_unique<Discovery>(*m_settings, *m_security, *m_devicePreferences, *m_localIps,
                                              *m_localDeviceInfo, *m_nearbyDevices, *m_multicast))
    , m_transfers(std::make_unique<TransferEngine>())
    , m_server(std::make_unique<ServerService>(*m_settings, *m_security, *m_devicePreferences, *m_history, *m_fileSaver,
                                               *m_nearbyDevices, *m_transfers, *m_localDeviceInfo))
    , m_send(std::make_unique<SendService>(*m_settings, *m_security, *m_history, *m_transfers, *m_localDeviceInfo))
    , m_groupSend(std::make_unique<GroupSendService>(*m_settings, *m_security, *m_history, *m_localDeviceInfo))
    , m_selectedFiles(std::make_unique<SelectedFilesService>())
    , m_filePrep(std::make_unique<FilePrepService>())
    , m_shareIntent(std::make_unique<ShareIntentService>(*m_selectedFiles))
    , m_webShare(std::make_unique<WebShareService>(*m_settings, *m_security, *m_server, *m_history, *m_fileSaver,
                                                   *m_transfers))
{
    // Made in the body, once both services exist, because NearbyDevicesService is built with no
    // arguments.
    m_nearbyDevices->followPreferences(*m_devicePreferences);
}

// Defined here, where every service type is complete, as the unique_ptr members of
// forward-declared types need.
AppServices::~AppServices()
{
    // Members go in reverse order of declaration: users before what they use.
}

} // namespace tembrix
