#pragma once

#include "base/json_read.h"
#include "model/device.h"
#include "model/device_type.h"
#include "model/settings_state.h"

#include <QString>
#include <optional>

namespace tembrix {

inline const QString protocolVersion = QStringLiteral("2.1");

// The longest alias and device model (and, as generously, fingerprint and version) a payload may
// carry, in characters. Whatever a peer sends is listed, logged and may be kept in the history.
inline constexpr qsizetype maxAliasLength = 256;

// How an instance describes itself: the body of register requests and answers, the info answer
// (a subset), the multicast announcement (plus "announce") and the "info" of a proposal.
struct RegisterDto
{
    QString alias;
    QString version;
    QString fingerprint;
    int port = 0;
    std::optional<QString> deviceModel;
    std::optional<DeviceType> deviceType;
    QString protocol = QStringLiteral("http");
    bool download = false;

    bool operator==(const RegisterDto &) const = default;

    // Raises DecodeError when a required key is missing or of the wrong type, "port" is not
    // 1..65535, a text is longer than maxAliasLength, or an optional key has a value its rule
    // does not tolerate. Unknown keys ("announce") are ignored.
    static RegisterDto fromJson(const json::Json &value);

    // Full payload: alias, version, fingerprint, port, deviceModel?, deviceType?, protocol,
    // download.
    json::Json toJson() const;
    // The info answer: alias, version, fingerprint, deviceModel?, deviceType?, download.
    json::Json toInfoJson() const;
    // The multicast announcement: the full payload followed by "announce": true.
    json::Json toAnnouncementJson() const;

    // The peer this payload describes, seen at `ip` now. Only the exact protocol "https" means
    // HTTPS; a missing type means desktop.
    Device toDevice(const QString &ip) const;
    Device toDevice(const QString &ip, qint64 nowMs) const;
};

// This device's payload from the given current values; no model means the key is left out. An
// alias or model longer than peers accept is cut to maxAliasLength.
RegisterDto buildLocalRegisterDto(const SettingsState &settings, const std::optional<QString> &deviceModel,
                                  DeviceType deviceType);

} // namespace tembrix
