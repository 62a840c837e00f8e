#include "discovery/discovery.h"
#include "network/subnet_candidates.h"

#include "discovery/local_device_info_service.h"
#include "discovery/nearby_devices_service.h"
#include "store/security_service.h"
#include "store/settings_service.h"

#include <vector>

namespace tembrix {

QCoro::Task<void> Discovery::scanSubnets(PeerTimeouts timeouts)
{
    const QStringList localIps = m_localIps.getLocalIps();
    if (localIps.isEmpty())
        co_return;
    // Built once: every probe sends the same description of this device.
    const RegisterDto payload = m_localDeviceInfo.registerDto();
    // Named, not a temporary of the loop: the loop body waits, and the list must outlive it.
    const QList<QStringList> batches = subnetBatches(subnetCandidates(localIps));
    for (const QStringList &batch : batches) {
        // Probes start eagerly; the batch is over when the last of them has ended.
        std::vector<QCoro::Task<void>> probes;
        probes.reserve(size_t(batch.size()));
        for (const QString &ip : batch)
            probes.push_back(probeIp(ip, payload, timeouts));
        for (QCoro::Task<void> &probe : probes)
            co_await probe;
    }
}

QCoro::Task<void> Discovery::probeIp(QString ip, RegisterDto payload, PeerTimeouts timeouts)
{
    const QString own = m_settings.state().fingerprint;
    const StoredSecurityContext identity = m_security.state();
    // Over HTTPS the probe took the answer only from the certificate it names.
    const DeviceClaim claim =
        payload.protocol == QStringLiteral("https") ? DeviceClaim::certified : DeviceClaim::unconfirmed;
    const std::optional<RegisterDto> peer = co_await probeRegister(ip, std::move(payload), identity, timeouts);
    if (peer && peer->fingerprint != own)
        m_nearby.dispatch(RegisterDeviceAction{peer->toDevice(ip), own, currentTimeMillis, claim});
}

} // namespace tembrix
