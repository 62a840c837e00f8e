#pragma once

#include "model/dto/register_dto.h"
#include "network/probe_requests.h"
#include "network/subnet_candidates.h"

#include <QCoroTask>
#include <QString>

namespace tembrix {

class ServiceContainer;

// Sends this device's payload as a register request to every address of each local /24, at
// most fifty at a time (each batch waits for its slowest probe), and registers every instance
// that answers. Completes when every probe has ended; a probe never fails it, only listing the
// local addresses can. With no local address nothing is sent. `timeouts` is there for tests;
// the default gives each address 500 ms to connect and 2 s more to answer, so a silent /24
// takes about three seconds and one address that never answers holds its batch for at most
// two and a half.
QCoro::Task<void> httpSubnetScan(ServiceContainer &container, PeerTimeouts timeouts = kScanProbeTimeouts);

// The probe of one address: register with `ip` on the payload's port, over HTTPS exactly when
// the payload says "https", and register the peer that answers unless it is this device.
// Never raises.
QCoro::Task<void> probeIp(ServiceContainer &container, QString ip, RegisterDto payload,
                          PeerTimeouts timeouts = kScanProbeTimeouts);

} // namespace tembrix
