#pragma once

#include "app/app_services.h"

#include <QCoroTask>
#include <memory>

namespace tembrix {

// Before the first frame: logging, preference store, identity (generated on first start), and
// every service built over them. Raises when the store cannot be
// opened or written.
// `preferenceFile` overrides the store's location (tests); empty means the standard location.
// `options` places the received files elsewhere (tests and benchmarks).
std::unique_ptr<AppServices> preInit(const QString &preferenceFile = {}, AppServices::Options options = {});

// What interrupted transfers left in the receive folder goes, before any transfer can start
// (the window's start and the command line's receiver both call it). Logs how many went on the
// "Init" logger and answers that count; never raises.
int removeInterruptedTransfers(AppServices &services);

// After the first frame: device name and alias rules, receive server, manual devices, share
// channel, first discovery run, then "Tembrix started" on the "Init" logger. A failing step
// stops the rest and is written to the debug output; postInit itself never raises. A store
// that cannot take the settings saved by the first steps counts as a failing step.
// Returns whether every step succeeded.
QCoro::Task<bool> postInit(AppServices &services);

} // namespace tembrix
