#pragma once

#include "adapters/services_handle.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tembrix {

class AppServices;

// This device as the this-device card shows it, and where received files go. Each tab showing
// the card makes its own.
class ThisDevice : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // The services it works on, from App.services.
    Q_PROPERTY(tembrix::ServicesHandle *services READ servicesHandle WRITE setServices NOTIFY servicesChanged REQUIRED)
    Q_PROPERTY(QString alias READ alias NOTIFY changed)
    Q_PROPERTY(QString deviceType READ deviceType NOTIFY changed)
    Q_PROPERTY(QString osLabel READ osLabel NOTIFY changed)
    // The first local IPv4 address, empty when there is none.
    Q_PROPERTY(QString address READ address NOTIFY addressChanged)
    Q_PROPERTY(QString receiveFolder READ receiveFolder NOTIFY changed)

public:
    explicit ThisDevice(QObject *parent = nullptr);

    ServicesHandle *servicesHandle() const { return m_handle; }
    // Taken once; a controller does not move to other services.
    void setServices(ServicesHandle *handle);

    QString alias() const;
    QString deviceType() const;
    QString osLabel() const;
    QString address() const { return m_address; }
    QString receiveFolder() const;

    // Reads the addresses again; the cards call it whenever they are shown.
    Q_INVOKABLE void refreshAddress();

Q_SIGNALS:
    void servicesChanged();
    void changed();
    void addressChanged();

private:
    QPointer<ServicesHandle> m_handle;
    AppServices *m_container = nullptr;
    QString m_address;
};

} // namespace tembrix
