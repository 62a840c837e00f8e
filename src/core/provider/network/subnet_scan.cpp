#include "provider/network/subnet_scan.h"

#include "provider/local_device_info_service.h"
#include "provider/network/nearby_devices_service.h"
#include "provider/security_service.h"
#include "provider/service_container.h"
#include "provider/settings_service.h"

#include <vector>

namespace tembrix {

QCoro::Task<void> httpSubnetScan(ServiceContainer &container, PeerTimeouts timeouts)
{
    const QStringList localIps = container.get<LocalIpService>().getLocalIps();
    if (localIps.isEmpty())
        co_return;
    // Built once: every probe sends the same description of this device.
    const RegisterDto payload = buildLocalRegisterDto(container);
    // Named, not a temporary of the loop: the loop body waits, and the list must outlive it.
    const QList<QStringList> batches = subnetBatches(subnetCandidates(localIps));
    for (const QStringList &batch : batches) {
        // Probes start eagerly; the batch is over when the last of them has ended.
        std::vector<QCoro::Task<void>> probes;
        probes.reserve(size_t(batch.size()));
        for (const QString &ip : batch)
            probes.push_back(probeIp(container, ip, payload, timeouts));
        for (QCoro::Task<void> &probe : probes)
            co_await probe;
    }
}

QCoro::Task<void> probeIp(ServiceContainer &container, QString ip, RegisterDto payload, PeerTimeouts timeouts)
{
    QString own;
    StoredSecurityContext identity;
    try {
        own = container.get<SettingsService>().state().fingerprint;
        identity = container.get<SecurityService>().state();
    } catch (const std::exception &) {
        co_return;
    }
    // Over HTTPS the probe took the answer only from the certificate it names.
    const DeviceClaim claim =
        payload.protocol == QStringLiteral("https") ? DeviceClaim::certified : DeviceClaim::unconfirmed;
    const std::optional<RegisterDto> peer = co_await probeRegister(ip, std::move(payload), identity, timeouts);
    if (peer && peer->fingerprint != own)
        container.get<NearbyDevicesService>().dispatch(
            RegisterDeviceAction{peer->toDevice(ip), own, currentTimeMillis, claim});
}

} // namespace tembrix
