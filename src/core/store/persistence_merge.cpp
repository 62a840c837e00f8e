/*
 * Applies one process's change to a list value (from `base` to `ours`) onto the value now on disk,
 * for the three kinds of list the preference file holds. JSON values are parsed into element
 * vectors by arrayOf and written back by dumpArray. Records are compared by their dumped UTF-8
 * text, so two records match only when that text is identical. An `ours` or `disk` that cannot be
 * read as a JSON array makes a merge answer `ours` unchanged, while an unreadable `base` counts as
 * empty.
 */
#include "store/persistence_merge.h"

#include "base/errors.h"
#include "base/json_read.h"
#include "model/device_preferences.h"
#include "model/transfer_history_entry.h"

#include <QHash>
#include <algorithm>
#include <vector>

namespace tembrix::persistence_merge {
namespace {

// The elements of a JSON array, or none when the text is not one.
std::optional<std::vector<json::Json>> arrayOf(const QString &text)
{
    // A DecodeError from parsing answers none, just like text that parses but is not an array.
    try {
        json::Json value = json::parse(text);
        if (!value.is_array())
            return std::nullopt;
        std::vector<json::Json> elements;
        elements.reserve(value.size());
        for (auto &element : value)
            elements.push_back(std::move(element));
        return elements;
    } catch (const DecodeError &) {
        return std::nullopt;
    }
}

QString dumpArray(const std::vector<json::Json> &elements)
{
    json::Json array = json::Json::array();
    for (const auto &element : elements)
        array.push_back(element);
    return json::dump(array);
}

std::optional<QString> fingerprintOf(const json::Json &record)
{
    if (!record.is_object())
        return std::nullopt;
    // A record that is not an object, or has no string fingerprint, has none. Such records on disk
    // are kept as they are, and such records in ours are never placed.
    const auto it = record.find("fingerprint");
    if (it == record.end() || !it->is_string())
        return std::nullopt;
    return json::text(it->get_ref<const std::string &>());
}

// A history entry's place in time; one without a readable timestamp counts as the oldest.
struct When
{
    LocalTimestamp at;
    bool known = false;

    // A tie in both date and microseconds answers true. Two entries without timestamps also answer
    // true, so the caller's added entry goes first.
    bool newerOrSame(const When &other) const
    {
        if (!other.known)
            return true;
        if (!known)
            return false;
        if (at.dateTime != other.at.dateTime)
            return at.dateTime > other.at.dateTime;
        return at.microseconds >= other.at.microseconds;
    }
};

When whenOf(const json::Json &entry)
{
    // A timestamp that LocalTimestamp::parse rejects leaves `known` false, like a missing one, so
    // that entry sorts as the oldest.
    try {
        if (entry.is_object()) {
            const auto it = entry.find("timestamp");
            if (it != entry.end() && it->is_string())
                return {LocalTimestamp::parse(json::text(it->get_ref<const std::string &>())), true};
        }
    } catch (const DecodeError &) {
    }
    return {};
}

using Counts = QHash<QByteArray, int>;

Counts countsOf(const std::vector<json::Json> &elements)
{
    Counts counts;
    // Identical texts share one key, so two equal entries count 2 and cancel two occurrences.
    for (const auto &element : elements)
        ++counts[json::dumpUtf8(element)];
    return counts;
}

// Takes one occurrence of `key` out of `counts`; false when there was none.
bool takeOne(Counts &counts, const QByteArray &key)
{
    const auto it = counts.find(key);
    // A key stays in the hash after its count reaches zero, so zero also means nothing is left to
    // take.
    if (it == counts.end() || *it == 0)
        return false;
    --*it;
    return true;
}

} // namespace

QStringList mergeStringSet(const std::optional<QStringList> &disk, const QStringList &base, const QStringList &ours)
{
    // Items are only removed if this process removed them and only inserted if it added them. For
    // example, disk {a,b,c}, base {a,b} and ours {b,d} give {b,c,d}.
    OrderedStringSet result(disk.value_or(QStringList()));
    const OrderedStringSet before(base);
    const OrderedStringSet after(ours);
    for (const QString &item : before.toList())
        if (!after.contains(item))
            result.remove(item);
    for (const QString &item : after.toList())
        if (!before.contains(item))
            result.insert(item);
    return result.toList();
}

QString mergeManualDevices(const std::optional<QString> &disk, const QString &base, const QString &ours)
{
    const auto oursArray = arrayOf(ours);
    // An absent key counts as an empty disk array, not as unreadable.
    const auto diskArray = disk ? arrayOf(*disk) : std::vector<json::Json>();
    if (!oursArray || !diskArray)
        return ours;
    // A base that cannot be read (set aside meanwhile) counts as empty: every record of ours
    // is then a change, and nothing on disk is removed.
    QHash<QString, QByteArray> before;
    for (const auto &record : arrayOf(base).value_or(std::vector<json::Json>()))
        if (const auto fp = fingerprintOf(record))
            before.insert(*fp, json::dumpUtf8(record));
    QHash<QString, const json::Json *> after;
    for (const auto &record : *oursArray)
        if (const auto fp = fingerprintOf(record))
            after.insert(*fp, &record);

    std::vector<json::Json> result;
    QHash<QString, bool> placed;
    for (const auto &record : *diskArray) {
        const auto fp = fingerprintOf(record);
        if (!fp) {
            result.push_back(record);
            continue;
        }
        const auto mine = after.constFind(*fp);
        if (mine == after.constEnd()) {
            if (!before.contains(*fp)) // not ours to remove
                result.push_back(record);
            continue;
        }
        // If this process changed the record since base, its version replaces the one on disk in
        // the same place. Otherwise the disk version stays, including any edit another process
        // made.
        const bool changed = before.value(*fp) != json::dumpUtf8(**mine);
        result.push_back(changed ? **mine : record);
        placed.insert(*fp, true);
    }
    for (const auto &record : *oursArray) {
        const auto fp = fingerprintOf(record);
        if (!fp || placed.contains(*fp))
            continue;
        if (before.value(*fp) == json::dumpUtf8(record))
            continue; // unchanged here and removed elsewhere: stays removed
        result.push_back(record);
        placed.insert(*fp, true);
    }
    return dumpArray(result);
}

QString mergeHistory(const std::optional<QString> &disk, const QString &base, const QString &ours, int maxEntries)
{
    const auto oursArray = arrayOf(ours);
    const auto diskArray = disk ? arrayOf(*disk) : std::vector<json::Json>();
    if (!oursArray || !diskArray)
        return ours;
    const auto baseArray = arrayOf(base).value_or(std::vector<json::Json>());

    // Dropped: in base, no longer in ours. Added: in ours, not in base. Both as multisets.
    Counts dropped = countsOf(baseArray);
    // Each entry of ours consumes one base occurrence, and whatever is left over was dropped. For
    // example, base [x,y] and ours [z,x] give added [z] and dropped {y:1}.
    std::vector<const json::Json *> added;
    for (const auto &entry : *oursArray)
        if (!takeOne(dropped, json::dumpUtf8(entry)))
            added.push_back(&entry);

    std::vector<const json::Json *> kept;
    // Disk entries matching a dropped occurrence are removed, and the rest are kept in disk order.
    // Continuing the example, disk [w,x,y] gives kept [w,x].
    for (const auto &entry : *diskArray)
        if (!takeOne(dropped, json::dumpUtf8(entry)))
            kept.push_back(&entry);
    // An added entry already on disk (a write that went through but was reported failed) is
    // not added twice.
    Counts onDisk;
    for (const json::Json *entry : kept)
        ++onDisk[json::dumpUtf8(*entry)];
    std::erase_if(added, [&](const json::Json *entry) { return takeOne(onDisk, json::dumpUtf8(*entry)); });

    std::vector<json::Json> result;
    result.reserve(added.size() + kept.size());
    size_t a = 0;
    size_t k = 0;
    // Merges two newest-first sequences until the cap. A negative maxEntries is treated as zero,
    // which gives an empty array.
    while ((a < added.size() || k < kept.size()) && result.size() < size_t(std::max(maxEntries, 0))) {
        const bool takeAdded =
            k == kept.size() || (a < added.size() && whenOf(*added[a]).newerOrSame(whenOf(*kept[k])));
        result.push_back(takeAdded ? *added[a++] : *kept[k++]);
    }
    return dumpArray(result);
}

} // namespace tembrix::persistence_merge
