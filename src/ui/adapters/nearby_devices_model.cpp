#include "adapters/nearby_devices_model.h"

#include "app/app_services.h"
#include "discovery/discovery.h"
#include "discovery/nearby_devices_service.h"
#include "store/device_preferences_service.h"
#include "store/security_service.h"
#include "util/format_helpers.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <utility>

namespace tembrix {

NearbyDevicesModel::NearbyDevicesModel(QObject *parent)
    : QAbstractListModel(parent)
{
    m_coalesce.setSingleShot(true);
    connect(&m_coalesce, &QTimer::timeout, this, &NearbyDevicesModel::rebuild);
}

NearbyDevicesModel::NearbyDevicesModel(AppServices &container, QObject *parent)
    : NearbyDevicesModel(parent)
{
    bind(container);
}

void NearbyDevicesModel::setServices(ServicesHandle *handle)
{
    if (!handle || m_handle || m_container)
        return;
    m_handle = handle;
    bind(handle->services());
    Q_EMIT servicesChanged();
}

void NearbyDevicesModel::bind(AppServices &container)
{
    m_container = &container;
    connect(&container.nearbyDevices(), &NearbyDevicesService::stateChanged, this,
            &NearbyDevicesModel::scheduleRebuild);
    connect(&container.devicePreferences(), &DevicePreferencesService::stateChanged, this, [this] {
        m_marksChanged = true;
        scheduleRebuild();
    });
    connect(&container.security(), &SecurityService::stateChanged, this, &NearbyDevicesModel::scheduleRebuild);
    rebuild();
}

void NearbyDevicesModel::scheduleRebuild()
{
    // Scanning is one flag, shown at once whatever the rows wait for.
    const bool scanning = m_container->nearbyDevices().state().scanning;
    if (m_scanning != scanning) {
        m_scanning = scanning;
        Q_EMIT scanningChanged();
    }
    // A change after a quiet spell shows at once; a stream of them (a flood of registrations)
    // is folded into one update per interval, so the list costs the same however fast peers
    // arrive.
    if (m_coalesce.isActive())
        return;
    const qint64 since = m_lastRebuild.isValid() ? m_lastRebuild.elapsed() : m_foldIntervalMs;
    if (since >= m_foldIntervalMs)
        rebuild();
    else
        m_coalesce.start(int(m_foldIntervalMs - since));
}

bool NearbyDevicesModel::scanning() const
{
    return m_scanning;
}

namespace {

// The peers but this device, pinned first, then by lower-cased alias, then as first seen: the
// order of sortDevices over deviceList, in one sort with each key made once. A flood keeps a
// thousand peers sorting ten times a second, and lower-casing at every comparison was most of
// the GUI thread's time.
std::vector<Device> orderedRows(const NearbyDevicesState &state, const QString &own, const OrderedStringSet &pinned)
{
    struct Keyed
    {
        bool pinned;
        QString key;
        const Device *device;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(state.devices.size()));
    for (const auto &[fingerprint, device] : state.devices) {
        if (device.fingerprint != own)
            keyed.push_back({pinned.contains(device.fingerprint), device.alias.toLower(), &device});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        if (a.pinned != b.pinned)
            return a.pinned;
        return a.key < b.key;
    });
    std::vector<Device> rows;
    rows.reserve(keyed.size());
    for (const Keyed &k : keyed)
        rows.push_back(*k.device);
    return rows;
}

} // namespace

void NearbyDevicesModel::rebuild()
{
    const auto &nearby = m_container->nearbyDevices();
    const auto &preferences = m_container->devicePreferences().state();
    const QString own = m_container->security().state().fingerprint;
    std::vector<Device> next = orderedRows(nearby.state(), own, preferences.pinnedFingerprints);
    m_coalesce.stop();
    m_lastRebuild.start();
    const bool marksChanged = std::exchange(m_marksChanged, false);
    const int before = count();
    applyRows(std::move(next), marksChanged);
    if (before != count())
        Q_EMIT countChanged();
    if (m_scanning != nearby.state().scanning) {
        m_scanning = nearby.state().scanning;
        Q_EMIT scanningChanged();
    }
}

namespace {

// The positions (indexes into `ranks`) of one longest strictly increasing run of ranks, found
// in O(n log n): the rows that can stay where they are while the others move around them.
std::vector<bool> longestIncreasing(const std::vector<qsizetype> &ranks)
{
    std::vector<qsizetype> tails; // position of the smallest tail of each run length
    std::vector<qsizetype> previous(ranks.size(), -1);
    for (size_t i = 0; i < ranks.size(); ++i) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), ranks[i],
                                         [&](qsizetype pos, qsizetype rank) { return ranks[size_t(pos)] < rank; });
        if (at != tails.begin())
            previous[i] = *(at - 1);
        if (at == tails.end())
            tails.push_back(qsizetype(i));
        else
            *at = qsizetype(i);
    }
    std::vector<bool> stays(ranks.size(), false);
    for (qsizetype i = tails.empty() ? -1 : tails.back(); i >= 0; i = previous[size_t(i)])
        stays[size_t(i)] = true;
    return stays;
}

} // namespace

int NearbyDevicesModel::rowOf(const QString &fingerprint) const
{
    for (size_t row = 0; row < m_devices.size(); ++row) {
        if (m_devices[row]->fingerprint == fingerprint)
            return int(row);
    }
    return -1;
}

// Rows whose peer went, bottom up so the indexes above stay valid, a run of neighbours at once.
void NearbyDevicesModel::removeGone(const QHash<QString, qsizetype> &next)
{
    int row = count() - 1;
    while (row >= 0) {
        if (next.contains(m_devices[size_t(row)]->fingerprint)) {
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && !next.contains(m_devices[size_t(first - 1)]->fingerprint))
            --first;
        beginRemoveRows({}, first, row);
        m_devices.erase(m_devices.begin() + first, m_devices.begin() + row + 1);
        endRemoveRows();
        row = first - 1;
    }
}

// The peers that stay, put in their new order (a pin, a new name) by moving only the rows off
// the longest run already in order, each to just after the peer that comes before it: one
// renamed peer is one moved row, and the view keeps its place and its focus.
void NearbyDevicesModel::moveKept(const std::vector<Device> &next)
{
    QHash<QString, qsizetype> rank;
    rank.reserve(qsizetype(m_devices.size()));
    std::vector<const Device *> order; // the kept peers in their new order
    order.reserve(m_devices.size());
    QSet<QString> kept;
    kept.reserve(qsizetype(m_devices.size()));
    for (const auto &d : m_devices)
        kept.insert(d->fingerprint);
    for (const Device &d : next) {
        if (kept.contains(d.fingerprint)) {
            rank.insert(d.fingerprint, qsizetype(order.size()));
            order.push_back(&d);
        }
    }
    std::vector<qsizetype> ranks;
    ranks.reserve(m_devices.size());
    for (const auto &d : m_devices)
        ranks.push_back(rank.value(d->fingerprint));
    const std::vector<bool> stays = longestIncreasing(ranks);
    QSet<QString> moving;
    for (size_t i = 0; i < stays.size(); ++i) {
        if (!stays[i])
            moving.insert(m_devices[i]->fingerprint);
    }
    if (moving.isEmpty())
        return;
    for (size_t k = 0; k < order.size(); ++k) {
        if (!moving.contains(order[k]->fingerprint))
            continue;
        const int from = rowOf(order[k]->fingerprint);
        const int after = k == 0 ? -1 : rowOf(order[k - 1]->fingerprint);
        if (from == after + 1)
            continue;
        beginMoveRows({}, from, from, {}, after + 1);
        std::unique_ptr<Device> row = std::move(m_devices[size_t(from)]);
        m_devices.erase(m_devices.begin() + from);
        m_devices.insert(m_devices.begin() + (from < after ? after : after + 1), std::move(row));
        endMoveRows();
    }
}

// Brings the rows to `next` with few edits for a view to follow: removed and inserted rows by
// runs, moved rows one by one, and the rows whose content changed told once. A flood on a list
// of a thousand costs a few passes over it; only a row that moves costs a pass of its own.
void NearbyDevicesModel::applyRows(std::vector<Device> next, bool marksChanged)
{
    QHash<QString, qsizetype> nextRows;
    nextRows.reserve(qsizetype(next.size()));
    for (size_t row = 0; row < next.size(); ++row)
        nextRows.insert(next[row].fingerprint, qsizetype(row));

    removeGone(nextRows);
    moveKept(next);

    QSet<QString> kept;
    kept.reserve(qsizetype(m_devices.size()));
    for (const auto &d : m_devices)
        kept.insert(d->fingerprint);

    int firstChanged = -1;
    int lastChanged = -1;
    size_t row = 0;
    while (row < next.size()) {
        if (!kept.contains(next[row].fingerprint)) {
            // New peers at their places, a run of neighbours at once.
            size_t end = row + 1;
            while (end < next.size() && !kept.contains(next[end].fingerprint))
                ++end;
            beginInsertRows({}, int(row), int(end - 1));
            std::vector<std::unique_ptr<Device>> added;
            added.reserve(end - row);
            for (size_t i = row; i < end; ++i)
                added.push_back(std::make_unique<Device>(std::move(next[i])));
            m_devices.insert(m_devices.begin() + qsizetype(row), std::make_move_iterator(added.begin()),
                             std::make_move_iterator(added.end()));
            endInsertRows();
            row = end;
            continue;
        }
        Device &current = *m_devices[row];
        Device &incoming = next[row];
        const bool changed = marksChanged || current.alias != incoming.alias || current.ip != incoming.ip ||
                             current.port != incoming.port || current.deviceModel != incoming.deviceModel ||
                             current.deviceType != incoming.deviceType || current.https != incoming.https;
        current = std::move(incoming);
        if (changed) {
            if (firstChanged < 0)
                firstChanged = int(row);
            lastChanged = int(row);
        }
        ++row;
    }
    if (firstChanged >= 0)
        Q_EMIT dataChanged(index(firstChanged), index(lastChanged));
}

int NearbyDevicesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant NearbyDevicesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Device &device = *m_devices[size_t(index.row())];
    const auto &preferences = m_container->devicePreferences();
    switch (role) {
    case FingerprintRole:
        return device.fingerprint;
    case AliasRole:
        return device.alias;
    case SubtitleRole:
        return deviceSubtitle(device);
    case DeviceTypeRole:
        return deviceTypeName(device.deviceType);
    case PinnedRole:
        return preferences.isPinned(device.fingerprint);
    case TrustedRole:
        return preferences.isTrusted(device.fingerprint);
    default:
        return {};
    }
}

QHash<int, QByteArray> NearbyDevicesModel::roleNames() const
{
    return {{FingerprintRole, "fingerprint"}, {AliasRole, "alias"},   {SubtitleRole, "subtitle"},
            {DeviceTypeRole, "deviceType"},   {PinnedRole, "pinned"}, {TrustedRole, "trusted"}};
}

std::optional<Device> NearbyDevicesModel::device(const QString &fingerprint) const
{
    const int row = rowOf(fingerprint);
    if (row < 0)
        return std::nullopt;
    return *m_devices[size_t(row)];
}

void NearbyDevicesModel::refresh()
{
    if (!m_container || m_scanning)
        return;
    QCoro::connect(m_container->discovery().run(), this, [] {});
}

void NearbyDevicesModel::togglePin(const QString &fingerprint)
{
    if (!m_container)
        return;
    m_container->devicePreferences().togglePinned(fingerprint);
}

void NearbyDevicesModel::toggleTrust(const QString &fingerprint)
{
    if (!m_container)
        return;
    m_container->devicePreferences().toggleTrusted(fingerprint);
}

} // namespace tembrix
