/*
 * Installs the discovery guard at start and creates the UI probe over the window from the
 * environment.
 */
#include "probe/test_build.h"

#include "discovery_guard.h"
#include "probe/ui_probe.h"

namespace tembrix::testbuild {

void start()
{
    test::installDiscoveryGuard();
}

std::unique_ptr<QObject> watch(QQuickWindow *window)
{
    return UiProbe::fromEnvironment(window);
}

} // namespace tembrix::testbuild
