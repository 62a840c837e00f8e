#pragma once

#include "discovery/multicast_service.h"

#include <QString>
#include <memory>

namespace tembrix {

class PersistenceService;
class SecurityService;
class SettingsService;
class DevicePreferencesService;
class HistoryService;
class FileSaver;
class LocalIpService;
class LocalDeviceInfoService;
class NearbyDevicesService;
class Discovery;
class TransferEngine;
class ServerService;
class SendService;
class GroupSendService;
class SelectedFilesService;
class FilePrepService;
class ShareIntentService;
class WebShareService;
struct StoredSecurityContext;

// Every service of a running Tembrix, built once, in the order they depend on each other, each
// handed what it uses through its constructor. The window, the command line and the tests take
// the services from here; no service looks another up. Destroyed in the reverse order.
class AppServices
{
public:
    struct Options
    {
        // Where received files go (their category folders under "Tembrix"); empty means the
        // user's Downloads folder.
        QString downloadsDirectory;
        MulticastService::Options multicast;
    };

    AppServices(std::unique_ptr<PersistenceService> persistence, const StoredSecurityContext &identity);
    AppServices(std::unique_ptr<PersistenceService> persistence, const StoredSecurityContext &identity,
                Options options);
    ~AppServices();
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;

    PersistenceService &persistence() { return *m_persistence; }
    SecurityService &security() { return *m_security; }
    SettingsService &settings() { return *m_settings; }
    DevicePreferencesService &devicePreferences() { return *m_devicePreferences; }
    HistoryService &history() { return *m_history; }
    FileSaver &fileSaver() { return *m_fileSaver; }
    LocalIpService &localIps() { return *m_localIps; }
    LocalDeviceInfoService &localDeviceInfo() { return *m_localDeviceInfo; }
    NearbyDevicesService &nearbyDevices() { return *m_nearbyDevices; }
    MulticastService &multicast() { return *m_multicast; }
    Discovery &discovery() { return *m_discovery; }
    TransferEngine &transfers() { return *m_transfers; }
    ServerService &server() { return *m_server; }
    SendService &send() { return *m_send; }
    GroupSendService &groupSend() { return *m_groupSend; }
    SelectedFilesService &selectedFiles() { return *m_selectedFiles; }
    FilePrepService &filePrep() { return *m_filePrep; }
    ShareIntentService &shareIntent() { return *m_shareIntent; }
    WebShareService &webShare() { return *m_webShare; }

private:
    std::unique_ptr<PersistenceService> m_persistence;
    std::unique_ptr<SecurityService> m_security;
    std::unique_ptr<SettingsService> m_settings;
    std::unique_ptr<DevicePreferencesService> m_devicePreferences;
    std::unique_ptr<HistoryService> m_history;
    std::unique_ptr<FileSaver> m_fileSaver;
    std::unique_ptr<LocalIpService> m_localIps;
    std::unique_ptr<LocalDeviceInfoService> m_localDeviceInfo;
    std::unique_ptr<NearbyDevicesService> m_nearbyDevices;
    std::unique_ptr<MulticastService> m_multicast;
    std::unique_ptr<Discovery> m_discovery;
    std::unique_ptr<TransferEngine> m_transfers;
    std::unique_ptr<ServerService> m_server;
    std::unique_ptr<SendService> m_send;
    std::unique_ptr<GroupSendService> m_groupSend;
    std::unique_ptr<SelectedFilesService> m_selectedFiles;
    std::unique_ptr<FilePrepService> m_filePrep;
    std::unique_ptr<ShareIntentService> m_shareIntent;
    std::unique_ptr<WebShareService> m_webShare;
};

} // namespace tembrix
