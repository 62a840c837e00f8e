#include "provider/network/device_connect.h"

#include "provider/device_preferences_service.h"
#include "provider/local_device_info_service.h"
#include "provider/network/nearby_devices_service.h"
#include "provider/security_service.h"
#include "provider/service_container.h"
#include "provider/settings_service.h"

namespace tembrix {
namespace {

// This device's identity; an empty one, with which every HTTPS attempt fails, when the container
// cannot give one.
StoredSecurityContext identityOf(ServiceContainer &container)
{
    try {
        return container.get<SecurityService>().state();
    } catch (const std::exception &) {
        return {};
    }
}

} // namespace

QCoro::Task<std::optional<Device>> fetchDeviceAt(QString host, int port, ServiceContainer &container,
                                                 PeerTimeouts timeouts)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool https = attempt == 1;
        std::optional<Device> device = co_await fetchInfo(host, port, https, identityOf(container), timeouts);
        if (device)
            co_return device;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<Device>> connectToDevice(Device device, ServiceContainer &container, PeerTimeouts timeouts)
{
    QString own;
    RegisterDto payload;
    try {
        own = container.get<SettingsService>().state().fingerprint;
        payload = buildLocalRegisterDto(container);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    if (device.fingerprint == own)
        co_return std::nullopt;
    if (!co_await registerWith(device, std::move(payload), identityOf(container), timeouts))
        co_return std::nullopt;
    // The peer's answer is not used: the device keeps the name and kind it was reached under.
    // Over HTTPS its certificate was pinned to the fingerprint.
    const DeviceClaim claim = device.https ? DeviceClaim::certified : DeviceClaim::userChosen;
    container.get<NearbyDevicesService>().dispatch(RegisterDeviceAction{device, own, currentTimeMillis, claim});
    co_return device;
}

QCoro::Task<void> reconnectManualDevices(ServiceContainer &container, PeerTimeouts timeouts)
{
    // A copy: a record saved meanwhile must not move the list under this loop.
    const std::vector<ManualDeviceRecord> records =
        container.get<DevicePreferencesService>().state().manualDevices.values();
    for (const ManualDeviceRecord &record : records) {
        Device device;
        device.ip = record.ip;
        device.port = record.port;
        device.fingerprint = record.fingerprint;
        device.alias = record.alias;
        device.version = QStringLiteral("2.1");
        device.https = record.https;
        device.deviceModel = std::nullopt;
        device.deviceType = DeviceType::desktop;
        device.download = false;
        device.lastSeen = currentTimeMillis();
        co_await connectToDevice(std::move(device), container, timeouts);
    }
}

} // namespace tembrix
