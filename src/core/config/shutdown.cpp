#include "config/shutdown.h"

#include "config/service_container.h"
#include "provider/network/server_service.h"

#include <QCoroTask>

namespace tembrix {

void shutdown(ServiceContainer &container)
{
    // A server that was never created has nothing to stop; creating one now would be wasted.
    if (!container.has<ServerService>())
        return;
    auto &server = container.get<ServerService>();
    QCoro::connect(server.stopServer(), &server, [] {});
}

} // namespace tembrix
