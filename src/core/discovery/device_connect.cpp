#include "discovery/discovery.h"

#include "discovery/local_device_info_service.h"
#include "discovery/nearby_devices_service.h"
#include "store/device_preferences_service.h"
#include "store/security_service.h"
#include "store/settings_service.h"

namespace tembrix {

QCoro::Task<std::optional<Device>> Discovery::fetchDeviceAt(QString host, int port, PeerTimeouts timeouts)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool https = attempt == 1;
        std::optional<Device> device = co_await fetchInfo(host, port, https, m_security.state(), timeouts);
        if (device)
            co_return device;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<Device>> Discovery::connectToDevice(Device device, PeerTimeouts timeouts)
{
    const QString own = m_settings.state().fingerprint;
    RegisterDto payload = m_localDeviceInfo.registerDto();
    if (device.fingerprint == own)
        co_return std::nullopt;
    if (!co_await registerWith(device, std::move(payload), m_security.state(), timeouts))
        co_return std::nullopt;
    // The peer's answer is not used: the device keeps the name and kind it was reached under.
    // Over HTTPS its certificate was pinned to the fingerprint.
    const DeviceClaim claim = device.https ? DeviceClaim::certified : DeviceClaim::userChosen;
    m_nearby.dispatch(RegisterDeviceAction{device, own, currentTimeMillis, claim});
    co_return device;
}

QCoro::Task<void> Discovery::reconnectManualDevices(PeerTimeouts timeouts)
{
    // A copy: a record saved meanwhile must not move the list under this loop.
    const std::vector<ManualDeviceRecord> records = m_preferences.state().manualDevices.values();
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
        co_await connectToDevice(std::move(device), timeouts);
    }
}

} // namespace tembrix
