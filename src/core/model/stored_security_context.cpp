/*
 * Writes the identity as a JSON object with three string keys and reads it back. Each key is
 * required on reading, and a value that is not an object is rejected.
 */
#include "model/stored_security_context.h"

namespace tembrix {

json::Json StoredSecurityContext::toJson() const
{
    json::Json j = json::Json::object();
    j["certificate"] = json::utf8(certificate);
    j["privateKey"] = json::utf8(privateKey);
    j["fingerprint"] = json::utf8(fingerprint);
    return j;
}

StoredSecurityContext StoredSecurityContext::fromJson(const json::Json &value)
{
    json::requireObject(value, "StoredSecurityContext");
    // Braced in declaration order: certificate, private key, fingerprint.
    return {json::requireString(value, "certificate"), json::requireString(value, "privateKey"),
            json::requireString(value, "fingerprint")};
}

} // namespace tembrix
