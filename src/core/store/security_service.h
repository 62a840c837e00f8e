#pragma once

#include "model/stored_security_context.h"

#include <QObject>
#include <QSslConfiguration>
#include <memory>

namespace tembrix {

// Holds this device's identity. Start-up supplies it ready-made; a plain holder cannot build
// its own state.
class SecurityService : public QObject
{
    Q_OBJECT
public:
    explicit SecurityService(StoredSecurityContext initial);

    const StoredSecurityContext &state() const { return m_state; }
    void setState(StoredSecurityContext state);

    // A TLS server configuration with this identity's certificate and key, trusting no
    // authority, asking clients for a certificate without requiring one. Built anew on each call
    // so a new identity takes effect at the next server start.
    QSslConfiguration createServerContext() const;

Q_SIGNALS:
    void stateChanged();

private:
    StoredSecurityContext m_state;
};

} // namespace tembrix
