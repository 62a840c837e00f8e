#pragma once

#include <QCoroTask>

namespace tembrix {

class AppServices;

// Runs once when the application is about to end: cancels a send to several devices still
// running at its receivers, stops the receive server, so that held proposals get their
// "Cancelled" answer before the process goes, then waits until the preference store has written
// everything saved. Best effort: never raises.
QCoro::Task<void> shutdown(AppServices &services);

} // namespace tembrix
