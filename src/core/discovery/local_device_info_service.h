#pragma once

#include "model/device.h"
#include "model/dto/register_dto.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <memory>

namespace tembrix {

class SettingsService;

struct LocalDeviceInfo
{
    QString deviceModel = QStringLiteral("Unknown");
    QString osName = QStringLiteral("Unknown");
    bool operator==(const LocalDeviceInfo &) const = default;
};

// What this machine is: its name (the model shown to peers) and its operating system label.
class LocalDeviceInfoService : public QObject
{
    Q_OBJECT
public:
    // Sets the alias through `settings` when the rules say the computer's name should be it.
    explicit LocalDeviceInfoService(SettingsService &settings);

    const LocalDeviceInfo &state() const { return m_state; }

    // Reads the computer's name and, when the alias rules say so, makes it the alias.
    void load(const QString &alias, bool hasSavedAlias);

    // What this device tells peers it is: the model as first read (kept for the life of the
    // process, so peers see one name) and its kind, desktop unless set otherwise.
    QString deviceModel();
    DeviceType deviceType() const { return m_deviceType; }
    void setDeviceType(DeviceType type) { m_deviceType = type; }

    // This device's payload from the current settings, device model and type, read at the
    // moment of the call. An empty model text counts as no model.
    RegisterDto registerDto();

Q_SIGNALS:
    void stateChanged();

private:
    SettingsService &m_settings;
    LocalDeviceInfo m_state;
    std::optional<QString> m_deviceModel;
    DeviceType m_deviceType = DeviceType::desktop;
};

// This machine's IPv4 addresses, loopback and link-local left out, in interface order.
class LocalIpService
{
public:
    QStringList getLocalIps() const;
};

// The IPv4 addresses among `addresses`, loopback and link-local left out, in their order.
QStringList usableLocalIps(const QList<QHostAddress> &addresses);

} // namespace tembrix
