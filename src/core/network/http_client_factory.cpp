/*
 * Picks the client's transport: plain HTTP gets no TLS options, while HTTPS wraps the stored
 * identity and optional expected fingerprint.
 */
#include "network/http_client_factory.h"

#include "base/errors.h"

namespace tembrix {

std::unique_ptr<HttpClient> createHttpClient(std::chrono::milliseconds connectTimeout, bool https,
                                             const std::optional<StoredSecurityContext> &securityContext,
                                             const std::optional<QString> &expectedFingerprint)
{
    if (!https)
        return std::make_unique<HttpClient>(connectTimeout, std::nullopt);
    // HTTPS never falls back to plain HTTP; a missing identity throws.
    if (!securityContext)
        throw StateError(QStringLiteral("HTTPS requires a security context"));
    return std::make_unique<HttpClient>(connectTimeout, HttpTlsOptions{*securityContext, expectedFingerprint});
}

} // namespace tembrix
