#pragma once

#include "adapters/services_handle.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace tembrix {

class AppServices;

// The send tab's choice of several devices for one send: whether the tab is choosing, and
// which listed devices are ticked, in the order they were ticked. A device that leaves the list
// leaves the choice, and a send to several devices beginning ends it. The send tab makes its own.
class DeviceChoice : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(tembrix::ServicesHandle *services READ servicesHandle WRITE setServices NOTIFY servicesChanged REQUIRED)
    // Choosing: a tap on a device ticks it instead of sending to it.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(QStringList fingerprints READ fingerprints NOTIFY choiceChanged)
    Q_PROPERTY(int count READ count NOTIFY choiceChanged)
    // The send button's words: "Send to 3 devices", "Send to 1 device".
    Q_PROPERTY(QString sendLabel READ sendLabel NOTIFY choiceChanged)

public:
    explicit DeviceChoice(QObject *parent = nullptr);

    ServicesHandle *servicesHandle() const { return m_handle; }
    // Taken once; a controller does not move to other services.
    void setServices(ServicesHandle *handle);

    bool active() const { return m_active; }
    // Turning it off clears the ticks.
    void setActive(bool on);
    const QStringList &fingerprints() const { return m_fingerprints; }
    int count() const { return int(m_fingerprints.size()); }
    QString sendLabel() const;

    // Ticks or unticks a listed device (choosing starts if it had not). Unlisted: nothing.
    Q_INVOKABLE void toggle(const QString &fingerprint);
    Q_INVOKABLE bool isChecked(const QString &fingerprint) const { return m_fingerprints.contains(fingerprint); }
    // Stops choosing and clears the ticks.
    Q_INVOKABLE void leave() { setActive(false); }

Q_SIGNALS:
    void servicesChanged();
    void activeChanged();
    void choiceChanged();

private:
    bool listed(const QString &fingerprint) const;
    void dropUnlisted();

    QPointer<ServicesHandle> m_handle;
    AppServices *m_container = nullptr;
    bool m_active = false;
    QStringList m_fingerprints;
};

} // namespace tembrix
