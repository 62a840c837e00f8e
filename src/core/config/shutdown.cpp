#include "config/shutdown.h"

#include "provider/network/server_service.h"
#include "provider/persistence_service.h"
#include "provider/service_container.h"

namespace tembrix {

QCoro::Task<void> shutdown(ServiceContainer &container)
{
    // A server that was never created has nothing to stop; creating one now would be wasted.
    if (container.has<ServerService>())
        co_await container.get<ServerService>().stopServer();
    // What stopping recorded (a cancelled proposal goes into the history) is on disk before the
    // process quits.
    if (!container.has<PersistenceService>())
        co_return;
    try {
        co_await container.get<PersistenceService>().flush();
    } catch (const std::exception &) {
        // The store has logged it; nothing more can be done on the way out.
    }
}

} // namespace tembrix
