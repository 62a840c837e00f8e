#pragma once

#include "base/json_read.h"

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace tembrix {

// A device added by address or QR code.
struct ManualDeviceRecord
{
    QString fingerprint;
    QString ip;
    int port = 0;
    QString alias;
    bool https = false;

    bool operator==(const ManualDeviceRecord &) const = default;

    json::Json toJson() const;
    static ManualDeviceRecord fromJson(const json::Json &value);
};

// A set that keeps first-insertion order.
class OrderedStringSet
{
public:
    OrderedStringSet() = default;
    explicit OrderedStringSet(const QStringList &items);
    bool contains(const QString &s) const { return m_items.contains(s); }
    // Returns false when already present.
    bool insert(const QString &s);
    bool remove(const QString &s) { return m_items.removeOne(s); }
    const QStringList &toList() const { return m_items; }
    qsizetype size() const { return m_items.size(); }
    bool isEmpty() const { return m_items.isEmpty(); }
    bool operator==(const OrderedStringSet &) const = default;

private:
    QStringList m_items;
};

// A map that keeps the position of the first insertion of each key.
class ManualDeviceMap
{
public:
    void insert(const ManualDeviceRecord &record); // replaces in place when the key exists
    bool remove(const QString &fingerprint);
    const ManualDeviceRecord *find(const QString &fingerprint) const;
    const std::vector<ManualDeviceRecord> &values() const { return m_records; }
    qsizetype size() const { return qsizetype(m_records.size()); }
    bool operator==(const ManualDeviceMap &) const = default;

private:
    std::vector<ManualDeviceRecord> m_records;
};

struct DevicePreferencesState
{
    OrderedStringSet trustedFingerprints;
    OrderedStringSet pinnedFingerprints;
    ManualDeviceMap manualDevices;

    bool operator==(const DevicePreferencesState &) const = default;
};

} // namespace tembrix
