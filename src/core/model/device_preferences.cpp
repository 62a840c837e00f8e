/*
 * Implements the stored device preferences: JSON conversion of manual device records and two
 * insertion-ordered containers that hold each key once. Both containers search linearly, so each
 * call costs time in proportion to their size.
 */
#include "model/device_preferences.h"

namespace tembrix {

json::Json ManualDeviceRecord::toJson() const
{
    json::Json j = json::Json::object();
    j["fingerprint"] = json::utf8(fingerprint);
    j["ip"] = json::utf8(ip);
    j["port"] = port;
    j["alias"] = json::utf8(alias);
    j["https"] = https;
    return j;
}

ManualDeviceRecord ManualDeviceRecord::fromJson(const json::Json &value)
{
    json::requireObject(value, "ManualDeviceRecord");
    ManualDeviceRecord r;
    r.fingerprint = json::requireString(value, "fingerprint");
    r.ip = json::requireString(value, "ip");
    r.port = json::requirePort(value, "port");
    r.alias = json::requireString(value, "alias");
    // A record without "https" is read as plain HTTP.
    r.https = json::optionalBool(value, "https").value_or(false);
    return r;
}

OrderedStringSet::OrderedStringSet(const QStringList &items)
{
    for (const QString &s : items)
        insert(s);
}

bool OrderedStringSet::insert(const QString &s)
{
    // A duplicate leaves the existing item in its first position.
    if (m_items.contains(s))
        return false;
    m_items.append(s);
    return true;
}

void ManualDeviceMap::insert(const ManualDeviceRecord &record)
{
    // Replacing in place keeps the record's original position, so re-adding a known fingerprint
    // does not move it to the end.
    for (auto &r : m_records) {
        if (r.fingerprint == record.fingerprint) {
            r = record;
            return;
        }
    }
    m_records.push_back(record);
}

bool ManualDeviceMap::remove(const QString &fingerprint)
{
    // erase_if returns the count removed; at most one record matches, because insert never stores
    // two with one fingerprint.
    return std::erase_if(m_records, [&](const ManualDeviceRecord &r) { return r.fingerprint == fingerprint; }) > 0;
}

const ManualDeviceRecord *ManualDeviceMap::find(const QString &fingerprint) const
{
    for (const auto &r : m_records)
        if (r.fingerprint == fingerprint)
            return &r;
    return nullptr;
}

} // namespace tembrix
