#include "config/shutdown.h"

#include "config/service_container.h"
#include "provider/network/server_service.h"

namespace tembrix {

QCoro::Task<void> shutdown(ServiceContainer &container)
{
    // A server that was never created has nothing to stop; creating one now would be wasted.
    if (!container.has<ServerService>())
        co_return;
    co_await container.get<ServerService>().stopServer();
}

} // namespace tembrix
