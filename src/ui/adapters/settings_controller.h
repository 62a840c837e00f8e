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
    // A save runs (the receiver may be restarting).
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)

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
    bool saving() const { return m_saving; }

    // "Save settings" (or Enter in a field): name, port and HTTPS stored together; the receiver
    // restarted once when the port or HTTPS changed or it is off; then `saved`, after which the
    // values in force are what the tab shows. The service trims the name and ignores a blank
    // one. A port that is not a whole number from 1024 to 65535, or that another program holds,
    // is given up for the one in force (`portRefused` says why).
    Q_INVOKABLE void save(const QString &name, const QString &portText, bool https);
    Q_INVOKABLE void removeTrust(const QString &fingerprint);
    // Confirmed reset; `resetDone` when it has finished, `resetFailed` with a sentence if not.
    Q_INVOKABLE void reset();

Q_SIGNALS:
    void servicesChanged();
    void settingsChanged();
    void trustedChanged();
    void busyChanged();
    void savingChanged();
    void saved();
    // The port asked for could not be used; the one in force stays.
    void portRefused(const QString &message);
    void resetDone();
    void resetFailed(const QString &message);

private:
    static QCoro::Task<> restartServer(AppServices &container);
    QCoro::Task<> saveTask(QString name, QString portText, bool https);
    QCoro::Task<> resetTask();
    void setBusy(bool busy);
    void setSaving(bool saving);

    QPointer<ServicesHandle> m_handle;
    AppServices *m_container = nullptr;
    bool m_busy = false;
    bool m_saving = false;
};

} // namespace tembrix
