#pragma once

namespace tembrix {

// Tests must never multicast or scan on the machine's real network. The shipped application
// always may; a test build installs a guard (tests/harness) that allows it only inside the
// network namespace its test made. A test process (QStandardPaths' test mode on) that installed
// no guard never may, so forgetting the guard fails safe.
using DiscoveryGuard = bool (*)();
void setDiscoveryGuard(DiscoveryGuard guard);

bool discoveryMayUseNetwork();

} // namespace tembrix
