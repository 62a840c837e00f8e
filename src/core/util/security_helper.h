#pragma once

#include "model/stored_security_context.h"

#include <QByteArray>
#include <QString>

namespace tembrix::security_helper {

// A new identity: RSA-2048 key, self-signed X.509 v3 certificate (serial 1, CN "Tembrix User",
// valid 3650 days from now, sha256WithRSAEncryption, no extensions), issued from a PKCS#10
// request. CPU-heavy.
StoredSecurityContext generate();

// SHA-256 of the certificate's DER bytes as 64 lowercase hex digits.
QString fingerprintFromCertificatePem(const QString &pem);
QString fingerprintFromDer(const QByteArray &der);

// Body lines of a PEM block joined and base64-decoded; LF and CR LF both work.
// Raises DecodeError for a body that is not valid base64.
QByteArray pemToDer(const QString &pem);

} // namespace tembrix::security_helper
