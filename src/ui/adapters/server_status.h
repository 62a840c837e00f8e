#pragma once

#include "adapters/services_handle.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace tembrix {

class AppServices;

// The receive server as its banner sees it: whether it runs, why not, and the ways out. While a
// start runs after a failure, the banner keeps that failure's reason and ways out: its buttons
// stay where they were and stay usable.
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

    // Ignored while a start runs: that start is the retry.
    Q_INVOKABLE void retry();
    // Also while a start waits for a busy port: that wait is given up for the next port.
    Q_INVOKABLE void useNextPort();

Q_SIGNALS:
    void servicesChanged();
    void stateChanged();

private:
    void follow();

    QPointer<ServicesHandle> m_handle;
    AppServices *m_services = nullptr;
    // The last failure's, kept while the next start runs.
    bool m_lastBlocked = false;
    std::optional<QString> m_lastError;
};

} // namespace tembrix
