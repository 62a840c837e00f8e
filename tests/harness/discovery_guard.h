#pragma once

#include <QString>

namespace tembrix::test {

// The test build's discovery guard: a test process (QStandardPaths' test mode on) may run
// discovery only inside the network namespace named by TEMBRIX_TEST_NETNS, which the test's own
// wrapper sets to the namespace it created; any other process may. Matching the namespace, not
// merely a flag, keeps a variable inherited by a process on the real network from unlocking it.
bool discoveryOnlyInOwnNamespace();

// Installs it for this process (the core refuses a test process without a guard).
void installDiscoveryGuard();

// "net:[<inode>]" of this process's network namespace; empty when it cannot be read.
QString currentNetworkNamespace();

} // namespace tembrix::test
