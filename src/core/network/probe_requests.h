#pragma once

#include "model/device.h"
#include "model/dto/register_dto.h"
#include "model/stored_security_context.h"

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <optional>

namespace tembrix {

// How long a request to a peer may take: `connect` bounds establishing the connection (TCP,
// and TLS for HTTPS), `response` the wait from then until the answer is complete, so a peer
// that accepts and never answers still lets the caller go on.
struct PeerTimeouts
{
    std::chrono::milliseconds connect;
    std::chrono::milliseconds response;
};

// Reaching a peer the user named (address, pairing link, remembered device).
inline constexpr PeerTimeouts kDirectConnectTimeouts{std::chrono::seconds(5), std::chrono::seconds(5)};
// One address of a subnet scan: short, because a whole batch waits for its slowest probe.
inline constexpr PeerTimeouts kScanProbeTimeouts{std::chrono::milliseconds(500), std::chrono::seconds(2)};

// None of these raise: every failure (refused, time-out, TLS, a bad or oversized body, a status
// other than 200) is "nothing". Each request runs on a client of its own, closed with its
// connections forced shut before the answer is looked at.

// Asks host:port for its identity (GET /info) over one scheme. Over HTTPS this is first contact:
// any certificate is accepted, and the answer counts only when the fingerprint it states is the
// certificate's. The device carries the port asked and the scheme that answered.
QCoro::Task<std::optional<Device>> fetchInfo(QString host, int port, bool https, StoredSecurityContext identity,
                                             PeerTimeouts timeouts);

// An info answer's body as the registration of the device asked on `port` over that scheme:
// nothing unless it is a JSON object whose members make a valid one.
std::optional<RegisterDto> decodeInfoAnswer(const QByteArray &body, int port, bool https);

// Registers with a known device (POST /register with `payload`); over HTTPS its certificate
// must have the device's fingerprint. True when it answered 200; the answer's body is not used.
QCoro::Task<bool> registerWith(Device device, RegisterDto payload, StoredSecurityContext identity,
                               PeerTimeouts timeouts);

// The probe of one scan address: POST /register to `ip` on the payload's port, HTTPS exactly
// when the payload's protocol is "https", first contact as for fetchInfo. The peer's payload
// when it answered 200 with a valid one.
QCoro::Task<std::optional<RegisterDto>> probeRegister(QString ip, RegisterDto payload, StoredSecurityContext identity,
                                                      PeerTimeouts timeouts);

} // namespace tembrix
