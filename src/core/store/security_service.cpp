#include "store/security_service.h"

#include "base/errors.h"

#include <QSslCertificate>
#include <QSslKey>

namespace tembrix {

SecurityService::SecurityService(StoredSecurityContext initial)
    : m_state(std::move(initial))
{}

void SecurityService::setState(StoredSecurityContext state)
{
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

QSslConfiguration SecurityService::createServerContext() const
{
    const QSslCertificate cert(m_state.certificate.toUtf8(), QSsl::Pem);
    const QSslKey key(m_state.privateKey.toUtf8(), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    if (cert.isNull() || key.isNull())
        throw StateError(QStringLiteral("The stored security context cannot be loaded for TLS"));
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates({});
    config.setLocalCertificate(cert);
    config.setPrivateKey(key);
    // Ask for a client certificate but accept the connection without one; a presented one is
    // not checked against any authority, only its fingerprint is used.
    config.setPeerVerifyMode(QSslSocket::QueryPeer);
    config.setProtocol(QSsl::TlsV1_2OrLater);
    return config;
}

} // namespace tembrix
