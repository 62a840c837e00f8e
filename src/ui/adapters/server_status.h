#pragma once

#include "adapters/services_handle.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tembrix {

class AppServices;

// The receive server as its banner sees it: whether it runs, why not, and the ways out.
class ServerStatus : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(tembrix::ServicesHandle *services READ servicesHandle WRITE setServices NOTIFY servicesChanged REQUIRED)
    Q_PROPERTY(bool running READ running NOTIFY stateChanged)
    Q_PROPERTY(bool starting READ starting NOTIFY stateChanged)
    Q_PROPERTY(bool portBlocked READ portBlocked NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)

public:
    explicit ServerStatus(QObject *parent = nullptr);

    ServicesHandle *servicesHandle() const { return m_handle; }
    // Taken once; a controller does not move to other services.
    void setServices(ServicesHandle *handle);

    bool running() const;
    bool starting() const;
    bool portBlocked() const;
    QString errorText() const;

    Q_INVOKABLE void retry();
    Q_INVOKABLE void useNextPort();

Q_SIGNALS:
    void servicesChanged();
    void stateChanged();

private:
    QPointer<ServicesHandle> m_handle;
    AppServices *m_services = nullptr;
};

} // namespace tembrix
