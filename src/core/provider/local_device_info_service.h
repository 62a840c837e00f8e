#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace tembrix {

class ServiceContainer;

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
    static std::unique_ptr<LocalDeviceInfoService> create(ServiceContainer &container);
    explicit LocalDeviceInfoService(ServiceContainer &container);

    const LocalDeviceInfo &state() const { return m_state; }

    // Reads the computer's name and, when the alias rules say so, makes it the alias.
    void load(const QString &alias, bool hasSavedAlias);

Q_SIGNALS:
    void stateChanged();

private:
    ServiceContainer &m_container;
    LocalDeviceInfo m_state;
};

// This machine's IPv4 addresses, loopback and link-local left out, in interface order.
class LocalIpService
{
public:
    static std::unique_ptr<LocalIpService> create(ServiceContainer &);
    QStringList getLocalIps() const;
};

} // namespace tembrix
