#include "app/shutdown.h"

#include "app/app_services.h"
#include "store/persistence_service.h"
#include "transfer/group_send_service.h"
#include "transfer/server_service.h"
#include "web/web_share_service.h"

namespace tembrix {

QCoro::Task<void> shutdown(AppServices &services)
{
    // A send to several devices still running is cancelled at each receiver, all at once, so
    // that none of them is left holding a prompt or a half-written file.
    co_await services.groupSend().cancelAll();
    // Every browser session ends with the link.
    co_await services.webShare().stop();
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
