#pragma once

#include "model/stored_security_context.h"
#include "network/http_client.h"

#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace tembrix {

// Every outgoing HTTP connection of the program goes through a client made here.
// `connectTimeout` bounds establishing each connection (TCP, and the TLS handshake for HTTPS).
// For HTTPS this device's identity is presented as client certificate and the server is
// accepted only by its certificate fingerprint: the expected one when given, any one otherwise
// (first contact; the fingerprint then comes back with each response for the caller to check).
// Raises StateError "HTTPS requires a security context" when `https` is set without an identity.
std::unique_ptr<HttpClient> createHttpClient(std::chrono::milliseconds connectTimeout, bool https,
                                             const std::optional<StoredSecurityContext> &securityContext,
                                             const std::optional<QString> &expectedFingerprint = std::nullopt);

} // namespace tembrix
