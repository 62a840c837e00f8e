#include "network/probe_requests.h"

#include "base/json_read.h"
#include "network/http_client.h"
#include "network/http_client_factory.h"
#include "network/http_client_url.h"

#include <QStringDecoder>
#include <QUrl>
#include <memory>

namespace tembrix {
namespace {

const QString kApiPrefix = QStringLiteral("/api/tembrix/v2");
// An info or register answer is a few hundred bytes. The bound keeps a scan's fifty probes from
// holding megabytes each for whatever answers on the segment.
constexpr qint64 kMaxAnswerBytes = 64 * 1024;

QString schemeOf(bool https)
{
    return https ? QStringLiteral("https") : QStringLiteral("http");
}

bool validPort(int port)
{
    return port >= 1 && port <= 65535;
}

QUrl urlOf(bool https, const QString &host, int port, const QString &route)
{
    return peerUrl(https, host, port, kApiPrefix + route);
}

// One exchange on a client of its own; the client is closed, its connections forced shut,
// before the caller looks at the answer. Nothing on any failure.
QCoro::Task<std::optional<HttpClientResponse>> sendOnce(HttpClientRequest request, bool https,
                                                        StoredSecurityContext identity,
                                                        std::optional<QString> expectedFingerprint,
                                                        PeerTimeouts timeouts)
{
    std::unique_ptr<HttpClient> client;
    std::optional<HttpClientResponse> response;
    try {
        client = createHttpClient(timeouts.connect, https, identity, expectedFingerprint);
        request.responseTimeout = timeouts.response;
        request.maxResponseBodySize = kMaxAnswerBytes;
        response = co_await client->send(std::move(request));
    } catch (const std::exception &) {
        response.reset();
    }
    if (client)
        client->close(true);
    co_return response;
}

// The body as a JSON object, decoded as strict UTF-8; nothing for anything else.
std::optional<json::Json> jsonObjectOf(const QByteArray &body)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder.decode(body);
    if (decoder.hasError())
        return std::nullopt;
    try {
        json::Json value = json::parse(text);
        if (!value.is_object())
            return std::nullopt;
        return value;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// First contact over HTTPS accepted any certificate: the peer is who it says only when the
// fingerprint it states is the one of the certificate it presented. Compared exactly.
bool statedFingerprintIsCertificates(const HttpClientResponse &response, bool https, const QString &stated)
{
    return !https || (response.peerFingerprint && *response.peerFingerprint == stated);
}

HttpClientRequest registerRequest(const QUrl &url, const RegisterDto &payload)
{
    HttpClientRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = url;
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=utf-8")});
    request.body = json::dumpUtf8(payload.toJson());
    return request;
}

} // namespace

QCoro::Task<std::optional<Device>> fetchInfo(QString host, int port, bool https, StoredSecurityContext identity,
                                             PeerTimeouts timeouts)
{
    if (!validPort(port))
        co_return std::nullopt;
    HttpClientRequest request;
    request.method = QByteArrayLiteral("GET");
    request.url = urlOf(https, host, port, QStringLiteral("/info"));
    const std::optional<HttpClientResponse> response =
        co_await sendOnce(std::move(request), https, std::move(identity), std::nullopt, timeouts);
    if (!response || response->statusCode != 200)
        co_return std::nullopt;
    const std::optional<RegisterDto> dto = decodeInfoAnswer(response->body, port, https);
    if (!dto || !statedFingerprintIsCertificates(*response, https, dto->fingerprint))
        co_return std::nullopt;
    co_return dto->toDevice(host);
}

std::optional<RegisterDto> decodeInfoAnswer(const QByteArray &body, int port, bool https)
{
    const std::optional<json::Json> answer = jsonObjectOf(body);
    if (!answer)
        return std::nullopt;

    // The info answer names neither port nor scheme: they are the ones asked and answered on.
    // Its "download" is not carried over.
    json::Json registration = json::Json::object();
    for (const char *key : {"alias", "version", "fingerprint"})
        if (const auto it = answer->find(key); it != answer->end())
            registration[key] = *it;
    registration["port"] = port;
    registration["protocol"] = json::utf8(schemeOf(https));
    for (const char *key : {"deviceModel", "deviceType"})
        if (const auto it = answer->find(key); it != answer->end() && !it->is_null())
            registration[key] = *it;
    try {
        return RegisterDto::fromJson(registration);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QCoro::Task<bool> registerWith(Device device, RegisterDto payload, StoredSecurityContext identity,
                               PeerTimeouts timeouts)
{
    if (!validPort(device.port))
        co_return false;
    const std::optional<QString> pinned = device.https ? std::optional(device.fingerprint) : std::nullopt;
    const std::optional<HttpClientResponse> response =
        co_await sendOnce(registerRequest(deviceUrl(device, kApiPrefix + QStringLiteral("/register")), payload),
                          device.https, std::move(identity), pinned, timeouts);
    co_return response && response->statusCode == 200;
}

QCoro::Task<std::optional<RegisterDto>> probeRegister(QString ip, RegisterDto payload, StoredSecurityContext identity,
                                                      PeerTimeouts timeouts)
{
    if (!validPort(payload.port))
        co_return std::nullopt;
    const bool https = payload.protocol == QStringLiteral("https");
    const std::optional<HttpClientResponse> response =
        co_await sendOnce(registerRequest(urlOf(https, ip, payload.port, QStringLiteral("/register")), payload), https,
                          std::move(identity), std::nullopt, timeouts);
    if (!response || response->statusCode != 200)
        co_return std::nullopt;
    const std::optional<json::Json> answer = jsonObjectOf(response->body);
    if (!answer)
        co_return std::nullopt;
    try {
        RegisterDto peer = RegisterDto::fromJson(*answer);
        if (!statedFingerprintIsCertificates(*response, https, peer.fingerprint))
            co_return std::nullopt;
        co_return peer;
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

} // namespace tembrix
