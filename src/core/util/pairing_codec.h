#pragma once

#include "model/device.h"

#include <QString>
#include <optional>
#include <utility>

namespace tembrix {

// The pairing link shown as a QR code or copied as text:
// tembrix://pair?v=2.1&ip=<ip>&port=<port>&fp=<fingerprint>&alias=<alias>&https=<0|1>, every key
// and value form-encoded over UTF-8 ("+" for a space, "%XX" upper case for any byte other than
// letters, digits and "-._~"); an empty value is written as its key alone.
QString encodePairingPayload(const QString &alias, const QString &fingerprint, bool https, const QString &ip, int port);

// The device a scanned or pasted link describes, or nothing when the text is no such link.
// Scheme and host are compared without case; "ip", "port", "fp" and "alias" must be present
// (empty counts), the port must be 1..65535; "v" defaults to "2.1" and only "https=1" means
// HTTPS. A key given twice counts with its first value.
std::optional<Device> decodePairingPayload(const QString &text);

// A typed "host" (port 53317) or "host:port". The port is not range-checked here: an impossible
// one fails when the connection is tried. Nothing for blank text, a port that is no integer or
// more than one colon (an IPv6 address).
std::optional<std::pair<QString, int>> parseHostPort(const QString &text);

} // namespace tembrix
