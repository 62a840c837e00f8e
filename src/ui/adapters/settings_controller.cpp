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

std::optional<int> integerIn(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

SettingsController::SettingsController(AppServices &container)
    : m_container(container)
{
    connect(&container.settings(), &SettingsService::stateChanged, this, &SettingsController::settingsChanged);
    connect(&container.devicePreferences(), &DevicePreferencesService::stateChanged, this,
            &SettingsController::trustedChanged);
    connect(&container.nearbyDevices(), &NearbyDevicesService::stateChanged, this, &SettingsController::trustedChanged);
}

SettingsController *SettingsController::create(QQmlEngine *, QJSEngine *)
{
    return new SettingsController(AppController::instance().container());
}

QString SettingsController::alias() const
{
    return m_container.settings().state().alias;
}

int SettingsController::port() const
{
    return m_container.settings().state().port;
}

bool SettingsController::https() const
{
    return m_container.settings().state().https;
}

QVariantList SettingsController::trustedDevices() const
{
    QStringList fingerprints = m_container.devicePreferences().state().trustedFingerprints.toList();
    // Ascending character codes, as the stored order means nothing to a user.
    std::sort(fingerprints.begin(), fingerprints.end());
    const auto &nearby = m_container.nearbyDevices();
    QVariantList out;
    for (const QString &fp : std::as_const(fingerprints)) {
        QString title = fp;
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
    QVariantList out;
    for (const ReceiveSaveLocation &l : m_container.fileSaver().getReceiveSaveLocations())
        out.append(QVariantMap{{QStringLiteral("label"), l.label}, {QStringLiteral("path"), l.path}});
    return out;
}

void SettingsController::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void SettingsController::applyAlias(const QString &text)
{
    m_container.settings().setAlias(text);
}

void SettingsController::applyPort(const QString &text)
{
    if (const auto port = integerIn(text))
        m_container.settings().setPort(*port);
}

QCoro::Task<> SettingsController::restartServer()
{
    auto &server = m_container.server();
    co_await server.stopServer();
    co_await server.startServer();
}

void SettingsController::setHttps(bool on)
{
    runGuarded(this, httpsTask(on));
}

QCoro::Task<> SettingsController::httpsTask(bool on)
{
    m_container.settings().setHttps(on);
    co_await restartServer();
}

void SettingsController::save(const QString &name, const QString &portText)
{
    runGuarded(this, saveTask(name, portText));
}

QCoro::Task<> SettingsController::saveTask(QString name, QString portText)
{
    QPointer<SettingsController> self(this);
    auto &settings = m_container.settings();
    settings.setAlias(name);
    if (const auto port = integerIn(portText)) {
        const int before = settings.state().port;
        settings.setPort(*port);
        co_await restartServer();
        // A port another program holds: back to the one that worked, which keeps working.
        const ServerState &server = m_container.server().state();
        if (self && !server.running && server.portBlocked && settings.state().port != before) {
            const int refused = settings.state().port;
            settings.setPort(before);
            co_await restartServer();
            if (self)
                Q_EMIT portRefused(QStringLiteral("Port %1 is already in use on this device. Tembrix stays on port %2.")
                                       .arg(refused)
                                       .arg(before));
        }
    }
    if (self)
        Q_EMIT saved();
}

void SettingsController::removeTrust(const QString &fingerprint)
{
    m_container.devicePreferences().setTrusted(fingerprint, false);
}

void SettingsController::reset()
{
    if (m_busy)
        return;
    runGuarded(this, resetTask());
}

QCoro::Task<> SettingsController::resetTask()
{
    QPointer<SettingsController> self(this);
    setBusy(true);
    QString failure;
    try {
        co_await resetApp(m_container);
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
