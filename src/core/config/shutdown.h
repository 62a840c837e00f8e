#pragma once

#include <QCoroTask>

namespace tembrix {

class ServiceContainer;

// Runs once when the application is about to end: stops the receive server when one was
// started, so that held proposals get their "Cancelled" answer before the process goes, then
// waits until the preference store has written everything saved. Best effort: never raises.
QCoro::Task<void> shutdown(ServiceContainer &container);

} // namespace tembrix
