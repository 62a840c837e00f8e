#include "config/init.h"

#include "base/logging.h"
#include "provider/local_device_info_service.h"
#include "provider/network/device_connect.h"
#include "provider/network/discovery.h"
#include "provider/network/server_service.h"
#include "provider/persistence_service.h"
#include "provider/security_service.h"
#include "provider/service_container.h"
#include "provider/settings_service.h"
#include "provider/share_intent_service.h"
#include "util/file_saver.h"
#include "util/security_helper.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tembrix {
namespace {

// Transfers move through buffers of 256 KiB to 1 MiB. By default glibc maps each such buffer
// fresh from the kernel and returns it when freed, so every chunk costs page faults; keeping
// them on the heap, and the heap's top, lets the same memory be reused.
void tuneAllocatorForTransfers()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
#endif
}

// A stored identity that cannot be read must not keep the application from starting: the text
// is kept under a backup key and a new identity is made.
StoredSecurityContext loadOrCreateIdentity(PersistenceService &persistence)
{
    std::optional<StoredSecurityContext> stored;
    try {
        stored = persistence.loadSecurityContext();
    } catch (const DecodeError &e) {
        const QString backup = persistence.setAsideUndecodable(keys::securityContext);
        Logger(QStringLiteral("Init"))
            .warning(
                QStringLiteral("Stored identity could not be read; kept it under %1 and created a new one").arg(backup),
                e.message());
    }
    if (stored)
        return *stored;
    StoredSecurityContext context = security_helper::generate();
    persistence.saveSecurityContext(context);
    return context;
}

} // namespace

std::unique_ptr<ServiceContainer> preInit(const QString &preferenceFile)
{
    logging::setup();
    tuneAllocatorForTransfers();
    auto persistence = PersistenceService::initialize(preferenceFile);
    StoredSecurityContext identity = loadOrCreateIdentity(*persistence);
    // The identity is on disk before the first frame, and a store that cannot be written ends
    // start-up here.
    persistence->waitForWrites();
    auto container = std::make_unique<ServiceContainer>();
    container->set<PersistenceService>(std::move(persistence));
    container->set<SecurityService>(std::make_unique<SecurityService>(std::move(identity)));
    return container;
}

int removeInterruptedTransfers(ServiceContainer &container)
{
    try {
        const int removed = container.get<FileSaver>().removeLeftovers();
        if (removed > 0)
            Logger(QStringLiteral("Init"))
                .info(QStringLiteral("Removed %1 unfinished file(s) of interrupted transfers").arg(removed));
        return removed;
    } catch (const std::exception &) {
        // A receive folder that cannot be read now fails the first transfer, with its reason.
        return 0;
    }
}

QCoro::Task<bool> postInit(ServiceContainer &container)
{
    try {
        auto &persistence = container.get<PersistenceService>();
        const SettingsState settings = container.get<SettingsService>().state();
        container.get<LocalDeviceInfoService>().load(settings.alias, persistence.hasSavedAlias());
        // Saves do not raise where they are made: a store that cannot take the settings just
        // written stops start-up here.
        co_await persistence.flush();
        removeInterruptedTransfers(container);
        // Reports its own failures in its state; never raises.
        co_await container.get<ServerService>().startServer(true);
        co_await reconnectManualDevices(container);
        co_await initializeShareIntent(container);
        co_await container.dispatch(StartDiscoveryAction{});
        Logger(QStringLiteral("Init")).info(QStringLiteral("Tembrix started"));
        co_return true;
    } catch (const std::exception &e) {
        logging::debugFailure(QStringLiteral("postInit failed: "), errorText(e));
        co_return false;
    }
}

} // namespace tembrix
