/*
 * Bridges the settings tab to the settings, device-preference, nearby-device, server and
 * file-saver services. The getters read service state live and give empty, zero or false values
 * before services are set. Changes in those services reach QML as settingsChanged and
 * trustedChanged. save() runs saveTask, which stores name, port and HTTPS, restarts the server
 * only when needed, and rolls back a port that could not be bound. The saving and busy flags drop
 * a second save or reset while one runs.
 */
#include "adapters/settings_controller.h"

#include "adapters/app_controller.h"
#include "app/app_services.h"
#include "app/reset.h"
#include "base/errors.h"
#include "base/logging.h"
#include "discovery/nearby_devices_service.h"
#include "store/device_preferences_service.h"
#include "store/settings_service.h"
#include "transfer/server_service.h"
#include "util/file_saver.h"

#include <QPointer>
#include <algorithm>

namespace tembrix {
namespace {

// Trimmed first, so " 8080 " parses; empty text, "80a" or a number too big for int gives nullopt.
std::optional<int> integerIn(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

SettingsController::SettingsController(QObject *parent)
    : QObject(parent)
{}

void SettingsController::setServices(ServicesHandle *handle)
{
    // A null handle or a second handle is ignored, so each connection is made at most once.
    if (!handle || m_handle)
        return;
    m_handle = handle;
    AppServices &container = handle->services();
    m_container = &container;
    connect(&container.settings(), &SettingsService::stateChanged, this, &SettingsController::settingsChanged);
    connect(&container.devicePreferences(), &DevicePreferencesService::stateChanged, this,
            &SettingsController::trustedChanged);
    // Nearby devices bring the names shown for trusted fingerprints, so their changes also refresh
    // the trusted list.
    connect(&container.nearbyDevices(), &NearbyDevicesService::stateChanged, this, &SettingsController::trustedChanged);
    Q_EMIT servicesChanged();
    Q_EMIT settingsChanged();
    Q_EMIT trustedChanged();
}

QString SettingsController::alias() const
{
    if (!m_container)
        return {};
    return m_container->settings().state().alias;
}

int SettingsController::port() const
{
    if (!m_container)
        return 0;
    return m_container->settings().state().port;
}

bool SettingsController::https() const
{
    if (!m_container)
        return false;
    return m_container->settings().state().https;
}

QVariantList SettingsController::trustedDevices() const
{
    if (!m_container)
        return {};
    QStringList fingerprints = m_container->devicePreferences().state().trustedFingerprints.toList();
    // Ascending character codes, as the stored order means nothing to a user.
    std::sort(fingerprints.begin(), fingerprints.end());
    const auto &nearby = m_container->nearbyDevices();
    QVariantList out;
    for (const QString &fp : std::as_const(fingerprints)) {
        QString title = fp;
        // The title stays the fingerprint when no nearby device matches; with several matches the
        // last alias wins.
        for (const Device &d : nearby.deviceList()) {
            if (d.fingerprint == fp)
                title = d.alias;
        }
        out.append(QVariantMap{{QStringLiteral("fingerprint"), fp}, {QStringLiteral("title"), title}});
    }
    return out;
}

QVariantList SettingsController::saveLocations() const
{
    if (!m_container)
        return {};
    QVariantList out;
    for (const ReceiveSaveLocation &l : m_container->fileSaver().getReceiveSaveLocations())
        out.append(QVariantMap{{QStringLiteral("label"), l.label}, {QStringLiteral("path"), l.path}});
    return out;
}

void SettingsController::setBusy(bool busy)
{
    // Emits only on a real change.
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void SettingsController::setSaving(bool saving)
{
    if (saving == m_saving)
        return;
    m_saving = saving;
    Q_EMIT savingChanged();
}

QCoro::Task<> SettingsController::restartServer(AppServices &container)
{
    auto &server = container.server();
    // Stop is awaited before start, so the new start uses the port and HTTPS just stored.
    co_await server.stopServer();
    co_await server.startServer();
}

void SettingsController::save(const QString &name, const QString &portText, bool https)
{
    // A save arriving while one runs is dropped, not queued.
    if (!m_container || m_saving)
        return;
    runGuarded(this, saveTask(name, portText, https));
}

QCoro::Task<> SettingsController::saveTask(QString name, QString portText, bool https)
{
    QPointer<SettingsController> self(this);
    // The tab may go while the server restarts; the services stay.
    AppServices &container = *m_container;
    auto &settings = container.settings();
    setSaving(true);
    // The name is stored whatever happens to the port below.
    settings.setAlias(name);

    // The values in force before this save decide both the restart and any rollback.
    const int before = settings.state().port;
    const bool httpsBefore = settings.state().https;
    QString refusal;
    const auto port = integerIn(portText);
    if (port && *port != before) {
        settings.setPort(*port);
        // The service may keep the old port; that is how a refusal shows. Example: 8080 in force,
        // text "80": if the stored port stays 8080, the message names 80 and 8080.
        if (settings.state().port != *port)
            refusal = QStringLiteral("Port %1 cannot be used: choose one from 1024 to 65535. Tembrix stays on port %2.")
                          .arg(*port)
                          .arg(before);
    } else if (!port) {
        // Text that is no number keeps the port in force; the same number as before changes
        // nothing and needs no message.
        refusal = QStringLiteral("The port must be a number from 1024 to 65535. Tembrix stays on port %1.").arg(before);
    }
    // HTTPS is stored whatever happened to the port.
    settings.setHttps(https);

    // A name alone does not need the receiver restarted (and a transfer in flight dropped).
    const bool restart =
        settings.state().port != before || settings.state().https != httpsBefore || !container.server().state().running;
    // A stopped server is restarted even when nothing changed, so saving also starts it again.
    if (restart) {
        co_await restartServer(container);
        // A port another program holds: back to the one that worked, which keeps working.
        const ServerState &server = container.server().state();
        // Rolls back only when the new port is the one that failed to bind; a failure on the old
        // port is left as it is.
        if (!server.running && server.portBlocked && settings.state().port != before) {
            const int taken = settings.state().port;
            settings.setPort(before);
            // The second restart returns to the earlier port, and this message replaces any
            // refusal set above.
            co_await restartServer(container);
            refusal = QStringLiteral("Port %1 is already in use on this device. Tembrix stays on port %2.")
                          .arg(taken)
                          .arg(before);
        }
    }
    // After the awaits this object may be gone: no flag or signal is touched then.
    if (!self)
        co_return;
    setSaving(false);
    // portRefused comes before saved, so the tab has the reason when it reloads the values in
    // force.
    if (!refusal.isEmpty())
        Q_EMIT portRefused(refusal);
    Q_EMIT saved();
}

void SettingsController::removeTrust(const QString &fingerprint)
{
    if (!m_container)
        return;
    // The trusted list refreshes through the devicePreferences stateChanged connection, not here.
    m_container->devicePreferences().setTrusted(fingerprint, false);
}

void SettingsController::reset()
{
    // A reset while one runs is dropped.
    if (!m_container || m_busy)
        return;
    runGuarded(this, resetTask());
}

QCoro::Task<> SettingsController::resetTask()
{
    QPointer<SettingsController> self(this);
    AppServices &container = *m_container;
    setBusy(true);
    QString failure;
    // A std::exception ends the reset with a failure; its text is logged, and the user gets a
    // generic sentence instead.
    try {
        co_await resetApp(container);
    } catch (const std::exception &e) {
        failure = errorText(e);
        logging::debugFailure(QStringLiteral("Reset failed: "), failure);
    }
    if (!self)
        co_return;
    setBusy(false);
    if (failure.isEmpty())
        Q_EMIT resetDone();
    else
        Q_EMIT resetFailed(QStringLiteral("The reset could not finish. Please try again."));
}

} // namespace tembrix
