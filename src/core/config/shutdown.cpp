#include "config/shutdown.h"

#include "config/service_container.h"

namespace tembrix {

void shutdown(ServiceContainer &container)
{
    // TODO(server): when ServerService exists, stop it here if the container holds one:
    //   if (container.has<ServerService>()) container.get<ServerService>().stopServer();
    // This is the only place the application's close reaches the core.
    Q_UNUSED(container);
}

} // namespace tembrix
