#pragma once

#include "adapters/services_handle.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tembrix {

class AppServices;

// What start-up is doing, in a line for the splash, read from the services it drives: the
// receiver starting (or waiting for a busy port), then the discovery run.
class StartupStatus : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(tembrix::ServicesHandle *services READ servicesHandle WRITE setServices NOTIFY servicesChanged REQUIRED)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)

public:
    explicit StartupStatus(QObject *parent = nullptr);

    ServicesHandle *servicesHandle() const { return m_handle; }
    // Taken once; a controller does not move to other services.
    void setServices(ServicesHandle *handle);

    QString text() const;

Q_SIGNALS:
    void servicesChanged();
    void textChanged();

private:
    void onServerChanged();

    QPointer<ServicesHandle> m_handle;
    AppServices *m_services = nullptr;
    // The port a start is waiting for, 0 when none.
    int m_busyPort = 0;
    bool m_serverTried = false;
};

} // namespace tembrix
