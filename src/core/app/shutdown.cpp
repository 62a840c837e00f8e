#include "app/shutdown.h"

#include "app/app_services.h"
#include "store/persistence_service.h"
#include "transfer/server_service.h"

namespace tembrix {

QCoro::Task<void> shutdown(AppServices &services)
{
    co_await services.server().stopServer();
    // What stopping recorded (a cancelled proposal goes into the history) is on disk before the
    // process quits.
    try {
        co_await services.persistence().flush();
    } catch (const std::exception &) {
        // The store has logged it; nothing more can be done on the way out.
    }
}

} // namespace tembrix
