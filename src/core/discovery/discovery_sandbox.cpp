/*
 * Keeps an optional network guard in an atomic, so it can be set and read from any thread. With no
 * guard installed, network use depends only on QStandardPaths' test mode being off.
 */
#include "discovery/discovery_sandbox.h"

#include <QStandardPaths>
#include <atomic>

namespace tembrix {
namespace {

std::atomic<DiscoveryGuard> g_guard{nullptr};

} // namespace

void setDiscoveryGuard(DiscoveryGuard guard)
{
    g_guard.store(guard);
}

bool discoveryMayUseNetwork()
{
    if (const DiscoveryGuard guard = g_guard.load())
        return guard();
    return !QStandardPaths::isTestModeEnabled();
}

} // namespace tembrix
