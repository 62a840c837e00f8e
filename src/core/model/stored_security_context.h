#pragma once

#include "base/json_read.h"

#include <QString>

namespace tembrix {

// This device's identity: certificate and PKCS#1 key in PEM, and the certificate's fingerprint.
struct StoredSecurityContext
{
    QString certificate;
    QString privateKey;
    QString fingerprint;

    bool operator==(const StoredSecurityContext &) const = default;

    json::Json toJson() const;
    static StoredSecurityContext fromJson(const json::Json &value);
};

} // namespace tembrix
