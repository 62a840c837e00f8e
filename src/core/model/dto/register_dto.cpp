/*
 * Reads and writes the self-description payload in its several shapes and turns it into a peer
 * record. fromJson bounds each text field by characters and fills defaults for optional keys; the
 * three writers share the head and model/type helpers, so their common keys come in one order.
 * buildLocalRegisterDto cuts this device's alias and model to the same bound fromJson enforces.
 */
#include "model/dto/register_dto.h"

namespace tembrix {
namespace {

std::optional<DeviceType> readDeviceType(const json::Json &object)
{
    auto it = object.find("deviceType");
    // A missing, non-string or unknown type reads as no type instead of an error, so a payload
    // with an unknown type name is still accepted.
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return deviceTypeFromName(json::text(it->get_ref<const std::string &>()));
}

// The first `max` characters, never half of a surrogate pair.
QString cutToChars(const QString &text, qsizetype max)
{
    qsizetype chars = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The low half of a pair was counted with its high half. With max 2, "a😀b" counts a as 1,
        // the pair as 2, then b as 3 > 2, giving "a😀".
        if (text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate())
            continue;
        if (++chars > max)
            return text.left(i);
    }
    return text;
}

void writeCommonHead(json::Json &j, const RegisterDto &dto)
{
    j["alias"] = json::utf8(dto.alias);
    j["version"] = json::utf8(dto.version);
    j["fingerprint"] = json::utf8(dto.fingerprint);
}

void writeModelAndType(json::Json &j, const RegisterDto &dto)
{
    if (dto.deviceModel)
        j["deviceModel"] = json::utf8(*dto.deviceModel);
    if (dto.deviceType)
        j["deviceType"] = json::utf8(deviceTypeName(*dto.deviceType));
}

} // namespace

RegisterDto RegisterDto::fromJson(const json::Json &value)
{
    json::requireObject(value, "RegisterDto");
    RegisterDto dto;
    dto.alias = json::requireStringMaxChars(value, "alias", maxAliasLength);
    dto.version = json::requireStringMaxChars(value, "version", maxAliasLength);
    dto.fingerprint = json::requireStringMaxChars(value, "fingerprint", maxAliasLength);
    dto.port = json::requirePort(value, "port");
    dto.deviceModel = json::optionalStringMaxChars(value, "deviceModel", maxAliasLength);
    dto.deviceType = readDeviceType(value);
    // A missing protocol means plain HTTP, matching toDevice, which treats only "https" as secure.
    dto.protocol = json::optionalString(value, "protocol").value_or(QStringLiteral("http"));
    dto.download = json::optionalBool(value, "download").value_or(false);
    return dto;
}

json::Json RegisterDto::toJson() const
{
    json::Json j = json::Json::object();
    writeCommonHead(j, *this);
    j["port"] = port;
    writeModelAndType(j, *this);
    j["protocol"] = json::utf8(protocol);
    j["download"] = download;
    return j;
}

json::Json RegisterDto::toInfoJson() const
{
    json::Json j = json::Json::object();
    writeCommonHead(j, *this);
    writeModelAndType(j, *this);
    j["download"] = download;
    return j;
}

json::Json RegisterDto::toAnnouncementJson() const
{
    // Built on toJson so the announcement carries every payload key plus "announce", which
    // fromJson ignores.
    json::Json j = toJson();
    j["announce"] = true;
    return j;
}

Device RegisterDto::toDevice(const QString &ip) const
{
    return toDevice(ip, currentTimeMillis());
}

Device RegisterDto::toDevice(const QString &ip, qint64 nowMs) const
{
    Device d;
    d.ip = ip;
    d.port = port;
    d.fingerprint = fingerprint;
    d.alias = alias;
    d.version = version;
    d.https = protocol == QLatin1String("https");
    d.deviceModel = deviceModel;
    d.deviceType = deviceType.value_or(DeviceType::desktop);
    d.download = download;
    d.lastSeen = nowMs;
    return d;
}

RegisterDto buildLocalRegisterDto(const SettingsState &settings, const std::optional<QString> &deviceModel,
                                  DeviceType deviceType)
{
    RegisterDto dto;
    dto.alias = cutToChars(settings.alias, maxAliasLength);
    // The version is always this build's protocolVersion, never taken from settings.
    dto.version = protocolVersion;
    // The fingerprint is passed through uncut, unlike alias and model.
    dto.fingerprint = settings.fingerprint;
    dto.port = settings.port;
    if (deviceModel)
        dto.deviceModel = cutToChars(*deviceModel, maxAliasLength);
    dto.deviceType = deviceType;
    dto.protocol = settings.https ? QStringLiteral("https") : QStringLiteral("http");
    dto.download = false;
    return dto;
}

} // namespace tembrix
