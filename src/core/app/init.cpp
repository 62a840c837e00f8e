#include "app/init.h"

#include "app/app_services.h"
#include "base/logging.h"
#include "discovery/discovery.h"
#include "discovery/local_device_info_service.h"
#include "selection/share_intent_service.h"
#include "store/persistence_service.h"
#include "store/security_service.h"
#include "store/settings_service.h"
#include "transfer/server_service.h"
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

std::unique_ptr<AppServices> preInit(const QString &preferenceFile, AppServices::Options options)
{
    logging::setup();
    tuneAllocatorForTransfers();
    auto persistence = PersistenceService::initialize(preferenceFile);
    StoredSecurityContext identity = loadOrCreateIdentity(*persistence);
    // The identity is on disk before the first frame, and a store that cannot be written ends
    // start-up here.
    persistence->waitForWrites();
    return std::make_unique<AppServices>(std::move(persistence), identity, std::move(options));
}

int removeInterruptedTransfers(AppServices &services)
{
    try {
        const int removed = services.fileSaver().removeLeftovers();
        if (removed > 0)
            Logger(QStringLiteral("Init"))
                .info(QStringLiteral("Removed %1 unfinished file(s) of interrupted transfers").arg(removed));
        return removed;
    } catch (const std::exception &) {
        // A receive folder that cannot be read now fails the first transfer, with its reason.
        return 0;
    }
}

QCoro::Task<bool> postInit(AppServices &services)
{
    try {
        auto &persistence = services.persistence();
        const SettingsState settings = services.settings().state();
        services.localDeviceInfo().load(settings.alias, persistence.hasSavedAlias());
        // Saves do not raise where they are made: a store that cannot take the settings just
        // written stops start-up here.
        co_await persistence.flush();
        removeInterruptedTransfers(services);
        // Reports its own failures in its state; never raises.
        co_await services.server().startServer(true);
        co_await services.discovery().reconnectManualDevices();
        co_await services.shareIntent().initialize();
        co_await services.discovery().run();
        Logger(QStringLiteral("Init")).info(QStringLiteral("Tembrix started"));
        co_return true;
    } catch (const std::exception &e) {
        logging::debugFailure(QStringLiteral("postInit failed: "), errorText(e));
        co_return false;
    }
}

} // namespace tembrix
