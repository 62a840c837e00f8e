#pragma once

#include "model/device.h"
#include "network/probe_requests.h"

#include <QCoroTask>
#include <QString>
#include <optional>

namespace tembrix {

class ServiceContainer;

// Reaching a peer by address, pairing link or remembered record. None of these raise or log:
// the caller sees a device or nothing. `timeouts` is there for tests; the default waits up to
// 5 s for a connection and 5 s more for the answer.

// Asks host:port who it is, over HTTP and then over HTTPS, and returns the first answer as a
// device at `host` with the port asked and the scheme that answered. Registers nothing.
QCoro::Task<std::optional<Device>> fetchDeviceAt(QString host, int port, ServiceContainer &container,
                                                 PeerTimeouts timeouts = kDirectConnectTimeouts);

// Registers this device with `device` (its certificate pinned over HTTPS) and, on a 200 answer,
// adds `device` as given to the nearby devices. Nothing, and no request, for this device's own
// fingerprint.
QCoro::Task<std::optional<Device>> connectToDevice(Device device, ServiceContainer &container,
                                                   PeerTimeouts timeouts = kDirectConnectTimeouts);

// Contacts every remembered manual device, one after another in stored order. One that does not
// answer stays remembered.
QCoro::Task<void> reconnectManualDevices(ServiceContainer &container, PeerTimeouts timeouts = kDirectConnectTimeouts);

} // namespace tembrix
