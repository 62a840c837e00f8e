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
// (empty counts, except for "ip", which must be an address as parseIpLiteral takes it), the port
// must be 1..65535; "alias", "fp" and "v" hold at most 256 characters; "v" defaults to "2.1" and
// only "https=1" means HTTPS. A key given twice
// counts with its first value. The device's ip is the address without brackets.
std::optional<Device> decodePairingPayload(const QString &text);

// An IP address as written in a link or typed: IPv4 in dotted decimal as it prints
// ("192.168.1.5"), or IPv6 in brackets ("[fe80::1]"). Returns the address as text, IPv6 without
// its brackets; nothing for names, ports, paths, user info, zones, escapes or spaces, so that
// nothing taken from a link or a field can send a request to another host or port.
std::optional<QString> parseIpLiteral(const QString &text);

// A typed address: "address" (port 53317) or "address:port", the address as parseIpLiteral
// takes it and the port 1..65535, surrounding white space ignored. Returns the address as
// parseIpLiteral does and the port; nothing for anything else.
std::optional<std::pair<QString, int>> parseHostPort(const QString &text);

} // namespace tembrix
