/*
 * Lists the IPv4 addresses a subnet scan probes: each distinct /24 prefix of this device's
 * addresses, all 256 host numbers under it except the device's own addresses, and that list cut
 * into fixed-size batches.
 */
#include "network/subnet_candidates.h"

#include <QHostAddress>
#include <QSet>
#include <algorithm>

namespace tembrix {

QStringList subnetPrefixes(const QStringList &localIps)
{
    QStringList prefixes;
    for (const QString &ip : localIps) {
        bool isIpv4 = false;
        // Both the parse and the four-field split must succeed, so the first three fields are
        // surely the /24 prefix.
        QHostAddress(ip).toIPv4Address(&isIpv4);
        const QStringList fields = ip.split(QLatin1Char('.'));
        if (!isIpv4 || fields.size() != 4)
            continue;
        const QString prefix = fields.mid(0, 3).join(QLatin1Char('.'));
        if (!prefixes.contains(prefix))
            prefixes.append(prefix);
    }
    return prefixes;
}

QStringList subnetCandidates(const QStringList &localIps)
{
    const QSet<QString> own(localIps.cbegin(), localIps.cend());
    QStringList candidates;
    for (const QString &prefix : subnetPrefixes(localIps)) {
        for (int host = 0; host <= 255; ++host) {
            QString candidate = prefix + QLatin1Char('.') + QString::number(host);
            if (!own.contains(candidate))
                candidates.append(std::move(candidate));
        }
    }
    return candidates;
}

QList<QStringList> subnetBatches(const QStringList &candidates, qsizetype batchSize)
{
    QList<QStringList> batches;
    // A size of zero or less becomes 1, so the loop always advances. Example: 255 candidates with
    // size 50 give six batches, the last holding 5.
    const qsizetype size = std::max<qsizetype>(1, batchSize);
    for (qsizetype from = 0; from < candidates.size(); from += size)
        batches.append(candidates.mid(from, size));
    return batches;
}

} // namespace tembrix
