#pragma once

#include <QCoroTask>

namespace tembrix {

class AppServices;

// Returns the running application to a first start: new identity, default settings, no
// history, device preferences, nearby devices or transfers; the server and discovery started
// afresh. Received files stay. A send under way is cancelled first, so its receiver hears of it.
// A failing step ends the reset there and is passed on (no rollback); a server that fails to
// start records that in its own state and the reset goes on.
QCoro::Task<void> resetApp(AppServices &services);

} // namespace tembrix
