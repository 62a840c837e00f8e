#pragma once

#include <QList>
#include <QStringList>

namespace tembrix {

// Probes in flight at once during a subnet scan.
inline constexpr qsizetype kSubnetBatchSize = 50;

// The /24 prefix ("192.168.1") of each IPv4 address, each once, in the order first seen. Texts
// that are not dotted IPv4 addresses give none.
QStringList subnetPrefixes(const QStringList &localIps);

// Every address of each local /24, host numbers 0 to 255 (network and broadcast addresses too,
// whatever the real mask), prefixes in first-seen order, this device's own addresses left out.
QStringList subnetCandidates(const QStringList &localIps);

// The candidates cut into consecutive batches of at most `batchSize`; a batch runs on across
// prefix boundaries.
QList<QStringList> subnetBatches(const QStringList &candidates, qsizetype batchSize = kSubnetBatchSize);

} // namespace tembrix
