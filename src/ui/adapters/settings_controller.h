#pragma once

#include "adapters/services_handle.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tembrix {

class AppServices;

// The settings tab's side: the stored values, the changes it makes (restarting the server where
// they need it), the trusted devices with their current names, and the reset. The tab makes
// its own.
class SettingsController : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // The services it works on, from App.services: `SettingsController { services: App.services }`.
    Q_PROPERTY(tembrix::ServicesHandle *services READ servicesHandle WRITE setServices NOTIFY servicesChanged REQUIRED)
    Q_PROPERTY(QString alias READ alias NOTIFY settingsChanged)
    Q_PROPERTY(int port READ port NOTIFY settingsChanged)
    Q_PROPERTY(bool https READ https NOTIFY settingsChanged)
    // {fingerprint, title} per trusted device, fingerprints in ascending order; the title is
    // the nearby device's alias when one is known, else the fingerprint.
    Q_PROPERTY(QVariantList trustedDevices READ trustedDevices NOTIFY trustedChanged)
    // {label, path} per save location.
    Q_PROPERTY(QVariantList saveLocations READ saveLocations NOTIFY servicesChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    explicit SettingsController(QObject *parent = nullptr);

    ServicesHandle *servicesHandle() const { return m_handle; }
    // Taken once; a controller does not move to other services.
    void setServices(ServicesHandle *handle);

    QString alias() const;
    int port() const;
    bool https() const;
    QVariantList trustedDevices() const;
    QVariantList saveLocations() const;
    bool busy() const { return m_busy; }

    // Enter in the name field: the service trims and ignores a blank name.
    Q_INVOKABLE void applyAlias(const QString &text);
    // Enter in the port field: an integer is handed to the service, which ignores values
    // outside 1024–65535; the server keeps its port until the next save.
    Q_INVOKABLE void applyPort(const QString &text);
    // The switch: stored, then the server restarted with it.
    Q_INVOKABLE void setHttps(bool on);
    // "Save settings": name and port stored, the server restarted; then `saved`. A port that
    // another program holds is given up for the previous one (`portRefused`).
    Q_INVOKABLE void save(const QString &name, const QString &portText);
    Q_INVOKABLE void removeTrust(const QString &fingerprint);
    // Confirmed reset; `resetDone` when it has finished, `resetFailed` with a sentence if not.
    Q_INVOKABLE void reset();

Q_SIGNALS:
    void servicesChanged();
    void settingsChanged();
    void trustedChanged();
    void busyChanged();
    void saved();
    // The new port was taken by another program; the old one is back in use.
    void portRefused(const QString &message);
    void resetDone();
    void resetFailed(const QString &message);

private:
    static QCoro::Task<> restartServer(AppServices &container);
    QCoro::Task<> httpsTask(bool on);
    QCoro::Task<> saveTask(QString name, QString portText);
    QCoro::Task<> resetTask();
    void setBusy(bool busy);

    QPointer<ServicesHandle> m_handle;
    AppServices *m_container = nullptr;
    bool m_busy = false;
};

} // namespace tembrix
