/*
 * Implements the peer record's helpers: a wall-clock sighting stamp, the base URL built from the
 * address fields, and a full-field comparison beside the fingerprint-only equality.
 */
#include "model/device.h"

#include <QDateTime>

namespace tembrix {

qint64 currentTimeMillis()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString Device::baseUrl() const
{
    return (https ? QStringLiteral("https://") : QStringLiteral("http://")) + ip + QLatin1Char(':') +
           QString::number(port);
}

Device Device::copyWith(qint64 newLastSeen) const
{
    Device d = *this;
    d.lastSeen = newLastSeen;
    return d;
}

bool Device::sameFields(const Device &other) const
{
    // lastSeen is compared too, so two sightings of an unchanged peer differ here while operator==
    // still matches them.
    return ip == other.ip && port == other.port && fingerprint == other.fingerprint && alias == other.alias &&
           version == other.version && https == other.https && deviceModel == other.deviceModel &&
           deviceType == other.deviceType && download == other.download && lastSeen == other.lastSeen;
}

} // namespace tembrix
