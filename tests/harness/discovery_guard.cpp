/*
 * Backs the test build's discovery guard with this process's network namespace, read from /proc,
 * and installs it.
 */
#include "discovery_guard.h"

#include "discovery/discovery_sandbox.h"

#include <QStandardPaths>
#include <unistd.h>

namespace tembrix::test {

QString currentNetworkNamespace()
{
    char target[128];
    // readlink writes no terminator, so only the returned length is copied. A failed read gives an
    // empty string, which never matches, because the guard requires TEMBRIX_TEST_NETNS to be
    // non-empty.
    const ssize_t length = ::readlink("/proc/self/ns/net", target, sizeof target);
    return length > 0 ? QString::fromLatin1(target, qsizetype(length)) : QString();
}

bool discoveryOnlyInOwnNamespace()
{
    if (!QStandardPaths::isTestModeEnabled())
        return true;
    const QString allowed = qEnvironmentVariable("TEMBRIX_TEST_NETNS");
    return !allowed.isEmpty() && allowed == currentNetworkNamespace();
}

void installDiscoveryGuard()
{
    setDiscoveryGuard(&discoveryOnlyInOwnNamespace);
}

} // namespace tembrix::test
