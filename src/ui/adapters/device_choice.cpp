/*
 * Keeps the send tab's ticked devices in step with the nearby devices list and with the group
 * send. setServices connects list changes to dropUnlisted, which removes ticks whose device left
 * the list. It also connects the group send's membership changes, which end the choice once the
 * group has members. toggle adds only listed fingerprints, so the ticks stay listed, unique and in
 * the order they were ticked.
 */
#include "adapters/device_choice.h"

#include "app/app_services.h"
#include "discovery/nearby_devices_service.h"
#include "transfer/group_send_service.h"

#include <QSet>

namespace tembrix {

DeviceChoice::DeviceChoice(QObject *parent)
    : QObject(parent)
{}

void DeviceChoice::setServices(ServicesHandle *handle)
{
    // A null handle is ignored, and so is every call after the first, so the connections below are
    // made only once.
    if (!handle || m_handle)
        return;
    m_handle = handle;
    m_container = &handle->services();
    connect(&m_container->nearbyDevices(), &NearbyDevicesService::stateChanged, this, &DeviceChoice::dropUnlisted);
    // The choice has been sent: the tab goes back to sending with a tap.
    connect(&m_container->groupSend(), &GroupSendService::membersChanged, this, [this] {
        if (!m_container->groupSend().members().empty())
            setActive(false);
    });
    Q_EMIT servicesChanged();
}

void DeviceChoice::setActive(bool on)
{
    if (m_active == on)
        return;
    m_active = on;
    // Read before the clear below, so choiceChanged fires only when turning off actually dropped
    // ticks; turning off with no ticks sends activeChanged alone.
    const bool hadTicks = !m_fingerprints.isEmpty();
    if (!on)
        m_fingerprints.clear();
    Q_EMIT activeChanged();
    if (hadTicks && !on)
        Q_EMIT choiceChanged();
}

QString DeviceChoice::sendLabel() const
{
    if (m_fingerprints.isEmpty())
        return QStringLiteral("Send to devices");
    if (m_fingerprints.size() == 1)
        return QStringLiteral("Send to 1 device");
    return QStringLiteral("Send to %1 devices").arg(m_fingerprints.size());
}

void DeviceChoice::toggle(const QString &fingerprint)
{
    // removeOne both unticks and tells whether it did; a fingerprint that was neither ticked nor
    // listed returns here without starting the choice.
    if (!m_fingerprints.removeOne(fingerprint)) {
        if (!listed(fingerprint))
            return;
        m_fingerprints.append(fingerprint);
    }
    setActive(true);
    Q_EMIT choiceChanged();
}

bool DeviceChoice::listed(const QString &fingerprint) const
{
    if (!m_container || fingerprint.isEmpty())
        return false;
    for (const Device &d : m_container->nearbyDevices().deviceList())
        if (d.fingerprint == fingerprint)
            return true;
    return false;
}

void DeviceChoice::dropUnlisted()
{
    // A flood of registrations changes the list many times a second: only a choice pays for
    // the walk.
    if (m_fingerprints.isEmpty())
        return;
    QSet<QString> present;
    for (const Device &d : m_container->nearbyDevices().deviceList())
        present.insert(d.fingerprint);
    const qsizetype before = m_fingerprints.size();
    // Example: ticks [a, b, c] with b gone from the list leave [a, c] in the same order, and the
    // size change from 3 to 2 sends choiceChanged.
    m_fingerprints.removeIf([&present](const QString &fp) { return !present.contains(fp); });
    if (m_fingerprints.size() != before)
        Q_EMIT choiceChanged();
}

} // namespace tembrix
