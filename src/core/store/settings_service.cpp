#include "store/settings_service.h"

#include "store/persistence_service.h"
#include "store/security_service.h"

namespace tembrix {

std::unique_ptr<SettingsService> SettingsService::load(PersistenceService &persistence, const SecurityService &security)
{
    return std::make_unique<SettingsService>(persistence, persistence.loadSettings(security.state().fingerprint));
}

SettingsService::SettingsService(PersistenceService &persistence, SettingsState initial)
    : m_persistence(persistence)
    , m_state(std::move(initial))
{}

void SettingsService::update(const SettingsState &next)
{
    m_state = next;
    Q_EMIT stateChanged();
    m_persistence.saveSettings(m_state);
}

void SettingsService::setAlias(const QString &alias)
{
    // A name is one line: pasted line breaks or tabs would split it wherever it is listed (the
    // device lists of other screens, `tembrix devices`' one line per device).
    QString flat = alias;
    for (QChar &c : flat) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    const QString trimmed = flat.trimmed();
    if (trimmed.isEmpty())
        return;
    update(m_state.copyWith(trimmed));
}

void SettingsService::setPort(int port)
{
    if (port < 1024 || port > 65535)
        return;
    update(m_state.copyWith(std::nullopt, port));
}

void SettingsService::setHttps(bool on)
{
    update(m_state.copyWith(std::nullopt, std::nullopt, on));
}

void SettingsService::setWebPort(int port)
{
    if (port < 1024 || port > 65535)
        return;
    SettingsState next = m_state;
    next.webPort = port;
    update(next);
}

void SettingsService::replace(const SettingsState &state)
{
    update(state);
}

} // namespace tembrix
