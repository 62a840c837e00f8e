#include "config/init.h"

#include "config/logging.h"
#include "config/service_container.h"
#include "provider/local_device_info_service.h"
#include "provider/network/server_service.h"
#include "provider/persistence_service.h"
#include "provider/security_service.h"
#include "provider/settings_service.h"
#include "util/security_helper.h"

namespace tembrix {
namespace {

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
    auto persistence = PersistenceService::initialize(preferenceFile);
    StoredSecurityContext identity = loadOrCreateIdentity(*persistence);
    auto container = std::make_unique<ServiceContainer>();
    container->set<PersistenceService>(std::move(persistence));
    container->set<SecurityService>(std::make_unique<SecurityService>(std::move(identity)));
    return container;
}

QCoro::Task<bool> postInit(ServiceContainer &container)
{
    try {
        auto &persistence = container.get<PersistenceService>();
        const SettingsState settings = container.get<SettingsService>().state();
        container.get<LocalDeviceInfoService>().load(settings.alias, persistence.hasSavedAlias());
        // Reports its own failures in its state; never raises.
        co_await container.get<ServerService>().startServer(true);
        // Re-contacting manual devices, the share channel and the first discovery run follow
        // here, in that order, once those services exist.
        Logger(QStringLiteral("Init")).info(QStringLiteral("Tembrix started"));
        co_return true;
    } catch (const std::exception &e) {
        logging::debugFailure(QStringLiteral("postInit failed: "), errorText(e));
        co_return false;
    }
}

} // namespace tembrix
