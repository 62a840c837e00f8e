#pragma once

#include "discovery/nearby_devices_service.h"
#include "model/device.h"
#include "model/device_preferences.h"
#include "model/dto/register_dto.h"
#include "network/probe_requests.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <functional>

namespace tembrix {

class DevicePreferencesService;
class LocalDeviceInfoService;
class LocalIpService;
class MulticastService;
class SecurityService;
class SettingsService;

// Finding peers: discovery runs (multicast announcement and subnet scan), and reaching a peer
// by address, pairing link or remembered record.
class Discovery
{
public:
    static constexpr qint64 kMaxAgeMs = 30000;

    using Step = std::function<QCoro::Task<void>()>;
    struct RunOptions
    {
        // The subnet scan; tests put a fake in its place. Empty means scanSubnets().
        Step scan;
        MillisClock clock = currentTimeMillis;
    };

    Discovery(SettingsService &settings, SecurityService &security, DevicePreferencesService &preferences,
              LocalIpService &localIps, LocalDeviceInfoService &localDeviceInfo, NearbyDevicesService &nearby,
              MulticastService &multicast);

    // One discovery run: drops this device from the nearby list, raises the scanning flag, makes
    // sure the multicast listener is up, announces, scans the local subnets, and then, whether
    // that worked or not, ages out peers not seen for 30 seconds (manual and pinned devices stay)
    // and lowers the flag. A failure of the scan comes out after that clean-up.
    QCoro::Task<void> run();
    QCoro::Task<void> run(RunOptions options);

    // Reaching a peer by address, pairing link or remembered record. None of these raise or
    // log: the caller sees a device or nothing. `timeouts` is there for tests; the default waits
    // up to 5 s for a connection and 5 s more for the answer.

    // Asks host:port who it is, over HTTP and then over HTTPS, and returns the first answer as a
    // device at `host` with the port asked and the scheme that answered. Registers nothing.
    QCoro::Task<std::optional<Device>> fetchDeviceAt(QString host, int port,
                                                     PeerTimeouts timeouts = kDirectConnectTimeouts);

    // Registers this device with `device` (its certificate pinned over HTTPS) and, on a 200
    // answer, adds `device` as given to the nearby devices. Nothing, and no request, for this
    // device's own fingerprint.
    QCoro::Task<std::optional<Device>> connectToDevice(Device device, PeerTimeouts timeouts = kDirectConnectTimeouts);

    // Contacts every remembered manual device, one after another in stored order. One that does
    // not answer stays remembered.
    QCoro::Task<void> reconnectManualDevices(PeerTimeouts timeouts = kDirectConnectTimeouts);

    // Sends this device's payload as a register request to every address of each local /24, at
    // most fifty at a time (each batch waits for its slowest probe), and registers every
    // instance that answers. Completes when every probe has ended; a probe never fails it, only
    // listing the local addresses can. With no local address nothing is sent. The default
    // timeouts give each address 500 ms to connect and 2 s more to answer, so a silent /24 takes
    // about three seconds and one address that never answers holds its batch for at most two
    // and a half.
    QCoro::Task<void> scanSubnets(PeerTimeouts timeouts = kScanProbeTimeouts);

    // The probe of one address: register with `ip` on the payload's port, over HTTPS exactly
    // when the payload says "https", and register the peer that answers unless it is this
    // device. Never raises.
    QCoro::Task<void> probeIp(QString ip, RegisterDto payload, PeerTimeouts timeouts = kScanProbeTimeouts);

    // This device's payload as peers get it.
    RegisterDto localPayload();

private:
    SettingsService &m_settings;
    SecurityService &m_security;
    DevicePreferencesService &m_preferences;
    LocalIpService &m_localIps;
    LocalDeviceInfoService &m_localDeviceInfo;
    NearbyDevicesService &m_nearby;
    MulticastService &m_multicast;
};

// What survives ageing whatever its age: every manual device and every pinned one. Trust alone
// keeps nothing.
QSet<QString> discoveryKeepSet(const DevicePreferencesState &preferences);

} // namespace tembrix
