#pragma once

#include <QString>

namespace tembrix {

// Tests must never multicast or scan on the machine's real network. A test process (one with
// QStandardPaths' test mode on) may run discovery only inside the network namespace named by
// TEMBRIX_TEST_NETNS, which the test's own wrapper sets to the namespace it created; the
// application itself always may. Matching the namespace, not merely a flag, keeps a variable
// inherited by a process on the real network from unlocking it.
bool discoveryMayUseNetwork();

// "net:[<inode>]" of this process's network namespace; empty when it cannot be read.
QString currentNetworkNamespace();

} // namespace tembrix
