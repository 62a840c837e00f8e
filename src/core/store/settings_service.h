#pragma once

#include "model/settings_state.h"

#include <QObject>
#include <memory>

namespace tembrix {

class SecurityService;
class PersistenceService;

// This device's settings: alias, port, HTTPS switch. Setters store at once; none restarts the
// receive server.
class SettingsService : public QObject
{
    Q_OBJECT
public:
    // The settings as stored, with this device's fingerprint from the identity.
    static std::unique_ptr<SettingsService> load(PersistenceService &persistence, const SecurityService &security);
    SettingsService(PersistenceService &persistence, SettingsState initial);

    const SettingsState &state() const { return m_state; }

    void setAlias(const QString &alias); // trimmed; blank changes nothing
    void setPort(int port);              // 1024..65535, anything else changes nothing
    void setHttps(bool on);
    void setWebPort(int port);           // 1024..65535, anything else changes nothing
    // Replaces the whole record (reset installs a new fingerprint this way) and stores it.
    void replace(const SettingsState &state);

Q_SIGNALS:
    void stateChanged();

private:
    void update(const SettingsState &next);

    PersistenceService &m_persistence;
    SettingsState m_state;
};

} // namespace tembrix
